// Just enough of PEM and DER to index a CA bundle by subject without decoding its certificates: whatever this
// does not understand, it says so, and OpenSSL reads the bundle instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace github {

// The base64 of each CERTIFICATE block of a PEM text, the lines between BEGIN and END, in order. Lines outside
// blocks are passed over, as OpenSSL's PEM reader passes them over. Nothing comes back when the text holds
// anything else that reader would act on or refuse: another kind of block, a stray END line, a block without an
// end. What a block holds is for DecodeBase64Block to judge.
std::optional<std::vector<std::string_view>> PEMCertificateBlocks(std::string_view text);

// Decodes the base64 lines of a block into `der`, replacing what it held. False unless the base64 is clean:
// whole quads, padding only at the very end, nothing but digits and blanks, no header, at least one byte.
bool DecodeBase64Block(std::string_view block, std::string& der);

// The subject of a DER-encoded X.509 certificate: its Name, tag and length included. Nothing comes back unless
// `der` is exactly one certificate of the shape RFC 5280 gives it, in definite, minimal lengths, down to the
// fields of tbsCertificate.
std::optional<std::string_view> CertificateSubject(std::string_view der);

// A key of a DER Name that any two names OpenSSL compares as equal (X509_NAME_cmp, on its canonical form) share:
// the attribute types, and of string values only the ASCII letters and digits, folded to lower case, with the
// values of a multi-valued RDN in no particular order. Names with the same key may still differ. Nothing comes
// back for a DER that is not a Name.
std::optional<std::string> NameMatchKey(std::string_view name);

}  // namespace github

// Feeds arbitrary bytes to the CA bundle's reader: as PEM text, whose blocks are decoded and read as
// certificates, and as DER, a certificate and a Name. Whatever the bytes: what comes back lies within what went
// in, and the key of the same bytes is the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pem.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool Within(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void ReadAsDER(std::string_view der) {
    if (auto subject = github::CertificateSubject(der)) {
        Require(Within(*subject, der));
        Require(github::NameMatchKey(*subject) == github::NameMatchKey(std::string(*subject)));
    }
    Require(github::NameMatchKey(der) == github::NameMatchKey(std::string(der)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto blocks = github::PEMCertificateBlocks(text)) {
        std::string der;
        for (std::string_view block : *blocks) {
            Require(Within(block, text));
            if (github::DecodeBase64Block(block, der)) ReadAsDER(der);
        }
    }
    ReadAsDER(text);
    return 0;
}

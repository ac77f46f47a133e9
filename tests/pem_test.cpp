#include "pem.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>

namespace github {
namespace {

// A self-signed certificate for "C=DE, O=Test Org, CN=Name Key Test".
const std::string kCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBxTCCAWugAwIBAgIUf35YJxq6qeK3/jDtzNSkQH/gud0wCgYIKoZIzj0EAwIw\n"
    "ODELMAkGA1UEBhMCREUxETAPBgNVBAoMCFRlc3QgT3JnMRYwFAYDVQQDDA1OYW1l\n"
    "IEtleSBUZXN0MB4XDTI2MTIxNTExNDQ1N1oXDTI2MTIxNzExNDQ1N1owODELMAkG\n"
    "A1UEBhMCREUxETAPBgNVBAoMCFRlc3QgT3JnMRYwFAYDVQQDDA1OYW1lIEtleSBU\n"
    "ZXN0MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAERgRMhxhWnawVphDCY0FpToJv\n"
    "O5CyxuplrHTiznF8Fmrw/OWJP/KGDc17ldFQmvngJbQ92StJ+9TRMSL7o3rGkaNT\n"
    "MFEwHQYDVR0OBBYEFLPQwNiSd5IGa4f6c+LWE7GS94lZMB8GA1UdIwQYMBaAFLPQ\n"
    "wNiSd5IGa4f6c+LWE7GS94lZMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwID\n"
    "SAAwRQIgTY6Y7CCCMM67fVxPsxp5cjbZweDgVLonpFe04/6kZH4CIQCk92UEUyrP\n"
    "8zi3dBkshPb2ssAMQqxl5cT1CbvjxupuJQ==\n"
    "-----END CERTIFICATE-----\n";

struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct NameDeleter {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using Name = std::unique_ptr<X509_NAME, NameDeleter>;

std::string DER(std::string_view pem) {
    auto blocks = PEMCertificateBlocks(pem);
    std::string der;
    EXPECT_TRUE(blocks && blocks->size() == 1 && DecodeBase64Block(blocks->front(), der));
    return der;
}

std::string DERText(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t size = 0;
    EXPECT_EQ(X509_NAME_get0_der(name, &der, &size), 1);
    return std::string(reinterpret_cast<const char*>(der), size);
}

TEST(PEMCertificateBlocks, FindsCertificateBlocksAndRefusesWhatItDoesNotUnderstand) {
    std::string body = kCertificate.substr(28, kCertificate.size() - 28 - 26);  // between BEGIN and END
    struct Case {
        const char* what;
        std::string text;
        int blocks;  // -1: not understood
    };
    const Case cases[] = {
        {"one block", kCertificate, 1},
        {"two, with text between and around", "# roots\n" + kCertificate + "\nsome words\n" + kCertificate, 2},
        {"CRLF and trailing blanks", "-----BEGIN CERTIFICATE----- \r\n" + body + "-----END CERTIFICATE-----\r\n", 1},
        {"no end of line at the end", kCertificate.substr(0, kCertificate.size() - 1), 1},
        {"nothing at all", "", 0},
        {"text only", "a bundle\nwithout certificates\n", 0},
        {"trust settings", "-----BEGIN TRUSTED CERTIFICATE-----\n" + body + "-----END TRUSTED CERTIFICATE-----\n", -1},
        {"a CRL", kCertificate + "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n", -1},
        {"an END without a BEGIN", "-----END CERTIFICATE-----\n" + kCertificate, -1},
        {"a BEGIN without an END", kCertificate + "-----BEGIN CERTIFICATE-----\n" + body, -1},
        {"an END of another kind", "-----BEGIN CERTIFICATE-----\n" + body + "-----END X509 CRL-----\n", -1},
    };
    for (const Case& c : cases) {
        auto blocks = PEMCertificateBlocks(c.text);
        EXPECT_EQ(blocks ? static_cast<int>(blocks->size()) : -1, c.blocks) << c.what;
    }
}

TEST(DecodeBase64Block, TakesCleanBase64Only) {
    struct Case {
        const char* what;
        std::string block;
        std::optional<std::string> der;
    };
    const Case cases[] = {
        {"whole quads", "TWFu\n", "Man"},
        {"one byte of padding", "TWE=\n", "Ma"},
        {"two bytes of padding", "TQ==\n", "M"},
        {"lines and blanks", " TW\r\n Fu \n", "Man"},
        {"nothing", "\n", std::nullopt},
        {"three bytes of padding", "T===\n", std::nullopt},
        {"a digit after padding", "TQ==TWFu\n", std::nullopt},
        {"padding in the middle", "TW=u\n", std::nullopt},
        {"a quad cut short", "TWF\n", std::nullopt},
        {"a header", "Proc-Type: 4,ENCRYPTED\n\nTWFu\n", std::nullopt},
        {"a byte that is no digit", "TW-u\n", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string der = "left over";
        bool decoded = DecodeBase64Block(c.block, der);
        EXPECT_EQ(decoded ? std::optional(der) : std::nullopt, c.der) << c.what;
    }
}

TEST(CertificateSubject, IsTheSubjectOfAWellFormedCertificateOnly) {
    std::string der = DER(kCertificate);
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, CertificateDeleter> certificate(d2i_X509(nullptr, &start, static_cast<long>(der.size())));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(CertificateSubject(der), DERText(X509_get_subject_name(certificate.get())));

    for (size_t size = 0; size < der.size(); ++size) {
        EXPECT_FALSE(CertificateSubject(der.substr(0, size))) << "cut to " << size << " bytes";
    }
    EXPECT_FALSE(CertificateSubject(der + '\0')) << "a byte after it";
    // The same length, 0x1C5, said in three bytes instead of two, as DER does not allow.
    std::string longer = der;
    longer.replace(1, 3, "\x83\x00\x01\xC5", 4);
    EXPECT_FALSE(CertificateSubject(longer)) << "a length longer than it must be";
}

// A name built by OpenSSL from attributes, each given as its type, its ASN.1 string type and the bytes of its
// value; a set number of -1 starts an RDN of its own, 0 adds to the last one.
struct Attribute {
    const char* type;
    int stringType;
    std::string bytes;
    int set = -1;
};

Name MakeName(std::initializer_list<Attribute> attributes) {
    Name name(X509_NAME_new());
    for (const Attribute& a : attributes) {
        X509_NAME_ENTRY* entry = X509_NAME_ENTRY_create_by_txt(nullptr, a.type, a.stringType,
                                                               reinterpret_cast<const unsigned char*>(a.bytes.data()),
                                                               static_cast<int>(a.bytes.size()));
        EXPECT_NE(entry, nullptr) << a.type;
        EXPECT_EQ(X509_NAME_add_entry(name.get(), entry, -1, a.set == -1 ? 0 : -1), 1);
        X509_NAME_ENTRY_free(entry);
    }
    return name;
}

// ASCII text in the code units of BMPString (two bytes) or UniversalString (four), big-endian.
std::string Wide(std::string_view text, size_t unit) {
    std::string out;
    for (char c : text) out.append(unit - 1, '\0').append(1, c);
    return out;
}

TEST(NameMatchKey, NamesOpenSSLComparesAsEqualShareIt) {
    const auto reference = MakeName({{"C", V_ASN1_PRINTABLESTRING, "DE"},
                                     {"O", V_ASN1_UTF8STRING, "Test Org"},
                                     {"CN", V_ASN1_UTF8STRING, "Name Key Test"}});
    struct Case {
        const char* what;
        Name name;
        bool equal;
    };
    Case cases[] = {
        {"the same",
         MakeName({{"C", V_ASN1_PRINTABLESTRING, "DE"},
                   {"O", V_ASN1_UTF8STRING, "Test Org"},
                   {"CN", V_ASN1_UTF8STRING, "Name Key Test"}}),
         true},
        {"other case and blanks",
         MakeName({{"C", V_ASN1_PRINTABLESTRING, "de"},
                   {"O", V_ASN1_UTF8STRING, " test  ORG "},
                   {"CN", V_ASN1_UTF8STRING, "name key test"}}),
         true},
        {"other string types",
         MakeName({{"C", V_ASN1_IA5STRING, "DE"},
                   {"O", V_ASN1_T61STRING, "Test Org"},
                   {"CN", V_ASN1_BMPSTRING, Wide("Name Key Test", 2)}}),
         true},
        {"a universal string",
         MakeName({{"C", V_ASN1_PRINTABLESTRING, "DE"},
                   {"O", V_ASN1_UNIVERSALSTRING, Wide("TEST ORG", 4)},
                   {"CN", V_ASN1_UTF8STRING, "NAME KEY TEST"}}),
         true},
        {"another common name",
         MakeName({{"C", V_ASN1_PRINTABLESTRING, "DE"},
                   {"O", V_ASN1_UTF8STRING, "Test Org"},
                   {"CN", V_ASN1_UTF8STRING, "Name Key Toast"}}),
         false},
        {"the attributes in another order",
         MakeName({{"O", V_ASN1_UTF8STRING, "Test Org"},
                   {"C", V_ASN1_PRINTABLESTRING, "DE"},
                   {"CN", V_ASN1_UTF8STRING, "Name Key Test"}}),
         false},
    };
    auto referenceKey = NameMatchKey(DERText(reference.get()));
    ASSERT_TRUE(referenceKey);
    for (Case& c : cases) {
        auto key = NameMatchKey(DERText(c.name.get()));
        ASSERT_TRUE(key) << c.what;
        EXPECT_EQ(X509_NAME_cmp(c.name.get(), reference.get()) == 0, c.equal) << c.what;
        if (c.equal) {
            EXPECT_EQ(*key, *referenceKey) << c.what;
        }
    }

    // Within a multi-valued RDN the order of the values does not count, for OpenSSL nor for the key.
    auto ab = MakeName({{"O", V_ASN1_UTF8STRING, "a"}, {"OU", V_ASN1_UTF8STRING, "b", 0}});
    auto ba = MakeName({{"OU", V_ASN1_UTF8STRING, "b"}, {"O", V_ASN1_UTF8STRING, "a", 0}});
    EXPECT_EQ(X509_NAME_cmp(ab.get(), ba.get()), 0);
    EXPECT_EQ(NameMatchKey(DERText(ab.get())), NameMatchKey(DERText(ba.get())));

    EXPECT_FALSE(NameMatchKey("\x30\x03\x02\x01\x00")) << "a sequence of something else";
    EXPECT_FALSE(NameMatchKey(DERText(reference.get()) + "x")) << "a byte after it";
}

}  // namespace
}  // namespace github

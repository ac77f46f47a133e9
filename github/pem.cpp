#include "pem.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace github {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string_view TrimEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// Each byte's value as a base64 digit; -1 for '=', -2 for a blank, -3 for anything else.
constexpr std::array<int, 256> kBase64 = [] {
    std::array<int, 256> digits{};
    digits.fill(-3);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        digits[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    digits['='] = -1;
    for (char blank : {' ', '\t', '\r', '\n'}) digits[static_cast<unsigned char>(blank)] = -2;
    return digits;
}();

// One DER element: its tag, the element whole and its contents.
struct Element {
    unsigned char tag;
    std::string_view whole;
    std::string_view contents;
};

// Reads the element at the start of `in` and moves past it. Definite, minimal lengths of up to four bytes, and
// single-byte tags, as every element of a certificate down to tbsCertificate's fields, and of a Name, has.
std::optional<Element> Read(std::string_view& in) {
    if (in.size() < 2) return std::nullopt;
    auto tag = static_cast<unsigned char>(in[0]);
    if ((tag & 0x1F) == 0x1F) return std::nullopt;
    auto first = static_cast<unsigned char>(in[1]);
    size_t header = 2;
    size_t length = first;
    if (first >= 0x80) {
        size_t bytes = first & 0x7F;
        if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return std::nullopt;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        // DER: the long form only where the short one cannot say it, and no leading zero byte.
        if (length < 0x80 || static_cast<unsigned char>(in[2]) == 0) return std::nullopt;
        header += bytes;
    }
    if (in.size() - header < length) return std::nullopt;
    Element element{tag, in.substr(0, header + length), in.substr(header, length)};
    in.remove_prefix(header + length);
    return element;
}

// Reads the next element if it has `tag`; an absent optional element leaves `in` as it was.
std::optional<Element> ReadIf(std::string_view& in, unsigned char tag) {
    if (in.empty() || static_cast<unsigned char>(in[0]) != tag) return std::nullopt;
    return Read(in);
}

// Skips the next element if it has `tag`; false only for such an element that does not read.
bool SkipOptional(std::string_view& in, unsigned char tag) {
    return in.empty() || static_cast<unsigned char>(in[0]) != tag || Read(in).has_value();
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kObjectIdentifier = 0x06;

// Appends `part` with its length before it, so that no two sequences of parts run together alike.
void AppendPart(std::string& key, std::string_view part) {
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((part.size() >> shift) & 0xFF);
    key += part;
}

// The letters and digits of a string value as OpenSSL's canonical form keeps them, the ASCII ones, folded to
// lower case; or the value whole, marked, for a type OpenSSL keeps as it is. The string types are those its
// canonical form converts to UTF-8: two- and four-byte units for BMPString and UniversalString, one byte else.
std::string ValueKey(const Element& value) {
    size_t unit = 0;
    switch (value.tag) {
    case 0x0C:                   // UTF8String
    case 0x13:                   // PrintableString
    case 0x14:                   // T61String, read as Latin-1
    case 0x16:                   // IA5String
    case 0x1A: unit = 1; break;  // VisibleString
    case 0x1E: unit = 2; break;  // BMPString
    case 0x1C: unit = 4; break;  // UniversalString
    default: {
        std::string whole = "\xFF";
        return whole.append(value.whole);
    }
    }
    std::string key = "s";
    for (size_t i = 0; i + unit <= value.contents.size(); i += unit) {
        // A unit whose leading bytes are zero and whose last byte is ASCII is that ASCII character.
        std::string_view bytes = value.contents.substr(i, unit);
        if (std::any_of(bytes.begin(), bytes.end() - 1, [](char b) { return b != 0; })) continue;
        char c = bytes.back();
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
    }
    return key;
}

}  // namespace

std::optional<std::vector<std::string_view>> PEMCertificateBlocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    const char* blockStart = nullptr;  // inside a block, where its first base64 line starts
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view rawLine = text.substr(0, end);
        std::string_view line = TrimEnd(rawLine);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (blockStart == nullptr) {
            if (line == kBegin) {
                blockStart = text.data();
            } else if (line.starts_with("-----")) {
                return std::nullopt;  // another kind of block, or an END without a BEGIN
            }
            continue;
        }
        if (line == kEnd) {
            blocks.emplace_back(blockStart, static_cast<size_t>(rawLine.data() - blockStart));
            blockStart = nullptr;
        }
    }
    if (blockStart != nullptr) return std::nullopt;
    return blocks;
}

bool DecodeBase64Block(std::string_view block, std::string& der) {
    der.resize(block.size() / 4 * 3 + 3);  // room enough: blanks and padding only make it less
    char* out = der.data();
    uint32_t quad = 0;
    int digits = 0;   // in the quad so far
    int padding = 0;  // '=' seen, after which only '=' and blanks may come
    for (char c : block) {
        int digit = kBase64[static_cast<unsigned char>(c)];
        if (digit == -2) continue;
        if (digit == -3 || (digit >= 0 && padding > 0)) return false;  // a header, a stray byte, a digit after '='
        if (digit == -1) {
            ++padding;
            digit = 0;
        }
        quad = (quad << 6) | static_cast<uint32_t>(digit);
        if (++digits < 4) continue;
        *out++ = static_cast<char>(quad >> 16);
        if (padding < 2) *out++ = static_cast<char>((quad >> 8) & 0xFF);
        if (padding < 1) *out++ = static_cast<char>(quad & 0xFF);
        quad = 0;
        digits = 0;
    }
    der.resize(static_cast<size_t>(out - der.data()));
    return digits == 0 && padding <= 2 && !der.empty();
}

std::optional<std::string_view> CertificateSubject(std::string_view der) {
    std::string_view in = der;
    auto certificate = ReadIf(in, kSequence);
    if (!certificate || !in.empty()) return std::nullopt;
    std::string_view fields = certificate->contents;
    auto tbs = ReadIf(fields, kSequence);
    if (!tbs || !ReadIf(fields, kSequence) || !ReadIf(fields, kBitString) || !fields.empty()) return std::nullopt;

    std::string_view tbsFields = tbs->contents;
    if (!SkipOptional(tbsFields, 0xA0)) return std::nullopt;  // version
    if (!ReadIf(tbsFields, kInteger) || !ReadIf(tbsFields, kSequence) || !ReadIf(tbsFields, kSequence) ||
        !ReadIf(tbsFields, kSequence)) {
        return std::nullopt;  // serialNumber, signature, issuer, validity
    }
    auto subject = ReadIf(tbsFields, kSequence);
    if (!subject || !ReadIf(tbsFields, kSequence)) return std::nullopt;  // subjectPublicKeyInfo
    // issuerUniqueID [1], subjectUniqueID [2], extensions [3], each optional, in this order.
    for (unsigned char tag : {0x81, 0x82, 0xA3}) {
        if (!SkipOptional(tbsFields, tag)) return std::nullopt;
    }
    if (!tbsFields.empty()) return std::nullopt;
    return subject->whole;
}

std::optional<std::string> NameMatchKey(std::string_view name) {
    std::string_view in = name;
    auto sequence = ReadIf(in, kSequence);
    if (!sequence || !in.empty()) return std::nullopt;
    std::string key;
    for (std::string_view rdns = sequence->contents; !rdns.empty();) {
        auto rdn = ReadIf(rdns, kSet);
        if (!rdn) return std::nullopt;
        std::vector<std::string> values;
        for (std::string_view attributes = rdn->contents; !attributes.empty();) {
            auto attribute = ReadIf(attributes, kSequence);
            if (!attribute) return std::nullopt;
            std::string_view parts = attribute->contents;
            auto type = ReadIf(parts, kObjectIdentifier);
            auto value = type ? Read(parts) : std::nullopt;
            if (!value || !parts.empty()) return std::nullopt;
            std::string attributeKey;
            AppendPart(attributeKey, type->whole);
            AppendPart(attributeKey, ValueKey(*value));
            values.push_back(std::move(attributeKey));
        }
        // A set's members come in any order; OpenSSL's canonical form sorts them.
        std::sort(values.begin(), values.end());
        std::string rdnKey;
        for (const std::string& value : values) AppendPart(rdnKey, value);
        AppendPart(key, rdnKey);
    }
    return key;
}

}  // namespace github

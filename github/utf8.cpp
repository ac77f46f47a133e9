#include "utf8.h"

namespace github {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s` (Unicode table 3-7), or 0 when there is none.
size_t WellFormedLength(std::string_view s) {
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    unsigned b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
        unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The code unit of a \uXXXX escape at `s`, or -1 when `s` does not start with one.
long EscapedUnit(std::string_view s) {
    if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
    long unit = 0;
    for (size_t i = 2; i < 6; ++i) {
        char c = s[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void AppendRepairedUTF8(std::string& out, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of well-formed text are copied whole; this is the path nearly every string takes.
        size_t start = pos;
        size_t length;
        while (pos < text.size() && (length = WellFormedLength(text.substr(pos))) != 0) pos += length;
        out.append(text, start, pos - start);
        if (pos < text.size()) {
            out.append(kReplacement);
            ++pos;
        }
    }
}

std::string_view SurrogateEscapeRepair::Push(std::string_view chunk) {
    pending_.erase(0, handedOut_);
    scanned_ -= handedOut_;
    handedOut_ = 0;
    pending_.append(chunk);
    return Settle(false);
}

std::string_view SurrogateEscapeRepair::Finish() { return Settle(true); }

std::string_view SurrogateEscapeRepair::Settle(bool atEnd) {
    std::string_view text = pending_;
    size_t pos = scanned_;
    while (pos < text.size()) {
        char c = text[pos];
        if (!inString_) {
            inString_ = c == '"';
            ++pos;
            continue;
        }
        if (c == '"') {
            inString_ = false;
            ++pos;
            continue;
        }
        if (c != '\\') {
            ++pos;
            continue;
        }
        // An escape: wait until enough of it is here to judge it, unless no more is coming.
        std::string_view rest = text.substr(pos);
        if (!atEnd && (rest.size() < 2 || (rest[1] == 'u' && rest.size() < 6))) break;
        long unit = EscapedUnit(rest);
        if (unit < 0) {
            pos += std::min<size_t>(2, rest.size());  // the parser judges other escapes
            continue;
        }
        if (IsHighSurrogate(unit)) {
            if (!atEnd && rest.size() < 12) break;
            if (IsLowSurrogate(EscapedUnit(rest.substr(6)))) {
                pos += 12;
                continue;
            }
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) pending_.replace(pos + 2, 4, "FFFD");
        pos += 6;
    }
    scanned_ = pos;
    size_t from = handedOut_;
    handedOut_ = atEnd ? pending_.size() : pos;
    return std::string_view(pending_).substr(from, handedOut_ - from);
}

}  // namespace github

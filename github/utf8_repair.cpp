#include "utf8_repair.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace github {
namespace {

// Length of the longest well-formed start of `s`.
size_t WellFormedRun(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        // Eight ASCII bytes at a time: the path nearly all text takes.
        uint64_t word = 0;
        while (pos + sizeof word <= s.size() &&
               (std::memcpy(&word, s.data() + pos, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
            pos += sizeof word;
        }
        if (pos == s.size()) break;
        size_t length = static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : WellFormedLength(s.substr(pos));
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

// The code unit of a \uXXXX escape at `s`, or -1 when `s` does not start with one.
long EscapedUnit(std::string_view s) {
    if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
    long unit = 0;
    for (size_t i = 2; i < 6; ++i) {
        char c = s[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Hands `take` the repaired text in pieces: each well-formed run as it stands, and U+FFFD in place of each byte
// that belongs to no well-formed sequence.
template <typename Take>
void ForEachRepairedPiece(std::string_view text, Take take) {
    for (size_t pos = 0; pos < text.size();) {
        size_t run = WellFormedRun(text.substr(pos));
        take(text.substr(pos, run));
        pos += run;
        if (pos < text.size()) {
            take(kReplacementCharacter);
            ++pos;
        }
    }
}

}  // namespace

void AppendRepairedUTF8(std::string& out, std::string_view text) {
    ForEachRepairedPiece(text, [&](std::string_view piece) { out.append(piece); });
}

bool IsValidUTF8(std::string_view text) { return WellFormedRun(text) == text.size(); }

size_t RepairedUTF8Size(std::string_view text) {
    size_t size = 0;
    ForEachRepairedPiece(text, [&](std::string_view piece) { size += piece.size(); });
    return size;
}

std::string_view SurrogateEscapeRepair::Push(std::string_view chunk) {
    if (held_.empty()) return Settle(chunk, false);
    owned_.assign(held_).append(chunk);
    held_.clear();
    return Settle(owned_, false);
}

std::string_view SurrogateEscapeRepair::Finish() {
    owned_.swap(held_);
    held_.clear();
    return Settle(owned_, true);
}

std::string_view SurrogateEscapeRepair::Settle(std::string_view text, bool atEnd) {
    // Escapes are read in pairs from each backslash, so quotes need no tracking: outside strings a backslash
    // is an error that the parser reports whatever happens here.
    bool owned = text.data() == owned_.data();
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\\', text.size() - pos);
        if (hit == nullptr) break;
        pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        std::string_view rest = text.substr(pos);
        long unit = EscapedUnit(rest);
        // Wait until enough of an escape is here to judge it, unless no more is coming.
        bool mayGrow = !atEnd && (rest.size() < 2 || (rest[1] == 'u' && rest.size() < 6) ||
                                  (IsHighSurrogate(unit) && rest.size() < 12));
        if (mayGrow) {
            held_.assign(rest);
            return text.substr(0, pos);
        }
        if (unit < 0) {
            pos += std::min<size_t>(2, rest.size());  // the parser judges other escapes
            continue;
        }
        if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(rest.substr(6)))) {
            pos += 12;
            continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            if (!owned) {
                owned_.assign(text);
                text = owned_;
                owned = true;
            }
            owned_.replace(pos + 2, 4, "FFFD");
        }
        pos += 6;
    }
    return text;
}

}  // namespace github

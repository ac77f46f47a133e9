#include "utf8.h"

#include <algorithm>
#include <cstring>

namespace github {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the sequence that `lead` starts (Unicode table 3-7), or 0 for a byte that starts none.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// How many bytes at the start of `s`, at most one sequence's worth, can belong to a well-formed sequence.
size_t WellFormedPrefix(std::string_view s) {
    if (s.empty()) return 0;
    auto lead = static_cast<unsigned char>(s[0]);
    size_t length = SequenceLength(lead);
    if (length == 0) return 0;
    for (size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return i;
        auto byte = static_cast<unsigned char>(s[i]);
        // The second byte's range excludes overlong forms, encoded surrogates and code points past U+10FFFF.
        unsigned lo = 0x80;
        unsigned hi = 0xBF;
        if (i == 1 && lead == 0xE0) lo = 0xA0;
        if (i == 1 && lead == 0xED) hi = 0x9F;
        if (i == 1 && lead == 0xF0) lo = 0x90;
        if (i == 1 && lead == 0xF4) hi = 0x8F;
        if (byte < lo || byte > hi) return i;
    }
    return length;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none.
size_t WellFormedLength(std::string_view s) {
    size_t length = WellFormedPrefix(s);
    return length != 0 && length == SequenceLength(static_cast<unsigned char>(s[0])) ? length : 0;
}

// How many bytes at the end of `s` begin a well-formed sequence that more text could complete.
size_t IncompleteTail(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        auto byte = static_cast<unsigned char>(s[s.size() - back]);
        if (byte < 0x80 || byte > 0xBF) {
            std::string_view tail = s.substr(s.size() - back);
            return SequenceLength(byte) > back && WellFormedPrefix(tail) == back ? back : 0;
        }
    }
    return 0;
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

}  // namespace

void AppendRepairedUTF8(std::string& out, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of well-formed text are copied whole; this is the path nearly every string takes.
        size_t start = pos;
        size_t length = 0;
        while (pos < text.size()) {
            if (static_cast<unsigned char>(text[pos]) < 0x80) {
                ++pos;
            } else if ((length = WellFormedLength(text.substr(pos))) != 0) {
                pos += length;
            } else {
                break;
            }
        }
        out.append(text, start, pos - start);
        if (pos < text.size()) {
            out.append(kReplacement);
            ++pos;
        }
    }
}

bool IsValidUTF8(std::string_view text) {
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        length = WellFormedLength(text.substr(pos));
        if (length == 0) return false;
    }
    return true;
}

void UTF8StreamRepair::Append(std::string& out, std::string_view piece) {
    // Complete a held sequence one byte at a time; a byte that breaks it leaves the held bytes replaced, as
    // they would have been had the text come whole.
    while (!held_.empty() && !piece.empty()) {
        held_ += piece.front();
        if (WellFormedPrefix(held_) != held_.size()) {
            held_.pop_back();
            Finish(out);
            break;
        }
        piece.remove_prefix(1);
        if (WellFormedLength(held_) == held_.size()) {
            out += held_;
            held_.clear();
        }
    }
    if (!held_.empty()) return;
    size_t tail = IncompleteTail(piece);
    AppendRepairedUTF8(out, piece.substr(0, piece.size() - tail));
    held_ = piece.substr(piece.size() - tail);
}

size_t UTF8StreamRepair::MaxAppended(std::string_view piece) const {
    size_t length = held_.size() * kReplacement.size();
    for (size_t pos = 0; pos < piece.size();) {
        size_t sequence = static_cast<unsigned char>(piece[pos]) < 0x80 ? 1 : WellFormedLength(piece.substr(pos));
        length += sequence != 0 ? sequence : kReplacement.size();
        pos += sequence != 0 ? sequence : 1;
    }
    return length;
}

void UTF8StreamRepair::Finish(std::string& out) {
    AppendRepairedUTF8(out, held_);
    held_.clear();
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

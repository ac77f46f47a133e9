#include "terminal_text.h"

#include <algorithm>
#include <array>

#include "github/utf8.h"

namespace {

// One step of a walk over the text: a well-formed sequence, or a single byte that starts none. Every step is
// one code point on the terminal, as the text is written with U+FFFD for each such byte.
std::string_view Step(std::string_view text) {
    size_t length = github::WellFormedLength(text);
    return text.substr(0, length == 0 ? 1 : length);
}

// A C0 control, DEL, a C1 control (U+0080 to U+009F, encoded C2 80 to C2 9F), or a byte that is no UTF-8.
bool IsUnsafe(std::string_view step) {
    auto lead = static_cast<unsigned char>(step[0]);
    if (step.size() == 1) return lead < 0x20 || lead >= 0x7F;
    return lead == 0xC2 && static_cast<unsigned char>(step[1]) <= 0x9F;
}

}  // namespace

SafeCopy CopyTerminalSafe(std::string_view text, std::span<char> room) {
    SafeCopy copy{0, 0};
    // The walk stops before a code point that does not fit, never inside one: the next call starts where the
    // whole text's next code point does, so where a call stops changes nothing about what is read.
    for (std::string_view rest = text; !rest.empty();) {
        std::string_view step = Step(rest);
        std::string_view safe = IsUnsafe(step) ? github::kReplacementCharacter : step;
        if (safe.size() > room.size() - copy.Written) break;
        std::copy(safe.begin(), safe.end(), room.begin() + static_cast<std::ptrdiff_t>(copy.Written));
        copy.Taken += step.size();
        copy.Written += safe.size();
        rest.remove_prefix(step.size());
    }
    return copy;
}

std::string TerminalSafe(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    std::array<char, 256> piece{};
    while (!text.empty()) {
        SafeCopy copy = CopyTerminalSafe(text, piece);
        safe.append(piece.data(), copy.Written);
        text.remove_prefix(copy.Taken);
    }
    return safe;
}

size_t CodePoints(std::string_view text) {
    size_t count = 0;
    for (std::string_view rest = text; !rest.empty(); rest.remove_prefix(Step(rest).size())) ++count;
    return count;
}

std::string_view FirstCodePoints(std::string_view text, size_t count) {
    std::string_view rest = text;
    for (; !rest.empty() && count > 0; --count) rest.remove_prefix(Step(rest).size());
    return text.substr(0, text.size() - rest.size());
}

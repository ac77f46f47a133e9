#include "terminal_text.h"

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

void AppendTerminalSafe(std::string& out, std::string_view text) {
    for (std::string_view rest = text; !rest.empty();) {
        std::string_view step = Step(rest);
        out += IsUnsafe(step) ? github::kReplacementCharacter : step;
        rest.remove_prefix(step.size());
    }
}

std::string TerminalSafe(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    AppendTerminalSafe(safe, text);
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

void AppendRightAligned(std::string& out, std::string_view text, size_t width) {
    size_t length = CodePoints(text);
    out.append(length < width ? width - length : 0, ' ');
    AppendTerminalSafe(out, text);
}

void AppendLeftAligned(std::string& out, std::string_view text, size_t width) {
    size_t length = CodePoints(text);
    AppendTerminalSafe(out, text);
    out.append(length < width ? width - length : 0, ' ');
}

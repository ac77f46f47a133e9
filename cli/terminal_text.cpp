#include "terminal_text.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence that `lead` starts, or 0 for a byte that starts none.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The length of the code point at the start of `text`: 1 for a byte that starts none, and never past the end.
size_t CodePointLength(std::string_view text) {
    size_t length = SequenceLength(static_cast<unsigned char>(text[0]));
    return length == 0 || length > text.size() ? 1 : length;
}

bool IsControl(std::string_view codePoint) {
    auto lead = static_cast<unsigned char>(codePoint[0]);
    if (codePoint.size() == 1) return lead < 0x20 || lead == 0x7F || SequenceLength(lead) != 1;
    // U+0080 to U+009F are C2 80 to C2 9F.
    return lead == 0xC2 && static_cast<unsigned char>(codePoint[1]) <= 0x9F;
}

}  // namespace

void AppendTerminalSafe(std::string& out, std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        std::string_view codePoint = text.substr(pos, CodePointLength(text.substr(pos)));
        out += IsControl(codePoint) ? kReplacement : codePoint;
        pos += codePoint.size();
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
    for (size_t pos = 0; pos < text.size(); pos += CodePointLength(text.substr(pos))) ++count;
    return count;
}

std::string_view FirstCodePoints(std::string_view text, size_t count) {
    size_t pos = 0;
    for (; pos < text.size() && count > 0; --count) pos += CodePointLength(text.substr(pos));
    return text.substr(0, pos);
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

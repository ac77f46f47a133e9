// Text from the network, measured and made safe for a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends `text` to `out` with U+FFFD in place of each C0 control character, DEL and C1 control character,
// which could otherwise move the cursor, rewrite the screen or retitle the window of whoever reads the report,
// and in place of each byte that belongs to no well-formed UTF-8 sequence. Whatever the bytes, what comes out
// is well-formed UTF-8 without a control character. One code point stays one code point, so widths hold.
void AppendTerminalSafe(std::string& out, std::string_view text);
std::string TerminalSafe(std::string_view text);

// The number of code points in `text`, each byte that belongs to no well-formed sequence counted as one: the
// number AppendTerminalSafe writes for it.
size_t CodePoints(std::string_view text);

// The first `count` code points of `text`, counted as CodePoints does, never splitting one.
std::string_view FirstCodePoints(std::string_view text, size_t count);

// Appends `text`, made terminal-safe, with blanks before it to make it `width` code points wide; longer text
// is left whole.
void AppendRightAligned(std::string& out, std::string_view text, size_t width);

// Appends `text`, made terminal-safe, with blanks after it to make it `width` code points wide; longer text
// is left whole.
void AppendLeftAligned(std::string& out, std::string_view text, size_t width);

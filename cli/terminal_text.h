// Text from the network, measured and made safe for a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends `text` to `out` with U+FFFD in place of each C0 control character, DEL and C1 control character,
// which could otherwise move the cursor, rewrite the screen or retitle the window of whoever reads the report.
// One code point stays one code point, so column widths hold. Expects UTF-8, as the search client hands out; a
// byte that starts no UTF-8 sequence becomes U+FFFD too.
void AppendTerminalSafe(std::string& out, std::string_view text);
std::string TerminalSafe(std::string_view text);

// The number of code points in UTF-8 text, which is also the number AppendTerminalSafe writes for it.
size_t CodePoints(std::string_view text);

// The first `count` code points of UTF-8 text, never splitting one.
std::string_view FirstCodePoints(std::string_view text, size_t count);

// Appends `text`, made terminal-safe, with blanks before it to make it `width` code points wide; longer text
// is left whole.
void AppendRightAligned(std::string& out, std::string_view text, size_t width);

// Appends `text`, made terminal-safe, with blanks after it to make it `width` code points wide; longer text
// is left whole.
void AppendLeftAligned(std::string& out, std::string_view text, size_t width);

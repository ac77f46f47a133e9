// Text from the network, measured and made safe for a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Writes U+FFFD in place of each C0 control character, DEL and C1 control character, which could otherwise move
// the cursor, rewrite the screen or retitle the window of whoever reads the report. One code point stays one
// code point, so column widths hold. Expects UTF-8, as the search client hands out; a byte that starts no
// UTF-8 sequence becomes U+FFFD too.
std::string TerminalSafe(std::string_view text);

// The number of code points in UTF-8 text.
size_t CodePoints(std::string_view text);

// The first `count` code points of UTF-8 text, never splitting one.
std::string_view FirstCodePoints(std::string_view text, size_t count);

// `text` with blanks before it to make it `width` code points wide; longer text is left whole.
std::string AlignRight(std::string_view text, size_t width);

// `text` with blanks after it to make it `width` code points wide; longer text is left whole.
std::string AlignLeft(std::string_view text, size_t width);

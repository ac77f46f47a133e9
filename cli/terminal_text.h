// Text from the network, measured and made safe for a terminal.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The most bytes one code point takes once made safe: a four-byte sequence stays as it is, anything else that
// is replaced becomes the three bytes of U+FFFD.
inline constexpr size_t kMaxSafeCodePointBytes = 4;

// How much of a text one call of CopyTerminalSafe made safe.
struct SafeCopy {
    size_t Taken;    // bytes of the text, whole code points only
    size_t Written;  // bytes written in their place
};

// Writes into `room` as many of the code points at the start of `text` as fit whole, each made safe for a
// terminal: U+FFFD in place of each C0 control character, DEL and C1 control character, which could otherwise
// move the cursor, rewrite the screen or retitle the window of whoever reads the report, and in place of each
// byte that belongs to no well-formed UTF-8 sequence. Whatever the bytes, what comes out is well-formed UTF-8
// without a control character, and one code point stays one code point, so widths hold. Each call ends between
// two code points, as the whole text reads them, so a text of any length can be made safe a roomful at a time
// and the pieces joined are the text made safe whole. A room of kMaxSafeCodePointBytes takes at least one.
SafeCopy CopyTerminalSafe(std::string_view text, std::span<char> room);

// The whole of `text` made safe as CopyTerminalSafe makes it.
std::string TerminalSafe(std::string_view text);

// The number of code points in `text`, each byte that belongs to no well-formed sequence counted as one: the
// number CopyTerminalSafe writes for it.
size_t CodePoints(std::string_view text);

// The first `count` code points of `text`, counted as CodePoints does, never splitting one.
std::string_view FirstCodePoints(std::string_view text, size_t count);

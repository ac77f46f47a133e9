// Repairs for text that arrives from the network: the records hold valid UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace github {

// Appends `text` to `out`, writing U+FFFD in place of each byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, encoded surrogates and code points past U+10FFFF included).
void AppendRepairedUTF8(std::string& out, std::string_view text);

// Turns each \u escape of an unpaired UTF-16 surrogate in JSON text into \uFFFD, which has the same length,
// so byte offsets stay true. JSON parsers refuse such escapes; the service has been seen sending titles cut in
// the middle of an emoji, and one such title must not fail a whole search. Works on a stream: an escape split
// between two chunks waits for the next one.
class SurrogateEscapeRepair {
public:
    // Takes the next chunk; returns the text that is settled and may be parsed now.
    std::string_view Push(std::string_view chunk);
    // Returns what is still held back at the end of the stream.
    std::string_view Finish();

private:
    std::string_view Settle(bool atEnd);

    std::string pending_;  // text not yet handed out; only its first `scanned_` bytes are settled
    size_t scanned_ = 0;
    size_t handedOut_ = 0;
    bool inString_ = false;
};

}  // namespace github

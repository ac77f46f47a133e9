// Repairs for text that arrives from the network: the records hold valid UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace github {

// Appends `text` to `out`, writing U+FFFD in place of each byte that does not belong to a well-formed UTF-8
// sequence (WellFormedLength in utf8.h).
void AppendRepairedUTF8(std::string& out, std::string_view text);

// Whether `text` is well-formed UTF-8 throughout, that is whether AppendRepairedUTF8 would copy it unchanged.
bool IsValidUTF8(std::string_view text);

// How many bytes AppendRepairedUTF8 appends for `text`: its size when it is well-formed, two more for each
// byte that becomes U+FFFD.
size_t RepairedUTF8Size(std::string_view text);

// Turns each \u escape of an unpaired UTF-16 surrogate in JSON text into \uFFFD, which has the same length,
// so byte offsets stay true. JSON parsers refuse such escapes; the service has been seen sending titles cut in
// the middle of an emoji, and one such title must not fail a whole search. Works on a stream: an escape split
// between two chunks waits for the next one.
class SurrogateEscapeRepair {
public:
    // Takes the next chunk; returns the text that is settled and may be parsed now. The text is the chunk
    // itself unless something had to change, and stays valid until the next call.
    std::string_view Push(std::string_view chunk);
    // Returns what is still held back at the end of the stream.
    std::string_view Finish();

private:
    std::string_view Settle(std::string_view text, bool atEnd);

    std::string held_;   // the start of an escape that only the next chunk can complete
    std::string owned_;  // text that had to be joined or rewritten, handed out from here
};

}  // namespace github

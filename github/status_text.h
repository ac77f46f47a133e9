// The status of an HTTP answer as a person reads it: "403 Forbidden".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace github {

struct StatusLine {
    int Code = 0;
    std::string Text;  // the code, a blank and the reason phrase
};

// Reads a status line as libcurl hands it to a header callback, line end included. HTTP/1 lines keep the reason
// phrase that was sent (made valid UTF-8); HTTP/2 and HTTP/3 send none, so the registered phrase for the code
// stands in, or nothing after the blank for a code that has none.
std::optional<StatusLine> ParseStatusLine(std::string_view line);

// The reason phrase registered with IANA for `code`, or empty text.
std::string_view RegisteredReasonPhrase(int code);

}  // namespace github

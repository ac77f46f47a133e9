// The status of an HTTP answer as a person reads it: "403 Forbidden".
#pragma once

#include <string>
#include <string_view>

namespace github {

// The status code as libcurl read it, a blank, and the reason phrase of `statusLine`, the first line of the
// answer's head as libcurl hands it to a header callback (made valid UTF-8). HTTP/2 and HTTP/3 send no reason
// phrase, and libcurl writes "HTTP/2 403 " in place of a status line; for those, for an HTTP/1 line whose
// phrase is empty, and for a line that does not carry this code, the registered phrase for the code stands
// in, or for a code that has none the code alone, with no blank after it.
std::string StatusText(long code, std::string_view statusLine);

// The customary reason phrase for `code`, or empty text.
std::string_view RegisteredReasonPhrase(long code);

}  // namespace github

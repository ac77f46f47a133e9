// One HTTPS GET through libcurl, with its redirects, its limits and its body streamed to a sink.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "search_limits.h"

namespace github {

// Takes the next piece of a 200 answer's body; returns false once it wants no more of it.
using BodySink = std::function<bool(std::string_view)>;

// What a GET came to. Either Cause is set (no final answer arrived), or Status and StatusText are; a 200
// answer whose body could not be read whole has BodyFailure set as well.
struct Response {
    std::string URL;  // the last one requested
    std::optional<std::string> Cause;
    long Status = 0;
    std::string StatusText;
    std::optional<std::string> BodyFailure;
};

// The statuses of the answers that are followed when they carry a Location.
inline constexpr std::array<long, 5> kRedirectStatuses = {301, 302, 303, 307, 308};

// Follows 301, 302, 303, 307 and 308 answers that carry a Location, to http and https addresses only. The body
// of any answer but a final 200 is not read.
Response Get(const std::string& url, const Limits& limits, const BodySink& sink);

}  // namespace github

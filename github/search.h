// The search with its endpoint and its limits as parameters. SearchIssues is this search with GitHub's endpoint
// and the real limits; the tests aim it at a fake service and shorten the limits, to see each one in seconds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "github.h"
#include "search_limits.h"

namespace github {

inline constexpr std::string_view kSearchEndpoint = "https://api.github.com/search/issues";

// Escapes text as a URL query component: blanks become "+", letters, digits and "-_.~" stay, every other
// byte becomes %XX with upper-case hexadecimal digits. Like any allocation, throws std::bad_alloc when memory
// runs out, rather than send another query than the one asked for.
std::string EscapeQuery(std::string_view text);

// The endpoint, "?q=" and the terms joined with blanks and escaped.
std::string SearchURL(std::string_view endpoint, const std::vector<std::string>& terms);

// GETs the URL and decodes a 200 answer's body as it arrives.
Result<IssuesSearchResult> Search(const std::string& url, const Limits& limits);

}  // namespace github

#include "search.h"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "decoder.h"
#include "http.h"
#include "utf8_repair.h"

namespace github {
namespace {

// Errors can quote what a server sent; like all text the library hands out, they are valid UTF-8.
Error Failure(std::string_view text) {
    Error err;
    AppendRepairedUTF8(err.Text, text);
    return err;
}

}  // namespace

std::string EscapeQuery(std::string_view text) {
    // libcurl escapes every byte but letters, digits and "-_.~", as %XX in upper case; only the blank differs.
    if (text.empty()) return {};
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    if (!escaped) throw std::bad_alloc();  // its only failure, treated as any other allocation's
    std::string q;
    for (std::string_view rest = escaped.get(); !rest.empty();) {
        if (rest.starts_with("%20")) {
            q += '+';
            rest.remove_prefix(3);
        } else {
            q += rest.front();
            rest.remove_prefix(1);
        }
    }
    return q;
}

std::string SearchURL(std::string_view endpoint, const std::vector<std::string>& terms) {
    std::string query;
    for (const std::string& term : terms) {
        if (&term != &terms.front()) query += ' ';
        query += term;
    }
    return std::string(endpoint) + "?q=" + EscapeQuery(query);
}

Result<IssuesSearchResult> Search(const std::string& url, const Limits& limits) {
    try {
        Decoder decoder(limits);
        Response response = Get(
            url, limits, [&](std::string_view chunk) { return decoder.Feed(chunk) == Decoder::Progress::NeedMore; });
        if (response.Cause) return Failure("Get \"" + response.URL + "\": " + *response.Cause);
        if (response.Status != 200) return Failure("search query failed: " + response.StatusText);
        // A body that stopped short is the failure to report, not the incomplete JSON it left the decoder with.
        if (response.BodyFailure) return Failure("reading the answer: " + *response.BodyFailure);
        return decoder.Finish();
    } catch (const std::bad_alloc&) {
        return Error{"out of memory"};  // short enough to need no memory of its own
    }
}

}  // namespace github

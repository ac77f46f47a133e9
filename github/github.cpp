#include "github.h"

#include <cstdio>
#include <new>

#include "search.h"

namespace github {

Result<IssuesSearchResult> SearchIssues(const std::vector<std::string>& terms) {
    try {
        std::string url = SearchURL(kSearchEndpoint, terms);
        // The line goes out before the request, so that it stands even when the search hangs or fails.
        std::fputs((url + "\n").c_str(), stdout);
        std::fflush(stdout);
        return Search(url, Limits{});
    } catch (const std::bad_alloc&) {
        return Error{"out of memory"};  // short enough to need no memory of its own
    }
}

}  // namespace github

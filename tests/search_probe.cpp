// Runs one search against any URL with limits given on the command line, so that tests can show each limit
// without waiting minutes. Prints the records it got, or the error, and exits 0 or 1 as the command does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(
            "usage: search-probe URL [connect_ms=N tls_ms=N idle_ms=N total_ms=N max_body=N max_head=N "
            "max_records=N]\n",
            stderr);
        return 2;
    }
    github::Limits limits;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        size_t eq = arg.find('=');
        std::string_view name = arg.substr(0, eq);
        long long value = std::atoll(argv[i] + eq + 1);
        if (name == "connect_ms")
            limits.Connect = std::chrono::milliseconds(value);
        else if (name == "tls_ms")
            limits.TLSHandshake = std::chrono::milliseconds(value);
        else if (name == "idle_ms")
            limits.Idle = std::chrono::milliseconds(value);
        else if (name == "total_ms")
            limits.Total = std::chrono::milliseconds(value);
        else if (name == "max_body")
            limits.MaxBodyBytes = static_cast<size_t>(value);
        else if (name == "max_head")
            limits.MaxHeadBytes = static_cast<size_t>(value);
        else if (name == "max_records")
            limits.MaxRecordBytes = static_cast<size_t>(value);
        else {
            std::fprintf(stderr, "unknown limit %s\n", argv[i]);
            return 2;
        }
    }
    github::Result<github::IssuesSearchResult> result = github::Search(argv[1], limits);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().Text.c_str());
        return 1;
    }
    std::printf("total_count %lld, %zu items\n", static_cast<long long>(result->TotalCount), result->Items.size());
    for (const github::Issue& issue : result->Items) {
        const github::Timestamp& t = issue.CreatedAt;
        std::printf("%lld|%s|%s|%s|%04lld-%02d-%02d%+d\n", static_cast<long long>(issue.Number),
                    issue.User.Login.c_str(), issue.Title.c_str(), issue.State.c_str(), static_cast<long long>(t.Year),
                    t.Month, t.Day, t.OffsetSeconds);
    }
    return 0;
}

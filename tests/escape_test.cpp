#include <gtest/gtest.h>

#include "search.h"

namespace github {
namespace {

TEST(SearchURL, JoinsAndEscapesTheTerms) {
    struct Case {
        const char* what;
        std::vector<std::string> terms;
        const char* query;
    };
    const Case cases[] = {
        {"no terms still ask", {}, ""},
        {"terms are joined with blanks, which become +", {"a", "b", "c"}, "a+b+c"},
        {"a term holding blanks is taken as it is", {"a b c"}, "a+b+c"},
        {"an empty term still gets its blank", {"a", "", "b"}, "a++b"},
        {"colon and slash", {"repo:golang/go"}, "repo%3Agolang%2Fgo"},
        {"unreserved characters stay", {"-_.~AZaz09"}, "-_.~AZaz09"},
        {"characters that mean something in a query", {"+&=%#?"}, "%2B%26%3D%25%23%3F"},
        {"a word starting with - is a term", {"-label:bug"}, "-label%3Abug"},
        {"UTF-8 bytes in upper-case hexadecimal", {"é", "日本"}, "%C3%A9+%E6%97%A5%E6%9C%AC"},
        {"control characters", {"a\tb\nc"}, "a%09b%0Ac"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchURL("https://api.github.com/search/issues", c.terms),
                  std::string("https://api.github.com/search/issues?q=") + c.query)
            << c.what;
    }
}

}  // namespace
}  // namespace github

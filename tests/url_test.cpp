// Redirect targets as messages show them, whatever allocation of libcurl's fails on the way.
#include "url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace github {
namespace {

// libcurl's allocations, each one failing once its turn comes: the turn counts down, and a negative one never
// comes.
long failingTurn = -1;
bool failed = false;

bool Fails() {
    if (failingTurn < 0 || failingTurn-- != 0) return false;
    failed = true;
    return true;
}
void* Allocate(size_t size) { return Fails() ? nullptr : std::malloc(size); }
void Free(void* block) { std::free(block); }
void* Reallocate(void* block, size_t size) { return Fails() ? nullptr : std::realloc(block, size); }
char* Duplicate(const char* text) { return Fails() ? nullptr : strdup(text); }
void* AllocateZeroed(size_t count, size_t size) { return Fails() ? nullptr : std::calloc(count, size); }

TEST(WithoutPassword, ShowsNoPasswordWhicheverAllocationFails) {
    // libcurl takes allocators only at its first initialisation in a process, which no other test makes.
    ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_NOTHING, Allocate, Free, Reallocate, Duplicate, AllocateZeroed),
              CURLE_OK);
    const std::string redirected = "https://ann:s3cret@api.github.com/r";
    for (long turn = 0;; ++turn) {
        failingTurn = turn;
        failed = false;
        std::string shown = "(thrown)";
        try {
            shown = WithoutPassword(redirected);
        } catch (const std::bad_alloc&) {
        }
        failingTurn = -1;
        EXPECT_EQ(shown.find("s3cret"), std::string::npos) << "allocation " << turn << " failing: " << shown;
        if (!failed) {
            // Every allocation on the way has failed once, in turn; this time none did.
            EXPECT_GT(turn, 0);
            EXPECT_EQ(shown, "https://ann:xxxxx@api.github.com/r");
            break;
        }
    }
    curl_global_cleanup();
}

// A URL with its escapes' hex digits in one case, whichever case the libcurl that runs writes them in.
std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(ResolveRedirect, GivesTheURLThatGoesOut) {
    const std::string base = "https://api.github.com/search/issues?q=x";
    struct Row {
        const char* location;
        const char* resolved;
    } rows[] = {
        // libcurl escapes a path's raw bytes above 0x7f as it sends it, whether the Location is absolute or not,
        // and leaves the query's as they are.
        {"https://api.github.com/d\xc3\xa9p\xc3\xb4t?q=\xc3\xa9", "https://api.github.com/d%C3%A9p%C3%B4t?q=\xc3\xa9"},
        {"/d\xc3\xa9p\xc3\xb4t", "https://api.github.com/d%C3%A9p%C3%B4t"},
        {"https://api.github.com/d%C3%A9p%C3%B4t", "https://api.github.com/d%C3%A9p%C3%B4t"},
        {"page2", "https://api.github.com/search/page2"},
    };
    for (const Row& row : rows) {
        std::string why;
        std::optional<std::string> resolved = ResolveRedirect(base, row.location, why);
        ASSERT_TRUE(resolved) << row.location;
        EXPECT_EQ(Lowered(*resolved), Lowered(row.resolved)) << row.location;
        EXPECT_EQ(why, "");
    }
    std::string why;
    EXPECT_EQ(ResolveRedirect(base, "ftp://api.github.com/x", why), std::nullopt);
    EXPECT_EQ(why, "refused a redirect to ftp: only http and https are followed");
}

TEST(WithoutPassword, LeavesAURLWithoutOneAsItIs) {
    for (const char* address : {"https://api.github.com/search/issues?q=x", "https://ann@api.github.com/r",
                                "http://[not a URL"}) {
        EXPECT_EQ(WithoutPassword(address), address);
    }
}

}  // namespace
}  // namespace github

// Redirect targets as messages show them, whatever allocation of libcurl's fails on the way.
#include "url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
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

TEST(WithoutPassword, LeavesAURLWithoutOneAsItIs) {
    for (const char* address : {"https://api.github.com/search/issues?q=x", "https://ann@api.github.com/r",
                                "http://[not a URL"}) {
        EXPECT_EQ(WithoutPassword(address), address);
    }
}

}  // namespace
}  // namespace github

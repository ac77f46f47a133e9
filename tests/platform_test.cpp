// What the client asks of Linux and glibc, where a test can arrange the answer.
#include "platform.h"

#include <alloca.h>
#include <gtest/gtest.h>

#include <functional>

#include "on_a_stack_of.h"

namespace github::platform {
namespace {

// Grows the stack to its lowest address once `bytes` more of it are taken.
[[gnu::noinline]] void GrowAfterTaking(size_t bytes) {
    auto* taken = static_cast<volatile char*>(alloca(bytes + 1));
    taken[0] = 0;
    GrowStackTo(*LowestStackAddress());
    taken[bytes] = 1;  // held until the growth returns
}

TEST(GrowStackTo, ReachesTheStacksLowestAddressAndNoFurther) {
    // From wherever it begins, 16 bytes apart over more than the frames it grows by, the growth touches the lowest
    // address of the stack and nothing below it, where the guard page would end the test by a signal.
    for (size_t bytes = 0; bytes < (40 << 10); bytes += 16) {
        OnStackOf(256 << 10, [bytes] { GrowAfterTaking(bytes); });
    }
}

TEST(ThreadsInProcess, CountsEveryThread) {
    int before = ThreadsInProcess();
    ASSERT_GE(before, 1);
    int during = 0;
    OnStackOf(64 << 10, [&] { during = ThreadsInProcess(); });
    EXPECT_EQ(during, before + 1);
}

}  // namespace
}  // namespace github::platform

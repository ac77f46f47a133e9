// What the client asks of Linux and glibc, where a test can arrange the answer.
#include "platform.h"

#include <alloca.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace github::platform {
namespace {

// Runs `work` on a thread of its own, with a stack of `bytes`, below which glibc leaves a guard page.
void OnStackOf(size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* work) -> void* {
        (*static_cast<const std::function<void()>*>(work))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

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

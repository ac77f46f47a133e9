#include "stack_reserve.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>

namespace github {
namespace {

// What is known of the calling thread's stack.
struct ThreadStack {
    uintptr_t sure = UINTPTR_MAX;  // the lowest address known to be mapped and to stay mapped
    bool reserved = false;         // reserving is tried once
    bool unknown = false;          // the stack's extent could not be learnt: what is mapped is all there is
};
thread_local ThreadStack thisThread;

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }
uintptr_t RoundDown(uintptr_t address, uintptr_t page) { return address / page * page; }

// Whether every page from `from` up to `to` is mapped, where that is up to 256 pages: mincore fails on a range
// with any page that is not, and maps none itself.
bool Mapped(uintptr_t from, uintptr_t to, uintptr_t page) {
    unsigned char resident[256];
    if ((to - from) / page > sizeof resident) return false;
    return mincore(reinterpret_cast<void*>(from), to - from, resident) == 0;  // NOLINT(performance-no-int-to-ptr)
}

// The address space the kernel counts against RLIMIT_AS: the first field of /proc/self/statm, in pages. Read
// without allocating, so that nothing is mapped between reading it and growing the stack.
std::optional<uintptr_t> MappedBytes(uintptr_t page) {
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[64];
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    uintptr_t pages = 0;
    if (got <= 0 || std::from_chars(text, text + got, pages).ec != std::errc{}) return std::nullopt;
    return pages * page;
}

// Reading one byte below the stack's mapping makes the kernel extend the mapping down to it, without taking
// memory for the pages in between until they are used; the limits were checked first, as a refused extension
// would be a SIGSEGV. Not instrumented: the byte belongs to no object.
__attribute__((noinline, no_sanitize("address"))) void Touch(uintptr_t address) {
    // The address is a number worked out from the stack's bounds, not one taken from a pointer.
    (void)*reinterpret_cast<const volatile char*>(address);  // NOLINT(performance-no-int-to-ptr)
}

std::optional<uintptr_t> Reserve(uintptr_t wanted) {
    uintptr_t here = StackPosition();
    // The lowest address the stack may reach: for the main thread, glibc works it out from the stack limit and
    // the stack's mapping in /proc/self/maps; another thread's stack was mapped whole when it started.
    pthread_attr_t attributes;
    int failed = pthread_getattr_np(pthread_self(), &attributes);
    if (failed == ENOMEM) throw std::bad_alloc();
    if (failed != 0) return std::nullopt;
    void* lowest = nullptr;
    size_t size = 0;
    failed = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return std::nullopt;

    uintptr_t page = PageSize();
    uintptr_t top = RoundDown(here, page);  // mapped: the stack reached it just now
    uintptr_t bottom = RoundDown(std::max(wanted, reinterpret_cast<uintptr_t>(lowest)) + page - 1, page);
    // The mapping grows by at most top - bottom, which must fit in what is left of the address space.
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        std::optional<uintptr_t> mapped = MappedBytes(page);
        if (!mapped) return std::nullopt;
        uintptr_t left = space.rlim_cur > *mapped ? RoundDown(space.rlim_cur - *mapped, page) : 0;
        bottom = std::max(bottom, top > left ? top - left : 0);
    }
    if (bottom >= top) return top;
    Touch(bottom);
    return bottom;
}

}  // namespace

uintptr_t StackPosition() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

std::optional<uintptr_t> KnownStackBottom(uintptr_t wanted) {
    ThreadStack& stack = thisThread;
    if (stack.sure > wanted && (!stack.reserved || stack.unknown)) {
        // Below the main thread's stack the kernel keeps a gap that other mappings stay out of, so what is mapped
        // from there up to here is the stack's own. Another thread's stack may lie right above another mapping.
        uintptr_t page = PageSize();
        uintptr_t to = RoundDown(StackPosition(), page);
        uintptr_t from = std::min(RoundDown(wanted, page), to);
        if (getpid() == gettid() && Mapped(from, to, page)) stack.sure = from;
    }
    if (stack.sure == UINTPTR_MAX) return std::nullopt;
    return stack.sure;
}

std::optional<uintptr_t> ReserveStack(uintptr_t wanted) {
    ThreadStack& stack = thisThread;
    if (!stack.reserved) {
        std::optional<uintptr_t> bottom = Reserve(wanted);  // tried again after std::bad_alloc
        stack.reserved = true;
        if (bottom) {
            stack.sure = std::min(stack.sure, *bottom);
        } else {
            stack.unknown = true;
        }
    }
    if (stack.sure == UINTPTR_MAX) return std::nullopt;
    return stack.sure;
}

}  // namespace github

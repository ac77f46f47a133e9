#include "nesting_guard.h"

#include <algorithm>
#include <optional>

#include "platform.h"

namespace github {
namespace {

// What runs below the deepest level: the handler, the allocator, an exception being thrown, the reserving. The
// most measured is 5 KiB (throwing, at -O2 and under AddressSanitizer alike; reserving takes 3.5 KiB), so a few
// times that: any more, and 32 KiB of stack, the least in which libcurl and OpenSSL run every time here, could not
// hold a real answer.
constexpr size_t kLeafBytes = 16 << 10;
// More levels than real answers have (they nest five or six), held without reserving the stack where it is mapped
// down to them already, as in nearly every run: learning its extent costs the main thread about half a millisecond
// here, 2% of a search.
constexpr size_t kFewLevels = 64;
// How much deeper than where the stack was reserved the parser may be entered later and still find it all:
// libcurl's callbacks fed the decoder from one depth in every run measured.
constexpr size_t kEntriesApart = 64 << 10;

size_t SaturatingMultiply(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }
size_t SaturatingAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
uintptr_t RoundDown(uintptr_t address, uintptr_t page) { return address / page * page; }

// What is known of the calling thread's stack.
struct ThreadStack {
    uintptr_t sure = UINTPTR_MAX;  // the lowest address known to be mapped and to stay mapped
    bool reserved = false;         // reserving is tried once
    bool unknown = false;          // the stack's extent could not be learnt: what is mapped is all there is
};
thread_local ThreadStack thisThread;

// The lowest address of the calling thread's stack known to be mapped and to stay mapped, learnt without reserving
// anything: what was reserved on this thread, or `wanted` itself where the main thread's stack is mapped down to
// it already. Nothing where neither is known.
std::optional<uintptr_t> KnownStackBottom(uintptr_t wanted) {
    ThreadStack& stack = thisThread;
    if (stack.sure > wanted && (!stack.reserved || stack.unknown)) {
        // Below the main thread's stack the kernel keeps a gap that other mappings stay out of, so what is mapped
        // from there up to here is the stack's own. Another thread's stack may lie right above another mapping.
        uintptr_t page = platform::PageSize();
        uintptr_t to = RoundDown(platform::StackPosition(), page);
        uintptr_t from = std::min(RoundDown(wanted, page), to);
        if (platform::OnTheMainThread() && platform::Mapped(from, to)) stack.sure = from;
    }
    if (stack.sure == UINTPTR_MAX) return std::nullopt;
    return stack.sure;
}

// Maps the calling thread's stack down to `wanted`, or as far as its limit and the address space left allow;
// the lowest address it then reaches. Nothing where the stack's extent cannot be learnt: growing a stack past its
// limit would end the run by SIGSEGV.
std::optional<uintptr_t> MapStackDownTo(uintptr_t wanted) {
    uintptr_t page = platform::PageSize();
    uintptr_t top = RoundDown(platform::StackPosition(), page);  // mapped: the stack reached it just now
    std::optional<uintptr_t> lowest = platform::LowestStackAddress();
    // Only the main thread's stack grows into address space as it is touched: another thread's was mapped whole
    // when it started, and what is left of the address space is no bound on it.
    std::optional<size_t> left = platform::OnTheMainThread() ? platform::AddressSpaceLeft() : SIZE_MAX;
    if (!lowest || !left) return std::nullopt;
    uintptr_t bottom = RoundDown(std::max(wanted, *lowest) + page - 1, page);
    // The mapping grows by at most top - bottom, which must fit in what is left of the address space.
    size_t room = RoundDown(*left, page);
    bottom = std::max(bottom, top > room ? top - room : 0);
    if (bottom >= top) return top;
    platform::GrowStackTo(bottom);
    return bottom;
}

// Reserves the calling thread's stack down to `wanted`, once per thread, as learning its extent costs a read of
// the process's mappings for the main thread. The lowest address known to stay mapped, as KnownStackBottom gives
// it then.
// Throws std::bad_alloc when memory ran out learning it; reserving is tried again then.
std::optional<uintptr_t> ReserveStack(uintptr_t wanted) {
    ThreadStack& stack = thisThread;
    if (!stack.reserved) {
        std::optional<uintptr_t> bottom = MapStackDownTo(wanted);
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

}  // namespace

bool NestingGuard::Enter(size_t open) {
    entry_ = platform::StackPosition();
    if (perLevel_ == 0) return true;
    std::optional<uintptr_t> bottom = KnownStackBottom(Below(SaturatingAdd(open, kFewLevels)));
    levels_ = bottom ? LevelsAbove(*bottom) : 0;
    if (levels_ < open) AdmitsAfterReserving(open);
    return open <= levels_;
}

bool NestingGuard::AdmitsAfterReserving(size_t depth) {
    if (perLevel_ == 0) return true;
    uintptr_t wanted = Below(maxLevels_);
    std::optional<uintptr_t> bottom = ReserveStack(wanted > kEntriesApart ? wanted - kEntriesApart : 0);
    levels_ = bottom ? LevelsAbove(*bottom) : 0;
    return depth <= levels_;
}

std::string NestingGuard::TooDeep() const {
    return "arrays and objects nested deeper than the stack allows (" + std::to_string(levels_) + " levels)";
}

// Where `count` levels below the entry, and what runs below the deepest, end.
uintptr_t NestingGuard::Below(size_t count) const {
    size_t bytes = SaturatingAdd(SaturatingMultiply(count, perLevel_), kLeafBytes);
    return entry_ > bytes ? entry_ - bytes : 0;
}

size_t NestingGuard::LevelsAbove(uintptr_t bottom) const {
    uintptr_t floor = SaturatingAdd(bottom, kLeafBytes);
    return entry_ > floor ? (entry_ - floor) / perLevel_ : 0;
}

}  // namespace github

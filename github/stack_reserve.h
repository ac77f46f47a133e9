// The calling thread's stack: how far down it is sure to be there, and reserving it ahead of need, so that going
// deeper into it later cannot fail.
#pragma once

#include <cstdint>
#include <optional>

namespace github {

// Where the calling thread's stack is now: a frame just below the caller's.
[[gnu::noinline]] uintptr_t StackPosition();

// The lowest address of the calling thread's stack known to be mapped and to stay mapped, learnt without reserving
// anything: what was reserved on this thread, or `wanted` itself where the main thread's stack is mapped down to it
// already (three system calls, the first time). Nothing where neither is known.
std::optional<uintptr_t> KnownStackBottom(uintptr_t wanted);

// Reserves the calling thread's stack down to `wanted`, or as far as its limit (ulimit -s) and the address space
// left (ulimit -v) allow; once per thread, as it reads the stack's extent, which for the main thread means
// /proc/self/maps. Returns the lowest address known to stay mapped, as KnownStackBottom does then. Where the
// stack's extent cannot be learnt (no /proc), nothing is reserved and only what is mapped already counts: growing a
// stack past its limit ends the run by SIGSEGV. Throws std::bad_alloc when memory ran out learning it.
std::optional<uintptr_t> ReserveStack(uintptr_t wanted);

}  // namespace github

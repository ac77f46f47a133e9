// What the client asks of Linux and glibc, in one place: a port, or a kernel that answers otherwise, touches this
// file and platform.cpp alone. Nothing here allocates, as most of it is asked when memory may have run out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace github::platform {

// --- Sockets ---

// What TCP has received on a socket's connection, as the kernel counts it (TCP_INFO).
struct Receipt {
    uint64_t bytes = 0;                 // in all, since the connection was made
    std::chrono::milliseconds since{};  // since the latest of them arrived
};
// Nothing where the kernel does not say. A network stack may answer with zeros (gVisor's does): a count that never
// moves is what the caller must go by, not `since` alone.
std::optional<Receipt> Received(int socket);

// Whether the socket's connection stands: from then on the kernel knows its peer.
bool IsConnected(int socket);

// Whether the socket's connection runs from local port `localPort` to `peerIP`, port `peerPort`.
bool IsConnectionBetween(int socket, int localPort, const char* peerIP, int peerPort);

// --- Threads ---

// How many threads the process has, as the kernel counts them; 0 when that cannot be read.
int ThreadsInProcess();

// Whether a stack as large as glibc gives a new thread (the stack limit's size) can be mapped now.
bool CanMapAThreadStack();

// --- The calling thread's stack ---

// Whether the caller is the process's main thread, whose stack the kernel grows as it is touched; another
// thread's stack was mapped whole when it started.
bool OnTheMainThread();

// Where the calling thread's stack is now: a frame just below the caller's.
[[gnu::noinline]] uintptr_t StackPosition();

// The lowest address the calling thread's stack may reach: for the main thread, what the stack limit and the
// mappings below allow (glibc reads /proc/self/maps for it); another thread's stack was mapped whole when it
// started. Nothing where it cannot be learnt; throws std::bad_alloc when memory ran out learning it.
std::optional<uintptr_t> LowestStackAddress();

// How much more address space the process may map under its limit (ulimit -v); SIZE_MAX without one, nothing
// where what is mapped cannot be read.
std::optional<size_t> AddressSpaceLeft();

// Whether every page from `from` up to `to` is mapped, for ranges of up to 1 MiB; maps nothing itself.
bool Mapped(uintptr_t from, uintptr_t to);

// Makes the kernel map the calling thread's stack down to `bottom`, 8 KiB at a time, each touched from a frame that
// holds it: a kernel grows a stack only close to where its pointer is (within 64 KiB on x86 before Linux 4.20),
// and would end the process by SIGSEGV for a touch further down. Only down to where LowestStackAddress and
// AddressSpaceLeft allow.
void GrowStackTo(uintptr_t bottom);

uintptr_t PageSize();

// --- The heap ---

// What an allocation of `bytes` takes from the heap, as glibc's malloc serves it.
constexpr size_t AllocationCost(size_t bytes) {
    // The bytes and an 8-byte header, in a chunk of a multiple of 16 bytes and 32 at the least; from malloc's
    // mmap threshold of 128 KiB up, whole 4 KiB pages. The request alone falls short by a third for the strings
    // just too long to be held inside a std::string, of which an answer can hold hundreds of thousands.
    if (bytes > SIZE_MAX / 2) return SIZE_MAX;  // more than any heap holds
    auto roundUp = [](size_t n, size_t step) { return (n + step - 1) / step * step; };
    size_t chunk = roundUp(bytes + 8, 16) < 32 ? 32 : roundUp(bytes + 8, 16);
    return bytes < (size_t{128} << 10) ? chunk : roundUp(chunk + 8, 4096);
}

}  // namespace github::platform

// What the client asks of Linux and glibc, in one place: a port, or a kernel that answers otherwise, touches this
// file and platform.cpp alone. Nothing here allocates, as some of it is asked when memory may have run out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace github::platform {

// What TCP has received on a socket's connection, as the kernel counts it (TCP_INFO).
struct Receipt {
    uint64_t bytes = 0;                 // in all, since the connection was made
    std::chrono::milliseconds since{};  // since the latest of them arrived
};

// What the watchdog asks the kernel of the sockets libcurl opened: an interface, so that a test can answer in the
// kernel's place, as it hands the watchdog its clock. Linux() is the kernel's own answers.
class Kernel {
public:
    virtual ~Kernel() = default;
    // Nothing where the kernel does not say. A network stack may answer with zeros (gVisor's does): a count that
    // never moves is what the caller must go by, not `since` alone.
    virtual std::optional<Receipt> Received(int socket) const = 0;
    // Whether the socket's connection stands: from then on the kernel knows its peer.
    virtual bool IsConnected(int socket) const = 0;
    // Whether the socket's connection runs from local port `localPort` to `peerIP`, port `peerPort`.
    virtual bool IsConnectionBetween(int socket, int localPort, const char* peerIP, int peerPort) const = 0;
};

const Kernel& Linux();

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

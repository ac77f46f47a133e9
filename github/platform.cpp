#include "platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>  // glibc's struct tcp_info stops short of tcpi_bytes_received
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

namespace github::platform {
namespace {

// The whole of a small file of /proc, read into `buffer`; nothing where it cannot be read or does not fit, as a
// field past a cut would read as absent, or as another number.
std::optional<std::string_view> ReadProcFile(const char* path, std::span<char> buffer) {
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    size_t length = 0;
    ssize_t got = 0;
    do {
        got = read(file, buffer.data() + length, buffer.size() - length);
        if (got > 0) length += static_cast<size_t>(got);
    } while ((got > 0 || (got < 0 && errno == EINTR)) && length < buffer.size());
    close(file);
    if (got < 0 || length == buffer.size()) return std::nullopt;
    return std::string_view(buffer.data(), length);
}

}  // namespace

std::optional<Receipt> Received(int socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return std::nullopt;  // Linux before 4.1 has no count of bytes received
    }
    return Receipt{info.tcpi_bytes_received, std::chrono::milliseconds(info.tcpi_last_data_recv)};
}

bool IsConnected(int socket) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool IsConnectionBetween(int socket, int localPort, const char* peerIP, int peerPort) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || local.ss_family != peer.ss_family) {
        return false;
    }
    unsigned char named[sizeof(in6_addr)];
    if (peer.ss_family == AF_INET) {
        const auto& from = reinterpret_cast<const sockaddr_in&>(local);
        const auto& to = reinterpret_cast<const sockaddr_in&>(peer);
        return ntohs(from.sin_port) == localPort && ntohs(to.sin_port) == peerPort &&
               inet_pton(AF_INET, peerIP, named) == 1 && std::memcmp(named, &to.sin_addr, sizeof to.sin_addr) == 0;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& from = reinterpret_cast<const sockaddr_in6&>(local);
        const auto& to = reinterpret_cast<const sockaddr_in6&>(peer);
        return ntohs(from.sin6_port) == localPort && ntohs(to.sin6_port) == peerPort &&
               inet_pton(AF_INET6, peerIP, named) == 1 && std::memcmp(named, &to.sin6_addr, sizeof to.sin6_addr) == 0;
    }
    return false;
}

int ThreadsInProcess() {
    // /proc/self/stat is a line of numbers after the command's name in parentheses, which may hold any byte but
    // ends at the last ')'; the thread count is the 20th field, the 18th after the name. Unlike /proc/self/status,
    // it holds no list (of groups, say) that can push a field past any buffer: it is a few hundred bytes.
    char buffer[4096];
    std::optional<std::string_view> stat = ReadProcFile("/proc/self/stat", buffer);
    if (!stat) return 0;
    size_t at = stat->rfind(')');
    if (at == std::string_view::npos) return 0;
    std::string_view rest = stat->substr(at + 1);
    for (int field = 3;; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        std::string_view value = rest.substr(0, rest.find(' '));
        if (value.empty()) return 0;
        if (field == 20) {
            int threads = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
            return ec == std::errc{} && end == value.data() + value.size() ? threads : 0;
        }
        rest.remove_prefix(value.size());
    }
}

bool CanMapAThreadStack() {
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) != 0) return false;  // it fails only to allocate
    size_t size = 0;
    pthread_attr_getstacksize(&defaults, &size);
    pthread_attr_destroy(&defaults);
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    munmap(stack, size);
    return true;
}

bool OnTheMainThread() { return getpid() == gettid(); }

uintptr_t StackPosition() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

std::optional<uintptr_t> LowestStackAddress() {
    pthread_attr_t attributes;
    int failed = pthread_getattr_np(pthread_self(), &attributes);
    if (failed == ENOMEM) throw std::bad_alloc();
    if (failed != 0) return std::nullopt;
    void* lowest = nullptr;
    size_t size = 0;
    failed = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return std::nullopt;
    return reinterpret_cast<uintptr_t>(lowest);
}

std::optional<size_t> AddressSpaceLeft() {
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    // What the kernel counts against the limit: the first field of /proc/self/statm, in pages.
    char buffer[256];
    std::optional<std::string_view> statm = ReadProcFile("/proc/self/statm", buffer);
    size_t pages = 0;
    if (!statm || std::from_chars(statm->data(), statm->data() + statm->size(), pages).ec != std::errc{}) {
        return std::nullopt;
    }
    size_t mapped = pages * PageSize();
    return space.rlim_cur > mapped ? space.rlim_cur - mapped : 0;
}

bool Mapped(uintptr_t from, uintptr_t to) {
    // mincore fails on a range with any page that is not mapped.
    unsigned char resident[256];
    uintptr_t page = PageSize();
    if ((to - from) / page > sizeof resident) return false;
    return mincore(reinterpret_cast<void*>(from), to - from, resident) == 0;  // NOLINT(performance-no-int-to-ptr)
}

namespace {

// Frames of this size are well within the 64 KiB below the stack pointer that every kernel grows a stack into.
constexpr size_t kGrowthStep = 8 << 10;

// Not instrumented: AddressSanitizer would move the frame off the stack, and the last byte read belongs to no
// object.
__attribute__((noinline, no_sanitize("address"))) void GrowFromHere(uintptr_t bottom) {
    volatile char frame[kGrowthStep];
    frame[0] = 0;  // the lowest part of this frame, mapped as the stack pointer comes down to it
    auto here = reinterpret_cast<uintptr_t>(&frame[0]);
    if (here > bottom + 2 * kGrowthStep) {
        GrowFromHere(bottom);  // the next frame, with all it holds besides `frame`, ends above `bottom`
    } else if (here > bottom) {
        // Less than two frames below this one: within reach. The address is worked out, not taken from a pointer.
        (void)*reinterpret_cast<const volatile char*>(bottom);  // NOLINT(performance-no-int-to-ptr)
    }
    frame[kGrowthStep - 1] = 0;  // the frame stays in use until the calls below it return
}

}  // namespace

void GrowStackTo(uintptr_t bottom) { GrowFromHere(bottom); }

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace github::platform

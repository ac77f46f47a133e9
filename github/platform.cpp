#include "platform.h"

#include <arpa/inet.h>
#include <linux/tcp.h>  // glibc's struct tcp_info stops short of tcpi_bytes_received
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace github::platform {
namespace {

class LinuxKernel final : public Kernel {
public:
    std::optional<Receipt> Received(int socket) const override {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            return std::nullopt;  // Linux before 4.1 has no count of bytes received
        }
        return Receipt{info.tcpi_bytes_received, std::chrono::milliseconds(info.tcpi_last_data_recv)};
    }

    bool IsConnected(int socket) const override {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    }

    bool IsConnectionBetween(int socket, int localPort, const char* peerIP, int peerPort) const override {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            local.ss_family != peer.ss_family) {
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
                   inet_pton(AF_INET6, peerIP, named) == 1 &&
                   std::memcmp(named, &to.sin6_addr, sizeof to.sin6_addr) == 0;
        }
        return false;
    }
};

}  // namespace

const Kernel& Linux() {
    static const LinuxKernel kernel;
    return kernel;
}

}  // namespace github::platform

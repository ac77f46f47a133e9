// The limits of one GET, watched as it goes. libcurl's callbacks tell the watchdog what happens (a socket opened or
// closing, a TLS handshake begun, the request sent, bytes of the head and of the body); the transfer's loop asks
// it, between libcurl's steps, whether a limit has been met, and the line that names it. Each limit counts as
// docs/limits.md says, and the lines are the ones it lists.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "proxy.h"
#include "search_limits.h"

namespace github {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // The whole GET, redirects included, counts from `start`, through `proxy` (none: straight to the service).
    // Through a SOCKS proxy, a connection stands only once the proxy has reached the service: its look-up of the
    // service's name (here, for socks5) and its own connection are part of connecting, and the TLS handshake
    // begins after them.
    Watchdog(const Limits& limits, Clock::time_point start, const Proxy* proxy);

    // Each request of the GET: the first, and each one a redirect asks for. Counts towards the limit on requests.
    void RequestStarts(Clock::time_point now);
    // A request after the last allowed: the line that says so, or nothing while another may go out.
    std::optional<std::string> NoMoreRequests() const;

    // libcurl opened a socket for a connection, or is closing one.
    void SocketOpened(int socket, Clock::time_point now);
    void SocketClosing(int socket);
    // A TLS handshake begins, the service's or an HTTPS proxy's.
    void HandshakeBegins();
    // The connection is ready and the request goes out on the one from local port `localPort` to `peerIP`, port
    // `peerPort`: the silence limit counts from now, and only on that connection.
    void RequestGoesOut(const char* peerIP, int peerPort, int localPort, Clock::time_point now);

    // Bytes of the answer: false once a limit on them is met.
    bool HeadArrives(size_t bytes, Clock::time_point now);
    bool BodyArrives(size_t bytes, Clock::time_point now);

    // The line of the first limit met, the time limits looked at now; nothing while every limit holds.
    std::optional<std::string> LimitMet(Clock::time_point now);
    // The line of the limit met already, if any, without looking at the time.
    const std::optional<std::string>& Met() const { return met_; }
    // Whether that was the connect limit, met while libcurl may have been looking a name up: before it opened any
    // socket for the request, or, through a proxy that has the service's name looked up here, once the connection
    // to the proxy stood and before the TLS handshake began.
    bool MetWhileLookingUp() const { return metWhileLookingUp_; }

    // The head limit's line, for a head that libcurl refused on its own.
    std::string HeadTooLarge() const;

    Clock::time_point Deadline() const { return deadline_; }
    bool RequestIsOut() const { return sent_; }
    size_t BodyBytes() const { return bodyBytes_; }

private:
    // A socket libcurl opened for a connection.
    struct Socket {
        int handle;
        bool ofThisConnection;           // opened for the connection libcurl is making now, not kept from one before
        bool carriesTheRequest = false;  // the connection the request went out on, whose silence is the server's
        uint64_t received = 0;           // bytes TCP had received on it when last asked
        Clock::time_point askedAt{};     // when that was
    };

    void ConnectionStarts(Clock::time_point now);
    // When the connection libcurl is making was first seen standing, looked at now; nothing while it does not.
    std::optional<Clock::time_point> ConnectedAt(Clock::time_point now);
    // Whether a TCP connection libcurl opened for the connection it is making stands: to the proxy, where there is one.
    bool TCPConnectionStands() const;
    bool Silent(Clock::time_point now);
    void Meet(std::string line);

    const Limits& limits_;
    const Clock::time_point deadline_;  // of the whole GET
    const bool throughSOCKS_;
    const bool looksUpHere_;
    int requests_ = 0;
    Clock::time_point connectStarted_{};  // of the connection libcurl is making now, name look-up included
    std::optional<Clock::time_point> connectedAt_{};
    bool handshakeBegun_ = false;   // on the connection libcurl is making now
    bool socketOpened_ = false;     // for this request: libcurl is past looking its host's name up
    bool sent_ = false;             // the connection was ready, its handshakes done, and the request went out
    Clock::time_point lastByte_{};  // the latest known to have arrived since the request went out, or its going out
    size_t headBytes_ = 0;
    size_t bodyBytes_ = 0;
    std::vector<Socket> sockets_{};
    std::optional<std::string> met_{};
    bool metWhileLookingUp_ = false;
};

}  // namespace github

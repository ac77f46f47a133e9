// The limits of one GET, watched as it goes. libcurl's callbacks tell the watchdog what happens (a socket opened or
// closing, a TLS handshake begun, the request sent, bytes of the head and of the body); the transfer's loop asks
// it, between libcurl's steps, whether a time limit has been met. A limit met is recorded, in the line that names
// it, as the transfer's failure. Each limit counts as docs/limits.md says, and the lines are the ones it lists.
//
// The time is handed in, and what the kernel knows of the sockets is asked through platform::Kernel, so that a
// test can drive the watchdog through every phase without a socket or a wait (tests/watchdog_test.cpp).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform.h"
#include "proxy.h"
#include "search_limits.h"
#include "transfer_failure.h"

namespace github {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // How long the transfer's loop lets libcurl wait on its sockets before it asks again: a limit counted from
    // something libcurl reports is met at most this late. libcurl wakes the loop sooner whenever a socket is
    // ready, so that what the kernel tells of a connection is seen as it happens.
    static constexpr std::chrono::milliseconds kLookInterval{100};
    // How far behind the watchdog's own limits libcurl's time-outs are set: a back-up that never fires while the
    // watchdog works.
    static constexpr std::chrono::milliseconds kBackUpMargin{2000};

    // The whole GET, redirects included, counts from `start`, through `proxy` (none: straight to the service).
    // Through a SOCKS proxy, a connection stands only once the proxy has reached the service: its look-up of the
    // service's name (here, for socks5) and its own connection are part of connecting, and the TLS handshake
    // begins after them. A limit met is recorded in `failure`.
    Watchdog(const Limits& limits, Clock::time_point start, const Proxy* proxy, const platform::Kernel& kernel,
             TransferFailure& failure);

    // Each request of the GET, of a URL of `urlBytes`: the first, and each one a redirect asks for. False, with the
    // line recorded, when the URL is longer than its limit or the whole search's time is up already.
    bool RequestStarts(Clock::time_point now, size_t urlBytes);
    // Whether the limit on requests leaves room for one more; false, with the line recorded, when not.
    bool AnotherRequestAllowed();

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

    // Whether a limit has been met, the time limits looked at now.
    bool LimitMet(Clock::time_point now);

    // The head limit's line, for a head that libcurl refused on its own.
    std::string HeadTooLarge() const;

    // libcurl's own time-outs, which only back the watchdog up: for making a connection, its handshakes included,
    // and for the request starting now, never less than the margin.
    std::chrono::milliseconds BackUpConnectTimeout() const;
    std::chrono::milliseconds BackUpTimeout(Clock::time_point now) const;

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
    bool Meet(std::string line);

    const Limits limits_;
    const Clock::time_point deadline_;  // of the whole GET
    const bool throughSOCKS_;
    const platform::Kernel& kernel_;
    TransferFailure& failure_;
    bool met_ = false;
    int requests_ = 0;
    Clock::time_point connectStarted_{};  // of the connection libcurl is making now, name look-up included
    std::optional<Clock::time_point> connectedAt_{};
    bool handshakeBegun_ = false;   // on the connection libcurl is making now
    bool sent_ = false;             // the connection was ready, its handshakes done, and the request went out
    Clock::time_point lastByte_{};  // the latest known to have arrived since the request went out, or its going out
    size_t headBytes_ = 0;
    size_t bodyBytes_ = 0;
    std::vector<Socket> sockets_{};
};

}  // namespace github

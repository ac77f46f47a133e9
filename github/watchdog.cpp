#include "watchdog.h"

#include <algorithm>

namespace github {

using std::chrono::milliseconds;

Watchdog::Watchdog(const Limits& limits, Clock::time_point start, const Proxy* proxy, const platform::Kernel& kernel,
                   TransferFailure& failure)
    : limits_(limits),
      deadline_(start + limits.Total),
      throughSOCKS_(proxy != nullptr && proxy->SOCKS),
      kernel_(kernel),
      failure_(failure) {}

bool Watchdog::RequestStarts(Clock::time_point now, size_t urlBytes) {
    ++requests_;
    lastByte_ = now;
    ConnectionStarts(now);
    headBytes_ = bodyBytes_ = 0;
    if (urlBytes > limits_.MaxURLBytes) return !Meet("the URL is longer than " + SizeText(limits_.MaxURLBytes));
    return !LimitMet(now);
}

bool Watchdog::AnotherRequestAllowed() {
    return requests_ < limits_.MaxRequests ||
           !Meet("stopped after " + std::to_string(limits_.MaxRequests) + " redirects");
}

// libcurl makes a new connection: the connect and handshake limits start over. A connection kept from before
// (HTTP/2 keeps one after a redirect, and a refused or dead one lingers until libcurl closes it) has long stood:
// only the sockets opened from now on tell when the new one stands.
void Watchdog::ConnectionStarts(Clock::time_point now) {
    connectStarted_ = now;
    connectedAt_.reset();
    handshakeBegun_ = false;
    sent_ = false;
    for (Socket& socket : sockets_) socket.ofThisConnection = socket.carriesTheRequest = false;
}

void Watchdog::SocketOpened(int socket, Clock::time_point now) {
    // A socket opened after the request went out is libcurl trying again on a fresh connection of its own accord:
    // after a refused HTTP/2 stream, a stream a GOAWAY cut off, or a kept connection found dead.
    if (sent_) ConnectionStarts(now);
    sockets_.push_back({socket, true});
}

void Watchdog::SocketClosing(int socket) {
    std::erase_if(sockets_, [&](const Socket& open) { return open.handle == socket; });
}

void Watchdog::HandshakeBegins() { handshakeBegun_ = true; }

void Watchdog::RequestGoesOut(const char* peerIP, int peerPort, int localPort, Clock::time_point now) {
    sent_ = true;
    lastByte_ = now;
    for (Socket& socket : sockets_) {
        socket.carriesTheRequest = kernel_.IsConnectionBetween(socket.handle, localPort, peerIP, peerPort);
        if (!socket.carriesTheRequest) continue;
        auto receipt = kernel_.Received(socket.handle);
        socket.received = receipt ? receipt->bytes : 0;
        socket.askedAt = now;
    }
}

bool Watchdog::HeadArrives(size_t bytes, Clock::time_point now) {
    lastByte_ = now;
    headBytes_ += bytes;
    return headBytes_ <= limits_.MaxHeadBytes || !Meet(HeadTooLarge());
}

bool Watchdog::BodyArrives(size_t bytes, Clock::time_point now) {
    lastByte_ = now;
    bodyBytes_ += bytes;
    return bodyBytes_ <= limits_.MaxBodyBytes || !Meet("the answer is larger than " + SizeText(limits_.MaxBodyBytes));
}

std::string Watchdog::HeadTooLarge() const {
    return "the head of the answer is larger than " + SizeText(limits_.MaxHeadBytes);
}

bool Watchdog::LimitMet(Clock::time_point now) {
    if (met_) return true;
    if (now > deadline_) return Meet("gave up after " + DurationText(limits_.Total) + " in all");
    if (sent_) return Silent(now) && Meet("the server sent nothing for " + DurationText(limits_.Idle));
    std::optional<Clock::time_point> connected = ConnectedAt(now);
    if (!connected) {
        return now - connectStarted_ > limits_.Connect &&
               Meet("could not connect within " + DurationText(limits_.Connect));
    }
    return now - *connected > limits_.TLSHandshake &&
           Meet("the TLS handshake did not finish within " + DurationText(limits_.TLSHandshake));
}

milliseconds Watchdog::BackUpConnectTimeout() const { return limits_.Connect + limits_.TLSHandshake + kBackUpMargin; }

milliseconds Watchdog::BackUpTimeout(Clock::time_point now) const {
    // Never below the margin, though the deadline has passed: libcurl refuses a negative time-out (from 8.15).
    return std::max(std::chrono::ceil<milliseconds>(deadline_ - now), milliseconds(0)) + kBackUpMargin;
}

bool Watchdog::TCPConnectionStands() const {
    return std::any_of(sockets_.begin(), sockets_.end(), [this](const Socket& socket) {
        return socket.ofThisConnection && kernel_.IsConnected(socket.handle);
    });
}

std::optional<Watchdog::Clock::time_point> Watchdog::ConnectedAt(Clock::time_point now) {
    if (!connectedAt_ && (!throughSOCKS_ || handshakeBegun_) && TCPConnectionStands()) connectedAt_ = now;
    return connectedAt_;
}

// libcurl's callbacks see bytes only once they make a header line, an HTTP/2 frame or a TLS record; TCP counts
// every byte. So once the silence seems to have lasted the limit (a prompt answer never gets here), the kernel is
// asked too: bytes it has received on the request's connection since it was last asked are the evidence that the
// server is still sending, and the latest of them arrived when it says, though never before it was last asked. A
// count that does not move is no evidence, whatever else the kernel says: a network stack that answers with zeros
// shows none.
bool Watchdog::Silent(Clock::time_point now) {
    if (now - lastByte_ <= limits_.Idle) return false;
    for (Socket& socket : sockets_) {
        if (!socket.carriesTheRequest) continue;
        auto receipt = kernel_.Received(socket.handle);
        if (!receipt) continue;
        if (receipt->bytes > socket.received) {
            lastByte_ = std::max(lastByte_, std::clamp(now - receipt->since, socket.askedAt, now));
        }
        socket.received = receipt->bytes;
        socket.askedAt = now;
    }
    return now - lastByte_ > limits_.Idle;
}

// Records the line of the limit met, as the transfer's failure unless another came first. Returns true, so that a
// test of a limit can end in it.
bool Watchdog::Meet(std::string line) {
    met_ = true;
    failure_.Record(std::move(line));
    return true;
}

}  // namespace github

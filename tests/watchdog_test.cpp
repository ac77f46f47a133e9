// Every limit of a GET as the watchdog keeps it, phase by phase, with the clock handed in and a kernel that answers
// as each row says: no socket and no waiting. Each limit must be met at its value and not a tick before, and, asked
// as the transfer's loop asks it, no later than the documents promise.
#include "watchdog.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace github {
namespace {

using Clock = Watchdog::Clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// How late the documents say a limit is met at most (docs/facts.json's look_interval, "0.1 s").
milliseconds MostLate() {
    std::ifstream file(DOCS_DIR "/facts.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string said(boost::json::parse(text.str()).at("code").at("look_interval").as_string());
    return milliseconds(static_cast<long>(std::stod(said.substr(0, said.find(" s"))) * 1000 + 0.5));
}
const milliseconds kMostLate = MostLate();

// A kernel that answers as the test has set it up: which sockets stand, and what each has received and when. The
// local port a request goes out from is the number of its socket.
class FakeKernel final : public platform::Kernel {
public:
    struct Socket {
        bool connected = false;
        enum { Counts, Zeros, Nothing } tcpInfo = Counts;  // as the kernel gives it, all zeros, or not at all
        uint64_t received = 0;
        Clock::time_point lastByte{};
    };

    std::optional<platform::Receipt> Received(int socket) const override {
        const Socket& s = sockets.at(socket);
        if (s.tcpInfo == Socket::Nothing) return std::nullopt;
        if (s.tcpInfo == Socket::Zeros) return platform::Receipt{};
        return platform::Receipt{s.received, std::chrono::floor<milliseconds>(now - s.lastByte)};
    }
    bool IsConnected(int socket) const override { return sockets.at(socket).connected; }
    bool IsConnectionBetween(int socket, int localPort, const char*, int) const override { return socket == localPort; }

    std::map<int, Socket> sockets;
    Clock::time_point now{};
};

// What happens at a moment of a GET, to the watchdog or to what the kernel knows.
struct Event {
    milliseconds at;  // after the GET began
    std::function<void(Watchdog&, FakeKernel&, Clock::time_point)> happen;
};

Event Open(milliseconds at, int socket) {
    return {at, [=](Watchdog& w, FakeKernel& k, Clock::time_point now) {
                k.sockets[socket];
                w.SocketOpened(socket, now);
            }};
}
Event Close(milliseconds at, int socket) {
    return {at, [=](Watchdog& w, FakeKernel& k, Clock::time_point) {
                k.sockets[socket].connected = false;
                w.SocketClosing(socket);
            }};
}
Event Connect(milliseconds at, int socket) {
    return {at, [=](Watchdog&, FakeKernel& k, Clock::time_point) { k.sockets[socket].connected = true; }};
}
Event Handshake(milliseconds at) {
    return {at, [](Watchdog& w, FakeKernel&, Clock::time_point) { w.HandshakeBegins(); }};
}
Event Send(milliseconds at, int socket) {
    return {at,
            [=](Watchdog& w, FakeKernel&, Clock::time_point now) { w.RequestGoesOut("192.0.2.1", 443, socket, now); }};
}
// Bytes TCP received that make no line, frame or record yet: only the kernel knows of them.
Event Received(milliseconds at, int socket, uint64_t bytes) {
    return {at, [=](Watchdog&, FakeKernel& k, Clock::time_point now) {
                k.sockets[socket].received += bytes;
                k.sockets[socket].lastByte = now;
            }};
}
Event TCPInfo(milliseconds at, int socket, decltype(FakeKernel::Socket::tcpInfo) answers) {
    return {at, [=](Watchdog&, FakeKernel& k, Clock::time_point) { k.sockets[socket].tcpInfo = answers; }};
}
Event Head(milliseconds at, size_t bytes) {
    return {at, [=](Watchdog& w, FakeKernel&, Clock::time_point now) { w.HeadArrives(bytes, now); }};
}
Event Body(milliseconds at, size_t bytes) {
    return {at, [=](Watchdog& w, FakeKernel&, Clock::time_point now) { w.BodyArrives(bytes, now); }};
}
// A request, a redirect's, of a URL of `bytes`.
Event RequestOf(milliseconds at, size_t bytes) {
    return {at, [=](Watchdog& w, FakeKernel&, Clock::time_point now) { w.RequestStarts(now, bytes); }};
}
Event Redirect(milliseconds at) {
    return {at, [](Watchdog& w, FakeKernel&, Clock::time_point now) {
                w.AnotherRequestAllowed();
                w.RequestStarts(now, 0);
            }};
}

// A connection to the service (or to a proxy) through its handshakes, on socket 3: the request goes out at 500 ms.
std::vector<Event> Connected() { return {Open(50ms, 3), Connect(250ms, 3), Handshake(260ms), Send(500ms, 3)}; }

std::vector<Event> Then(std::vector<Event> events, std::vector<Event> more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

enum class Through : std::uint8_t { Direct, HTTPProxy, SOCKSProxy };

struct Row {
    const char* phase;
    Through through;
    std::vector<Event> events;  // in the order of their times
    milliseconds limit;         // after the GET began: met once this is past
    std::string line;
};

// The proxy a row goes through: only its kind counts to the watchdog.
Proxy ProxyThrough(Through through) {
    Proxy proxy;
    proxy.SOCKS = through == Through::SOCKSProxy;
    return proxy;
}

// A GET driven through `events`, its watchdog asked at each of them, as a socket that becomes ready wakes the
// transfer's loop, and beside them every `interval` when `interval` is given, as the loop asks while libcurl waits.
class DrivenGet {
public:
    DrivenGet(const Row& row, const Limits& limits = {})
        : proxy_(ProxyThrough(row.through)),
          watchdog_(limits, start_, row.through == Through::Direct ? nullptr : &proxy_, kernel_, failure_) {
        watchdog_.RequestStarts(start_, 0);
    }

    // Whether a limit is met when asked at `at`, after what happened up to then.
    bool MetAt(milliseconds at) { return MetAt(start_ + at); }
    bool MetAt(Clock::time_point now) {
        kernel_.now = now;
        return watchdog_.LimitMet(now);
    }

    // Replays the events; the first moment the watchdog, so asked, met a limit, if it did.
    std::optional<Clock::time_point> Replay(const std::vector<Event>& events, std::optional<milliseconds> interval,
                                            milliseconds until) {
        const Clock::time_point end = start_ + until;
        size_t next = 0;
        for (Clock::time_point asked = start_; asked < end;) {
            Clock::time_point now = next < events.size() ? std::min(start_ + events[next].at, end) : end;
            if (interval) now = std::min(now, asked + *interval);
            for (; next < events.size() && start_ + events[next].at == now; ++next) {
                kernel_.now = now;
                events[next].happen(watchdog_, kernel_, now);
            }
            if (MetAt(now)) return now;
            asked = now;
        }
        return std::nullopt;
    }

    Clock::time_point Start() const { return start_; }
    const TransferFailure& Failure() const { return failure_; }

private:
    const Clock::time_point start_ = Clock::now();
    FakeKernel kernel_;
    TransferFailure failure_;
    Proxy proxy_;
    Watchdog watchdog_;
};

std::vector<Row> TimeLimits() {
    const std::string connect = "could not connect within 30s";
    const std::string handshake = "the TLS handshake did not finish within 10s";
    const std::string silence = "the server sent nothing for 60s";
    std::vector<Event> drip;  // a body byte every 30 s, within the silence limit, for ever
    for (auto at = 30s; at < 400s; at += 30s) drip.push_back(Body(at, 1));
    return {
        {"a name look-up that never ends", Through::Direct, {}, 30s, connect},
        {"a TCP connection that never stands", Through::Direct, {Open(50ms, 3)}, 30s, connect},
        {"a second address tried while the first fails",
         Through::Direct,
         {Open(50ms, 3), Open(300ms, 4), Close(2s, 3), Connect(3s, 4)},
         13s,
         handshake},
        {"a TCP connection that stands just in time",
         Through::Direct,
         {Open(50ms, 3), Connect(29'900ms, 3)},
         39'900ms,
         handshake},
        {"a handshake that never ends",
         Through::Direct,
         {Open(50ms, 3), Connect(250ms, 3), Handshake(260ms)},
         10'250ms,
         handshake},
        {"an HTTP proxy whose tunnel never opens",
         Through::HTTPProxy,
         {Open(50ms, 3), Connect(250ms, 3)},
         10'250ms,
         handshake},
        {"an HTTPS proxy whose handshake never ends",
         Through::HTTPProxy,
         {Open(50ms, 3), Connect(250ms, 3), Handshake(260ms)},
         10'250ms,
         handshake},
        {"a SOCKS proxy that never reaches the service",
         Through::SOCKSProxy,
         {Open(50ms, 3), Connect(250ms, 3)},
         30s,
         connect},
        {"a SOCKS proxy that reaches it, then a handshake that never ends",
         Through::SOCKSProxy,
         {Open(50ms, 3), Connect(250ms, 3), Handshake(5s)},
         15s,
         handshake},
        {"silence from the request's going out",
         Through::Direct,
         {Open(50ms, 3), Connect(250ms, 3), Handshake(260ms), Send(5s, 3)},
         65s,
         silence},
        {"silence after the head began", Through::Direct, Then(Connected(), {Head(3s, 100)}), 63s, silence},
        {"silence while the kernel's count moves", Through::Direct, Then(Connected(), {Received(20s, 3, 100)}), 80s,
         silence},
        {"silence once the kernel's count stands still", Through::Direct, Then(Connected(), {Received(1s, 3, 1)}), 61s,
         silence},
        {"silence where the kernel answers with zeros", Through::Direct,
         Then(Connected(), {TCPInfo(600ms, 3, FakeKernel::Socket::Zeros)}), 60'500ms, silence},
        {"silence where the kernel does not answer", Through::Direct,
         Then(Connected(), {TCPInfo(600ms, 3, FakeKernel::Socket::Nothing)}), 60'500ms, silence},
        {"bytes on a connection the request did not go out on",
         Through::Direct,
         {Open(50ms, 3), Open(60ms, 5), Connect(250ms, 3), Connect(255ms, 5), Handshake(260ms), Send(500ms, 3),
          Received(30s, 5, 100)},
         60'500ms,
         silence},
        {"the whole search, dripped", Through::Direct, Then(Connected(), drip), 300s, "gave up after 300s in all"},
        {"a redirect connects anew, the old connection standing", Through::Direct,
         Then(Connected(), {Head(600ms, 200), Redirect(700ms)}), 30'700ms, connect},
        {"a redirect's connection through a SOCKS proxy, until the proxy has reached the service", Through::SOCKSProxy,
         Then(Connected(), {Head(600ms, 200), Redirect(700ms), Open(800ms, 4), Connect(900ms, 4)}), 30'700ms, connect},
        {"a redirect's handshake", Through::Direct,
         Then(Connected(), {Head(600ms, 200), Redirect(700ms), Open(800ms, 4), Connect(900ms, 4)}), 10'900ms,
         handshake},
        {"a connection libcurl opens again by itself", Through::Direct, Then(Connected(), {Open(1s, 4)}), 31s, connect},
        {"its handshake", Through::Direct, Then(Connected(), {Open(1s, 4), Connect(2s, 4)}), 12s, handshake},
        {"its silence", Through::Direct,
         Then(Connected(), {Open(1s, 4), Connect(2s, 4), Handshake(2'100ms), Send(3s, 4), Received(3'500ms, 3, 9)}),
         63s, silence},
    };
}

TEST(Watchdog, MeetsEachTimeLimitAtItsValueAndNotATickBefore) {
    for (const Row& row : TimeLimits()) {
        DrivenGet run(row);
        EXPECT_EQ(run.Replay(row.events, std::nullopt, row.limit), std::nullopt) << row.phase << ": met early";
        EXPECT_FALSE(run.MetAt(row.limit)) << row.phase << ": met at its value";
        EXPECT_TRUE(run.MetAt(run.Start() + row.limit + Clock::duration(1))) << row.phase << ": not met a tick after";
        EXPECT_EQ(run.Failure().Text(), row.line) << row.phase;
    }
}

TEST(Watchdog, MeetsEachTimeLimitAsLateAtMostAsTheDocumentsSay) {
    for (const Row& row : TimeLimits()) {
        DrivenGet run(row);
        std::optional<Clock::time_point> met = run.Replay(row.events, Watchdog::kLookInterval, row.limit + 10s);
        ASSERT_TRUE(met) << row.phase;
        EXPECT_GT(*met, run.Start() + row.limit) << row.phase;
        EXPECT_LE(*met, run.Start() + row.limit + kMostLate) << row.phase;
        EXPECT_EQ(run.Failure().Text(), row.line) << row.phase;
    }
}

TEST(Watchdog, MeetsEachLimitOfSizeAndCountPastItsValue) {
    Limits limits;
    const size_t head = limits.MaxHeadBytes;
    const size_t body = limits.MaxBodyBytes;
    struct SizeRow {
        const char* what;
        std::vector<Event> events;
        std::string line;  // empty: no limit met
    };
    std::vector<Event> requests;
    for (int request = 1; request < limits.MaxRequests; ++request) requests.push_back(Redirect(1ms * request));
    const SizeRow rows[] = {
        {"a head of exactly the limit", Then(Connected(), {Head(1s, head - 10), Head(1s, 10)}), ""},
        {"a head a byte larger", Then(Connected(), {Head(1s, head), Head(1s, 1)}),
         "the head of the answer is larger than 64 KiB"},
        {"a head on each side of a redirect", Then(Connected(), {Head(1s, head - 1), Redirect(2s), Head(3s, head)}),
         ""},
        {"a body of exactly the limit", Then(Connected(), {Head(1s, 100), Body(1s, body)}), ""},
        {"a body a byte larger", Then(Connected(), {Head(1s, 100), Body(1s, body - 1), Body(1s, 2)}),
         "the answer is larger than 64 MiB"},
        {"as many requests as allowed", requests, ""},
        {"one more", Then(requests, {Redirect(1s)}), "stopped after 10 redirects"},
        {"a URL of exactly the limit", {RequestOf(1ms, limits.MaxURLBytes)}, ""},
        {"a URL a byte longer", {RequestOf(1ms, limits.MaxURLBytes + 1)}, "the URL is longer than 32 KiB"},
    };
    for (const SizeRow& row : rows) {
        DrivenGet run({row.what, Through::Direct, row.events, 0ms, ""}, limits);
        run.Replay(row.events, std::nullopt, 10s);
        EXPECT_EQ(run.Failure().Happened() ? run.Failure().Text() : "", row.line) << row.what;
    }
}

TEST(Watchdog, SetsLibcurlsOwnTimeOutsTwoSecondsBehindItsOwn) {
    // docs/limits.md: "libcurl's own time-outs sit 2 s behind ours, as a back-up only".
    Limits limits;
    FakeKernel kernel;
    TransferFailure failure;
    const Clock::time_point start = Clock::now();
    Watchdog watchdog(limits, start, nullptr, kernel, failure);
    EXPECT_EQ(watchdog.BackUpConnectTimeout(), limits.Connect + limits.TLSHandshake + 2s);
    EXPECT_EQ(watchdog.BackUpTimeout(start), limits.Total + 2s);
    EXPECT_EQ(watchdog.BackUpTimeout(start + limits.Total - 500us), 2001ms);
    // A redirect handled once the whole search's time is up: never a negative time-out, which libcurl refuses
    // from 8.15, and the request does not start.
    EXPECT_EQ(watchdog.BackUpTimeout(start + limits.Total + 5s), 2s);
    EXPECT_FALSE(watchdog.RequestStarts(start + limits.Total + 5s, 0));
    EXPECT_EQ(failure.Text(), "gave up after 300s in all");
}

}  // namespace
}  // namespace github

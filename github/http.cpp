#include "http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "callback_guard.h"
#include "curl_handles.h"
#include "library_allocations.h"
#include "proxy.h"
#include "status_text.h"
#include "tls.h"
#include "url.h"
#include "version.h"

namespace github {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string HeadTooLarge(const Limits& limits) {
    return "the head of the answer is larger than " + SizeText(limits.MaxHeadBytes);
}

// A socket libcurl opened for a connection.
struct Socket {
    curl_socket_t handle;
    bool current;          // opened for the connection libcurl is making now, not kept from one before
    bool carries = false;  // the connection the request went out on, whose silence is the server's
};

// One request's state, shared with libcurl's callbacks.
struct Exchange {
    CURL* easy;
    const Limits& limits;
    const BodySink& sink;
    Clock::time_point deadline;  // of the whole GET, redirects included
    Clock::time_point started{};
    Clock::time_point connectStarted{};  // of the connection libcurl is making now, name look-up included
    Clock::time_point lastByte{};        // the latest to arrive since the request went out, or its going out
    std::optional<Clock::time_point> connectedAt{};  // when the TCP connection was first seen standing
    // The sockets libcurl has open for connections, which it hands over before connecting and takes back to
    // close, to see when one has connected (the kernel knows its peer from then on) and when data last arrived.
    // libcurl 8 reports its own connect and handshake times (CURLINFO_CONNECT_TIME_T, CURLINFO_APPCONNECT_TIME_T),
    // and the peer's address (CURLINFO_PRIMARY_IP), only once the whole chain of proxy, tunnel and TLS is ready.
    std::vector<Socket> sockets{};
    bool socketOpened = false;  // for this request: libcurl is past looking its host's name up
    bool sent = false;          // the connection was ready, its handshakes done, and the request went out
    bool atHeadStart = true;    // the next header line opens a head: its status line
    std::string statusLine{};   // the first line of the latest head
    long status = 0;            // of the final answer, as libcurl read it; 0 until that head is complete
    std::string location{};     // the Location of a redirect answer, as libcurl read it
    size_t headBytes = 0;
    size_t bodyBytes = 0;
    bool stopped = false;  // ended on purpose: an answer whose body is not wanted, or a body with all we want
    std::optional<std::string> abortReason{};
    unsigned long allocationFailures = 0;  // libcurl's and OpenSSL's, before the request
    CallbackFailure failure{};  // why a callback stopped the transfer, recorded without allocating
    TLSChecks tls{failure};

    // libcurl makes a new connection: the connect and handshake limits start over. A connection kept from before
    // (HTTP/2 keeps one after a redirect, and a refused or dead one lingers until libcurl closes it) has long
    // stood: only the sockets opened from now on tell when the new one stands.
    void StartConnection(Clock::time_point now) {
        connectStarted = now;
        connectedAt.reset();
        sent = false;
        for (Socket& socket : sockets) socket.current = socket.carries = false;
    }

    void StartRequest() {
        started = lastByte = Clock::now();
        StartConnection(started);
        socketOpened = stopped = false;
        atHeadStart = true;
        statusLine.clear();
        status = 0;
        location.clear();
        headBytes = bodyBytes = 0;
        abortReason.reset();
        allocationFailures = LibraryAllocationFailures();
    }
};

// Reads the head line by line. libcurl decides what the status is; the first line of each head is kept for its
// reason phrase, and a head ends with a blank line. Returns false to end the transfer.
bool TakeHeaderLine(Exchange& exchange, std::string_view line) {
    exchange.lastByte = Clock::now();
    exchange.headBytes += line.size();
    if (exchange.headBytes > exchange.limits.MaxHeadBytes) {
        exchange.abortReason = HeadTooLarge(exchange.limits);
        return false;
    }
    if (exchange.status != 0) return true;  // trailers, after the body
    if (exchange.atHeadStart) {
        exchange.statusLine = line;
        exchange.atHeadStart = false;
        return true;
    }
    if (line != "\r\n" && line != "\n") return true;
    exchange.atHeadStart = true;
    long code = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return true;  // an interim answer: the real one follows
    exchange.status = code;
    if (code == 200) return true;
    curl_header* location = nullptr;
    if (IsRedirect(code) && curl_easy_header(exchange.easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
        exchange.location = location->value;
    }
    exchange.stopped = true;  // the body of any answer but a 200 is not read
    return false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* userdata) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    size_t length = size * count;
    return CallFromC(exchange.failure, size_t{0},
                     [&] { return TakeHeaderLine(exchange, std::string_view(data, length)) ? length : 0; });
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    size_t length = size * count;
    return CallFromC(exchange.failure, size_t{0}, [&]() -> size_t {
        exchange.lastByte = Clock::now();
        exchange.bodyBytes += length;
        if (exchange.bodyBytes > exchange.limits.MaxBodyBytes) {
            exchange.abortReason = "the answer is larger than " + SizeText(exchange.limits.MaxBodyBytes);
            return 0;
        }
        if (length > 0 && !exchange.sink(std::string_view(data, length))) {
            exchange.stopped = true;
            return 0;
        }
        return length;
    });
}

// Whether the socket's connection runs from local port `localPort` to `peerIP`, port `peerPort`, as the kernel
// has its ends: the ends libcurl names for the connection a request goes out on.
bool Joins(curl_socket_t socket, const char* peerIP, int peerPort, int localPort) {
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

// Called once the connection is ready, before the request goes out, with the ends of that connection: the silence
// limit counts from here, not from the start, so that connecting and the handshakes take none of it, and only
// bytes that arrive on this connection break it, not those of another that libcurl keeps open beside it (the one
// that brought a redirect to another host, whose server may well go on sending).
int OnConnectionReady(void* userdata, char* peerIP, char*, int peerPort, int localPort) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    return CallFromC(exchange.failure, static_cast<int>(CURL_PREREQFUNC_ABORT), [&] {
        exchange.sent = true;
        exchange.lastByte = Clock::now();
        for (Socket& socket : exchange.sockets) socket.carries = Joins(socket.handle, peerIP, peerPort, localPort);
        return static_cast<int>(CURL_PREREQFUNC_OK);
    });
}

// A socket whose connection is under way has no peer yet.
bool IsConnected(curl_socket_t socket) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

// When data last arrived on the connection the request went out on, as TCP saw it: however little, and whatever
// libcurl has made of it so far (part of a status line, of an HTTP/2 frame, of a TLS record). The earliest time
// there is when none can tell.
Clock::time_point LatestArrival(const std::vector<Socket>& sockets, Clock::time_point now) {
    auto latest = Clock::time_point::min();
    for (const Socket& socket : sockets) {
        if (!socket.carries) continue;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(socket.handle, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) {
            latest = std::max(latest, now - milliseconds(info.tcpi_last_data_recv));
        }
    }
    return latest;
}

int OnSocketOpened(void* userdata, curl_socket_t socket, curlsocktype purpose) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    return CallFromC(exchange.failure, static_cast<int>(CURL_SOCKOPT_ERROR), [&] {
        if (purpose != CURLSOCKTYPE_IPCXN) return static_cast<int>(CURL_SOCKOPT_OK);
        // A socket opened after the request went out is libcurl trying again on a fresh connection of its own
        // accord: after a refused HTTP/2 stream, a stream a GOAWAY cut off, or a kept connection found dead.
        if (exchange.sent) exchange.StartConnection(Clock::now());
        exchange.sockets.push_back({socket, true});
        exchange.socketOpened = true;
        return static_cast<int>(CURL_SOCKOPT_OK);
    });
}

// The socket is closed whatever happens to the list.
int OnSocketClosing(void* userdata, curl_socket_t socket) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    CallFromC(exchange.failure, 0, [&] {
        std::erase_if(exchange.sockets, [&](const Socket& open) { return open.handle == socket; });
        return 0;
    });
    return close(socket);
}

// How many threads the process has, as the kernel counts them; 0 when that cannot be read. Reads into the stack
// alone, for it is asked when memory may have run out.
int ThreadsInProcess() {
    int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[4096];
    ssize_t length = read(file, text, sizeof text);
    close(file);
    if (length <= 0) return 0;
    std::string_view status(text, static_cast<size_t>(length));
    constexpr std::string_view field = "\nThreads:\t";
    size_t at = status.find(field);
    if (at == std::string_view::npos) return 0;
    int threads = 0;
    std::from_chars(status.data() + at + field.size(), status.data() + status.size(), threads);
    return threads;
}

// Whether libcurl's resolver has no thread at work. Since libcurl 8.20 a look-up waits on a pool of threads
// that keeps quiet about a thread it could not start (its stack, as large as the stack limit, is memory that
// none of libcurl's allocations asks for) and tries again until the connect limit; libcurl 8.19 and older say
// so at once, in words LibcurlCouldNotStartItsResolver knows. Asked once the connect limit is met before any
// socket was opened: with libcurl's threaded resolver (not c-ares, which needs no thread) and no thread in the
// process but the caller's, the look-up never began (for lack of memory, where NoMemoryForAThread says so). A
// caller with threads of its own hides it, and the line stays the connect limit's.
bool ResolverHasNoThread() {
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    bool threaded = (libcurl->features & CURL_VERSION_ASYNCHDNS) != 0 && libcurl->ares == nullptr;
    return threaded && ThreadsInProcess() == 1;
}

// Whether memory is what refused libcurl's resolver its thread: a stack as large as the one glibc maps for each
// thread (the stack limit's size) cannot be mapped now. A thread is refused too where the user or the cgroup may run
// no more tasks (ulimit -u, pids.max), with plenty of memory left, and the same error.
bool NoMemoryForAThread() {
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) != 0) return true;  // it fails only to allocate
    size_t size = 0;
    pthread_attr_getstacksize(&defaults, &size);
    pthread_attr_destroy(&defaults);
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return true;
    munmap(stack, size);
    return false;
}

// Which time limit, if any, the exchange has met by now.
std::optional<std::string> LimitMet(Exchange& exchange) {
    const Limits& limits = exchange.limits;
    auto now = Clock::now();
    if (now >= exchange.deadline) return "gave up after " + DurationText(limits.Total) + " in all";
    if (exchange.sent) {
        // The kernel is asked only once silence seems to have lasted the limit: a prompt answer never asks it.
        if (now - exchange.lastByte > limits.Idle) {
            exchange.lastByte = std::max(exchange.lastByte, LatestArrival(exchange.sockets, now));
        }
        if (now - exchange.lastByte > limits.Idle) return "the server sent nothing for " + DurationText(limits.Idle);
        return std::nullopt;
    }
    if (!exchange.connectedAt) {
        auto current = [](const Socket& socket) { return socket.current && IsConnected(socket.handle); };
        if (std::any_of(exchange.sockets.begin(), exchange.sockets.end(), current)) {
            exchange.connectedAt = now;
        } else if (now - exchange.connectStarted > limits.Connect) {
            if (!exchange.socketOpened && ResolverHasNoThread() && NoMemoryForAThread()) {
                exchange.failure.RecordOutOfMemory();
            }
            return "could not connect within " + DurationText(limits.Connect);
        }
    } else if (now - *exchange.connectedAt > limits.TLSHandshake) {
        return "the TLS handshake did not finish within " + DurationText(limits.TLSHandshake);
    }
    return std::nullopt;
}

// How long libcurl may wait on its sockets before the time limits are looked at again: a limit is met at most
// this late.
constexpr milliseconds kWatchInterval{100};

// Runs one transfer of the exchange's handle to its end, watching every time limit between libcurl's steps
// with a message of its own. The multi interface hands control back whatever phase the transfer is in, the
// name look-up included; libcurl's progress callback promises no such thing, and libcurl 8.2x calls it only
// once the connection is ready. Returns libcurl's outcome, or CURLE_ABORTED_BY_CALLBACK for a limit met.
CURLcode Perform(CURLM* multi, Exchange& exchange) {
    if (curl_multi_add_handle(multi, exchange.easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc == CURLM_OK && running == 0) {
            int queued = 0;
            const CURLMsg* done = curl_multi_info_read(multi, &queued);
            rc = done != nullptr && done->msg == CURLMSG_DONE ? done->data.result : CURLE_OK;
            break;
        }
        if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kWatchInterval.count()), nullptr);
        if (mc != CURLM_OK) {
            if (mc == CURLM_OUT_OF_MEMORY) {
                exchange.failure.RecordOutOfMemory();
            } else {
                exchange.abortReason = curl_multi_strerror(mc);
            }
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (!exchange.abortReason) exchange.abortReason = LimitMet(exchange);
        if (exchange.abortReason) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, exchange.easy);
    return rc;
}

std::string UserAgent() {
    return std::string("issue-report/") + kVersion + " libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
}

// Sets every option the transfers share; returns what stands in the way if one is refused.
std::optional<std::string> Configure(CURL* easy, Exchange& exchange, char* errorText) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    static const std::string userAgent = UserAgent();
    set(CURLOPT_ERRORBUFFER, errorText);
    // libcurl may not touch the caller's signals: no SIGALRM for time-outs (the threaded resolver needs none)
    // and no handler for SIGPIPE. SIGPIPE cannot reach a caller that does not ignore it all the same: libcurl
    // writes to its sockets with MSG_NOSIGNAL, OpenSSL's writes included, as a test through the probe shows.
    set(CURLOPT_NOSIGNAL, 1L);
    // A transfer stopped during the name look-up would otherwise wait for the resolver thread, which waits for
    // the resolver's own time-outs (up to minutes), whatever our limit said. Up to libcurl 8.19 the easy handle
    // owns that thread; see Fetch for later ones.
    set(CURLOPT_QUICK_EXIT, 1L);
    // Redirects are followed by hand: libcurl would also follow 300 and 305, and schemes it happens to know.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    // GitHub's API refuses requests without a User-Agent.
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (rc == CURLE_OK) rc = ConfigureTrust(easy, exchange.tls);
    // Perform enforces the limits with clear messages; these only back it up.
    const Limits& limits = exchange.limits;
    set(CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>((limits.Connect + limits.TLSHandshake + milliseconds(2000)).count()));
    // Every callback is handed the exchange.
    auto callback = [&](CURLoption function, CURLoption data, auto target) {
        set(function, target);
        set(data, &exchange);
    };
    callback(CURLOPT_HEADERFUNCTION, CURLOPT_HEADERDATA, OnHeader);
    callback(CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA, OnBody);
    callback(CURLOPT_SOCKOPTFUNCTION, CURLOPT_SOCKOPTDATA, OnSocketOpened);
    callback(CURLOPT_CLOSESOCKETFUNCTION, CURLOPT_CLOSESOCKETDATA, OnSocketClosing);
    callback(CURLOPT_PREREQFUNCTION, CURLOPT_PREREQDATA, OnConnectionReady);
    if (rc != CURLE_OK) return std::string("setting up libcurl: ") + curl_easy_strerror(rc);
    return SetProxy(easy);
}

// libcurl refuses an over-long head on its own in ways the head limit cannot always see first, as it only sees
// whole lines. A header line beyond libcurl's buffer (CURL_MAX_HTTP_HEADER: 100 KiB, its ending NUL included)
// is CURLE_TOO_LARGE since libcurl 8.6; before, the buffer's refusal to grow is CURLE_OUT_OF_MEMORY with no
// text, told apart from a real shortage only in that none of libcurl's allocations failed (Cause looks at that
// first). Over HTTP/2, a header block beyond libcurl's buffer (128 KiB) fails nghttp2's header callback, -902;
// and header lines past 300 KiB in all are "Too large response headers".
bool LibcurlRefusedTheHead(CURLcode rc, std::string_view errorText) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return true;
#else
    if (rc == CURLE_OUT_OF_MEMORY && errorText.empty()) return true;
#endif
    return errorText.starts_with("Too large response headers") ||
           errorText.find("nghttp2_session_mem_recv() returned -902") != std::string_view::npos;
}

// libcurl looks each name up on a thread of its own, whose stack (as large as the stack limit) is memory that
// none of its allocations asks for: a thread it could not start, in its words, which are its line unless
// NoMemoryForAThread finds memory was what refused it.
bool LibcurlCouldNotStartItsResolver(std::string_view errorText) {
    return errorText == "getaddrinfo() thread failed to start";
}

std::string Cause(CURLcode rc, const Exchange& exchange, const char* errorText) {
    if (exchange.failure.Happened()) return exchange.failure.Text();
    // libcurl and OpenSSL report a failed allocation in words of their own, or in none.
    if (LibraryAllocationFailures() != exchange.allocationFailures ||
        (LibcurlCouldNotStartItsResolver(errorText) && NoMemoryForAThread())) {
        return "out of memory";
    }
    if (exchange.abortReason) return *exchange.abortReason;
    if (exchange.tls.UnnamedCertificate) {
        return "SSL certificate problem: the certificate names no host in a subjectAltName (a CN alone is not "
               "accepted)";
    }
    if (exchange.sent && exchange.status == 0 && LibcurlRefusedTheHead(rc, errorText)) {
        return HeadTooLarge(exchange.limits);
    }
    if (*errorText != '\0') return errorText;
    return curl_easy_strerror(rc);
}

Response Fetch(const std::string& url, const Limits& limits, const BodySink& sink) {
    CURLcode globalInit = InitLibcurl();
    Response response;
    response.URL = url;
    if (globalInit != CURLE_OK) {
        response.Cause = std::string("setting up libcurl: ") + curl_easy_strerror(globalInit);
        return response;
    }
    // The exchange outlives the handles: closing the connections, which the multi handle keeps between
    // redirects, calls back into it.
    Exchange exchange{nullptr, limits, sink, Clock::now() + limits.Total};
    char errorText[CURL_ERROR_SIZE] = "";
    MultiHandle multi(curl_multi_init());
    EasyHandle easy(curl_easy_init());
    if (!multi || !easy) {
        response.Cause = "out of memory";  // libcurl's global set-up is done: a handle fails only to allocate
        return response;
    }
#if LIBCURL_VERSION_NUM >= 0x081400
    // From libcurl 8.20 the resolver's threads belong to the multi handle, which would wait for them as it is
    // taken apart; the easy handle's CURLOPT_QUICK_EXIT reaches only a multi handle curl_easy_perform makes. An
    // older libcurl than these headers refuses the option, and its easy handle's own does the work.
    curl_multi_setopt(multi.get(), CURLMOPT_QUICK_EXIT, 1L);
#endif
    exchange.easy = easy.get();
    if (auto problem = Configure(easy.get(), exchange, errorText)) {
        response.Cause = problem;
        return response;
    }

    for (int request = 1;; ++request) {
        exchange.StartRequest();
        errorText[0] = '\0';
        auto left = std::chrono::duration_cast<milliseconds>(exchange.deadline - exchange.started);
        CURLcode rc = curl_easy_setopt(easy.get(), CURLOPT_URL, response.URL.c_str());
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()) + 2000);
        }
        if (rc == CURLE_OK) rc = Perform(multi.get(), exchange);
        if (exchange.status == 0) {
            response.Cause = rc == CURLE_OK ? "the server sent no answer" : Cause(rc, exchange, errorText);
            return response;
        }
        if (IsRedirect(exchange.status) && !exchange.location.empty()) {
            if (request == limits.MaxRequests) {
                response.Cause = "stopped after " + std::to_string(limits.MaxRequests) + " redirects";
                return response;
            }
            std::string why;
            auto next = ResolveRedirect(response.URL, exchange.location, why);
            if (!next) {
                response.Cause = why;
                return response;
            }
            response.URL = *next;
            continue;
        }
        response.Status = exchange.status;
        response.StatusText = StatusText(exchange.status, exchange.statusLine);
        if (response.Status == 200 && rc != CURLE_OK && !exchange.stopped) {
            response.BodyFailure =
                Cause(rc, exchange, errorText) + ", " + std::to_string(exchange.bodyBytes) + " bytes into the body";
        }
        return response;
    }
}

}  // namespace

Response Get(const std::string& url, const Limits& limits, const BodySink& sink) {
    Response response;
    try {
        response = Fetch(url, limits, sink);
        response.URL = WithoutPassword(response.URL);
    } catch (const std::bad_alloc&) {
        response = Response{};
        response.URL = url;
        response.Cause = "out of memory";
    }
    return response;
}

}  // namespace github

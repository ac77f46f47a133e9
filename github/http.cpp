#include "http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <variant>

#include "callback_guard.h"
#include "curl_handles.h"
#include "libcurl_facts.h"
#include "library_allocations.h"
#include "platform.h"
#include "proxy.h"
#include "status_text.h"
#include "tls.h"
#include "url.h"
#include "version.h"
#include "watchdog.h"

namespace github {
namespace {

using Clock = Watchdog::Clock;

bool IsRedirect(long code) {
    return std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(), code) != kRedirectStatuses.end();
}

// The head of the latest answer, as libcurl hands it over line by line.
struct Head {
    bool atStart = true;     // the next line opens a head: its status line
    std::string statusLine;  // the first line of the latest head, for its reason phrase
    long status = 0;         // of the final answer, as libcurl read it; 0 until that head is complete
    std::string location;    // the Location of a redirect answer, as libcurl read it
};

// One GET's state, shared with libcurl's callbacks.
struct Exchange {
    Exchange(const Limits& limits, const Proxy* proxy, const BodySink& sink)
        : sink(sink), watchdog(limits, Clock::now(), proxy, platform::Linux(), failure) {}

    CURL* easy = nullptr;
    const BodySink& sink;
    TransferFailure failure;  // why the transfer stopped, as the code that stopped it words it
    Watchdog watchdog;
    Head head{};
    bool stopped = false;  // ended on purpose: an answer whose body is not wanted, or a body with all we want
    TLSChecks tls{failure, [this] { watchdog.HandshakeBegins(); }};

    // False, with the line recorded, where the request may not go out: its URL too long, or no more time left.
    bool StartRequest(const std::string& url) {
        head = {};
        stopped = false;
        tls.failuresAsCertificatesChecked.reset();
        return watchdog.RequestStarts(Clock::now(), url.size());
    }
};

// Reads the head line by line. libcurl decides what the status is; the first line of each head is kept for its
// reason phrase, and a head ends with a blank line. Returns false to end the transfer.
bool TakeHeaderLine(Exchange& exchange, std::string_view line) {
    if (!exchange.watchdog.HeadArrives(line.size(), Clock::now())) return false;
    Head& head = exchange.head;
    if (head.status != 0) return true;  // trailers, after the body
    if (head.atStart) {
        head.statusLine = line;
        head.atStart = false;
        return true;
    }
    if (line != "\r\n" && line != "\n") return true;
    head.atStart = true;
    long code = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return true;  // an interim answer: the real one follows
    curl_header* location = nullptr;
    if (IsRedirect(code) && curl_easy_header(exchange.easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
        head.location = location->value;
    }
    head.status = code;
    if (code == 200) return true;
    exchange.stopped = true;  // the body of any answer but a 200 is not read
    return false;
}

// libcurl's callbacks, each behind the wall of CallFromC.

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
        if (!exchange.watchdog.BodyArrives(length, Clock::now())) return 0;
        if (length > 0 && !exchange.sink(std::string_view(data, length))) {
            exchange.stopped = true;
            return 0;
        }
        return length;
    });
}

// Called once the connection is ready, before the request goes out, with the ends of that connection. No request
// goes out on a connection where an allocation of libcurl's or OpenSSL's failed once its certificates were being
// checked: libcurl carries on from some of them with less checked (TLSChecks).
int OnConnectionReady(void* userdata, char* peerIP, char*, int peerPort, int localPort) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    return CallFromC(exchange.failure, static_cast<int>(CURL_PREREQFUNC_ABORT), [&] {
        const std::optional<unsigned long>& before = exchange.tls.failuresAsCertificatesChecked;
        if (before && LibraryAllocationFailures() != *before) {
            exchange.failure.RecordOutOfMemory();
            return static_cast<int>(CURL_PREREQFUNC_ABORT);
        }
        exchange.watchdog.RequestGoesOut(peerIP, peerPort, localPort, Clock::now());
        return static_cast<int>(CURL_PREREQFUNC_OK);
    });
}

int OnSocketOpened(void* userdata, curl_socket_t socket, curlsocktype purpose) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    return CallFromC(exchange.failure, static_cast<int>(CURL_SOCKOPT_ERROR), [&] {
        if (purpose == CURLSOCKTYPE_IPCXN) exchange.watchdog.SocketOpened(socket, Clock::now());
        return static_cast<int>(CURL_SOCKOPT_OK);
    });
}

// The socket is closed whatever happens to the watchdog's list.
int OnSocketClosing(void* userdata, curl_socket_t socket) noexcept {
    auto& exchange = *static_cast<Exchange*>(userdata);
    CallFromC(exchange.failure, 0, [&] {
        exchange.watchdog.SocketClosing(socket);
        return 0;
    });
    return close(socket);
}

// Runs one transfer of the exchange's handle to its end, asking the watchdog between libcurl's steps. The multi
// interface hands control back whatever phase the transfer is in, the name look-up included, which libcurl's
// progress callback does not promise. Returns libcurl's outcome, or CURLE_ABORTED_BY_CALLBACK for a limit met or
// a failure of the multi interface, recorded as the exchange's failure.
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
        if (mc == CURLM_OK) {
            mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(Watchdog::kLookInterval.count()), nullptr);
        }
        if (mc != CURLM_OK) {
            if (mc == CURLM_OUT_OF_MEMORY) {
                exchange.failure.RecordOutOfMemory();
            } else {
                exchange.failure.Record(curl_multi_strerror(mc));
            }
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (exchange.watchdog.LimitMet(Clock::now())) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, exchange.easy);
    return rc;
}

std::string UserAgent() { return std::string("issue-report/") + kVersion + " libcurl/" + libcurl::Running().version; }

// Sets every option the transfers share; returns what stands in the way if one is refused.
std::optional<std::string> Configure(CURL* easy, Exchange& exchange, const Proxy* proxy, char* errorText) {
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
    // A transfer stopped during the name look-up does not wait for the resolver's thread, which waits out the
    // resolver's own time-outs (minutes), whatever the connect limit said; see also libcurl::ResolverQuickExit.
    set(CURLOPT_QUICK_EXIT, 1L);
    // Redirects are followed by hand: libcurl would also follow 300 and 305, and schemes it happens to know.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    // GitHub's API refuses requests without a User-Agent.
    set(CURLOPT_USERAGENT, userAgent.c_str());
    // One search resumes no TLS session: libcurl 7.88's session cache, when it cannot copy a name as it stores a
    // session, frees one still in use ("free(): double free detected in tcache 2", SIGABRT).
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (rc == CURLE_OK) rc = ConfigureTrust(easy, exchange.tls);
    // The watchdog enforces the limits with clear messages; this only backs it up.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.watchdog.BackUpConnectTimeout().count()));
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
    if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (rc != CURLE_OK) return std::string("setting up libcurl: ") + curl_easy_strerror(rc);
    UseProxy(easy, proxy);
    return std::nullopt;
}

// What went wrong: memory, once an allocation of libcurl's or OpenSSL's has failed; else the failure the code that
// found it recorded, or else what libcurl can tell after the fact.
std::string DescribeFailure(CURLcode rc, const Exchange& exchange, const char* errorText) {
    // libcurl and OpenSSL report a failed allocation in words of their own, or in none, and once one has failed,
    // what they and the client's own checks find after it may be a consequence of it: a subjectAltName OpenSSL could
    // not copy names no host, and OpenSSL 3.0, refused a buffer, waits until a limit is met.
    if (LibraryAllocationFailures() != 0) return "out of memory";
    if (exchange.failure.Happened()) return exchange.failure.Text();
    if (exchange.watchdog.RequestIsOut() && exchange.head.status == 0 && libcurl::RefusedTheHead(rc, errorText)) {
        return exchange.watchdog.HeadTooLarge();
    }
    if (*errorText != '\0') return errorText;
    return curl_easy_strerror(rc);
}

Response GetFollowingRedirects(const std::string& url, const Limits& limits, const BodySink& sink) {
    Response response;
    response.URL = url;
    if (CURLcode globalInit = InitLibcurl(); globalInit != CURLE_OK) {
        if (globalInit == CURLE_OUT_OF_MEMORY || LibraryAllocationFailures() != 0) throw std::bad_alloc();
        response.Cause = std::string("setting up libcurl: ") + curl_easy_strerror(globalInit);
        return response;
    }
    // The subjectAltName rule is OpenSSL's to check: a libcurl swapped for one built on another TLS library, under
    // a binary built for OpenSSL, makes no connection.
    if (!libcurl::TLSIsOpenSSL()) {
        response.Cause = "libcurl speaks TLS through " +
                         std::string(libcurl::TLSLibrary().empty() ? "no library" : libcurl::TLSLibrary()) +
                         ", and issue-report needs OpenSSL";
        return response;
    }
    auto proxy = ProxyFromEnvironment();
    if (auto* refused = std::get_if<ProxyRefused>(&proxy)) {
        response.Cause = refused->Why;
        return response;
    }
    const Proxy* through = std::get_if<Proxy>(&proxy);
    // The exchange outlives the handles: closing the connections, which the multi handle keeps between
    // redirects, calls back into it.
    Exchange exchange(limits, through, sink);
    char errorText[CURL_ERROR_SIZE] = "";
    MultiHandle multi(curl_multi_init());
    EasyHandle easy(curl_easy_init());
    if (!multi || !easy) throw std::bad_alloc();  // libcurl's global set-up is done: a handle fails only to allocate
    if (auto option = libcurl::ResolverQuickExit()) curl_multi_setopt(multi.get(), *option, 1L);
    exchange.easy = easy.get();
    if (auto problem = Configure(easy.get(), exchange, through, errorText)) {
        response.Cause = problem;
        return response;
    }
    for (;;) {
        errorText[0] = '\0';
        CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
        if (exchange.StartRequest(response.URL)) {
            rc = curl_easy_setopt(easy.get(), CURLOPT_URL, response.URL.c_str());
            if (rc == CURLE_OK) {
                rc = curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS,
                                      static_cast<long>(exchange.watchdog.BackUpTimeout(Clock::now()).count()));
            }
            if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
            if (rc == CURLE_OK) rc = Perform(multi.get(), exchange);
        }
        const Head& head = exchange.head;
        // A failure recorded counts whatever status libcurl had read by then; only a 200's is the body's to tell.
        if (head.status == 0 || (exchange.failure.Happened() && head.status != 200)) {
            response.Cause = rc == CURLE_OK && !exchange.failure.Happened() ? "the server sent no answer"
                                                                            : DescribeFailure(rc, exchange, errorText);
            return response;
        }
        if (IsRedirect(head.status) && !head.location.empty()) {
            if (!exchange.watchdog.AnotherRequestAllowed()) {
                response.Cause = exchange.failure.Text();
                return response;
            }
            std::string why;
            auto next = ResolveRedirect(response.URL, head.location, why);
            if (!next) {
                response.Cause = why;
                return response;
            }
            response.URL = *next;
            continue;
        }
        response.Status = head.status;
        response.StatusText = StatusText(head.status, head.statusLine);
        if (response.Status == 200 && rc != CURLE_OK && !exchange.stopped) {
            response.BodyFailure = DescribeFailure(rc, exchange, errorText) + ", " +
                                   std::to_string(exchange.watchdog.BodyBytes()) + " bytes into the body";
        }
        return response;
    }
}

}  // namespace

Response Get(const std::string& url, const Limits& limits, const BodySink& sink) {
    Response response;
    try {
        response = GetFollowingRedirects(url, limits, sink);
        response.URL = WithoutPassword(response.URL);
    } catch (const std::bad_alloc&) {
        response = Response{};
        response.URL = url;
        response.Cause = "out of memory";
    }
    return response;
}

}  // namespace github

#include "http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "status_text.h"
#include "version.h"

namespace github {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// One part of a parsed URL, or null when the URL has none.
CurlText URLPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

struct Variable {
    const char* name;
    const char* value;
};

// The upper-case variable, else the lower-case one; an empty value counts as unset.
std::optional<Variable> Environment(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return Variable{name, value};
    }
    return std::nullopt;
}

bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string HeadTooLarge(const Limits& limits) {
    return "the head of the answer is larger than " + SizeText(limits.MaxHeadBytes);
}

// One request's state, shared with libcurl's callbacks.
struct Exchange {
    CURL* easy;
    const Limits& limits;
    const BodySink& sink;
    Clock::time_point deadline;  // of the whole GET, redirects included
    Clock::time_point started{};
    Clock::time_point lastByte{};                    // since the request went out
    curl_off_t received = 0;                         // body bytes as libcurl counts them, to notice that some arrived
    std::optional<Clock::time_point> connectedAt{};  // when the TCP connection was first seen standing
    // The sockets libcurl has open, to see when one has connected: libcurl's own connect time is set only once
    // the TLS handshake is done as well, and libcurl 8 tells the peer's address only then too.
    std::vector<curl_socket_t> sockets{};
    bool sent = false;                               // the connection was ready and the request went out
    bool atHeadStart = true;                         // the next header line opens a head: its status line
    std::string statusLine{};                        // the first line of the latest head
    long status = 0;              // of the final answer, as libcurl read it; 0 until that head is complete
    std::string location{};       // the Location of a redirect answer, as libcurl read it
    size_t headBytes = 0;
    size_t bodyBytes = 0;
    bool stopped = false;  // ended on purpose: an answer whose body is not wanted, or a body with all we want
    std::optional<std::string> abortReason{};
    bool outOfMemory = false;         // kept apart from abortReason, whose text would need memory too
    bool unnamedCertificate = false;  // a certificate was refused for naming no host in a subjectAltName

    void StartRequest() {
        started = lastByte = Clock::now();
        received = 0;
        connectedAt.reset();
        sent = stopped = false;
        atHeadStart = true;
        statusLine.clear();
        status = 0;
        location.clear();
        headBytes = bodyBytes = 0;
        abortReason.reset();
    }
};

// libcurl is C: nothing may be thrown through it. A callback that fails to allocate ends the transfer instead,
// with `failed` as its answer to libcurl.
template <typename Result, typename Body>
Result Guarded(Exchange& exchange, Result failed, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        exchange.outOfMemory = true;  // the only thing the bodies below can throw is std::bad_alloc
        return failed;
    }
}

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

size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    size_t length = size * count;
    return Guarded(exchange, size_t{0},
                   [&] { return TakeHeaderLine(exchange, std::string_view(data, length)) ? length : 0; });
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    size_t length = size * count;
    return Guarded(exchange, size_t{0}, [&]() -> size_t {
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

int OnConnectionReady(void* userdata, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    exchange.sent = true;
    exchange.lastByte = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// A socket whose connection is under way has no peer yet.
bool IsConnected(curl_socket_t socket) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

int OnSocketOpened(void* userdata, curl_socket_t socket, curlsocktype purpose) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    return Guarded(exchange, static_cast<int>(CURL_SOCKOPT_ERROR), [&] {
        if (purpose == CURLSOCKTYPE_IPCXN) exchange.sockets.push_back(socket);
        return static_cast<int>(CURL_SOCKOPT_OK);
    });
}

int OnSocketClosing(void* userdata, curl_socket_t socket) {
    auto& sockets = static_cast<Exchange*>(userdata)->sockets;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
    return close(socket);
}

// Which time limit, if any, the exchange has met by now.
std::optional<std::string> LimitMet(Exchange& exchange) {
    const Limits& limits = exchange.limits;
    auto now = Clock::now();
    if (now >= exchange.deadline) return "gave up after " + DurationText(limits.Total) + " in all";
    if (exchange.sent) {
        if (now - exchange.lastByte > limits.Idle) return "the server sent nothing for " + DurationText(limits.Idle);
        return std::nullopt;
    }
    if (!exchange.connectedAt) {
        if (std::any_of(exchange.sockets.begin(), exchange.sockets.end(), IsConnected)) {
            exchange.connectedAt = now;
        } else if (now - exchange.started > limits.Connect) {
            return "could not connect within " + DurationText(limits.Connect);
        }
    } else if (now - *exchange.connectedAt > limits.TLSHandshake) {
        return "the TLS handshake did not finish within " + DurationText(limits.TLSHandshake);
    }
    return std::nullopt;
}

// libcurl calls this about once a second whatever happens, the name look-up included, so every time limit is
// watched here, each with a message of its own.
int OnProgress(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    return Guarded(exchange, 1, [&] {
        if (received != exchange.received) {
            exchange.received = received;
            exchange.lastByte = Clock::now();
        }
        if (!exchange.abortReason) exchange.abortReason = LimitMet(exchange);
        return exchange.abortReason ? 1 : 0;
    });
}

// The exchange a TLS connection belongs to, for the certificate check below.
int ExchangeIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool NamesAHost(X509* certificate) {
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    bool named = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        int type = sk_GENERAL_NAME_value(names, i)->type;
        named = named || type == GEN_DNS || type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    return named;
}

// libcurl falls back to the subject's CN when a certificate names no host in a subjectAltName; RFC 9525 and
// today's browsers do not, and neither does this client, for the server and for an HTTPS proxy alike.
int RequireSubjectAltName(int preverified, X509_STORE_CTX* store) {
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    if (NamesAHost(X509_STORE_CTX_get_current_cert(store))) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr) {
        auto* exchange = static_cast<Exchange*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ExchangeIndex()));
        if (exchange != nullptr) exchange->unnamedCertificate = true;
    }
    return 0;
}

CURLcode OnTLSContext(CURL*, void* context, void* userdata) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, ExchangeIndex(), userdata);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), RequireSubjectAltName);
    return CURLE_OK;
}

// The TLS context callback hands over an OpenSSL SSL_CTX only when libcurl was built with OpenSSL.
bool TLSIsOpenSSL() {
    const char* backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return backend != nullptr && std::string_view(backend).starts_with("OpenSSL/");
}

std::string UserAgent() {
    return std::string("issue-report/") + kVersion + " libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
}

// Sets the proxy from HTTPS_PROXY (else https_proxy) and NO_PROXY (else no_proxy). Credentials in the proxy's
// URL are handed over apart from it: libcurl quotes a proxy URL it cannot use in its messages, and no message
// may show a password. Returns what is wrong with the variable, if anything.
std::optional<std::string> SetProxy(CURL* easy) {
    // Empty texts stop libcurl from reading other variables such as ALL_PROXY on its own.
    auto noProxy = Environment("NO_PROXY", "no_proxy");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy ? noProxy->value : "");
    auto proxy = Environment("HTTPS_PROXY", "https_proxy");
    if (!proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return std::nullopt;
    }
    URLHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    // Read as libcurl reads a proxy: a scheme it does not know is its to refuse, and none means http.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, proxy->value, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    if (rc != CURLUE_OK) return std::string(proxy->name) + " is not a valid URL: " + curl_url_strerror(rc);
    CurlText user = URLPart(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    CurlText password = URLPart(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    CurlText bare = URLPart(url.get(), CURLUPART_URL);
    if (!bare) throw std::bad_alloc();
    CURLcode set = curl_easy_setopt(easy, CURLOPT_PROXY, bare.get());
    if (set == CURLE_OK && user) set = curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.get());
    if (set == CURLE_OK && password) set = curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.get());
    if (set != CURLE_OK) return std::string("setting up libcurl: ") + curl_easy_strerror(set);
    return std::nullopt;
}

// Sets every option the transfers share; returns what stands in the way if one is refused.
std::optional<std::string> Configure(CURL* easy, Exchange& exchange, char* errorText) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    static const std::string userAgent = UserAgent();
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_NOSIGNAL, 1L);
    // A transfer stopped during the name look-up would otherwise wait for the resolver thread, which waits for
    // the resolver's own time-outs (up to minutes), whatever our limit said.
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
    // As in OpenSSL's own tools, each replaces its own default, the bundle or the directory, and the other
    // default stays; an HTTPS proxy is checked against the same roots as the server. Tests use them to trust a
    // test CA.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        set(CURLOPT_CAINFO, file);
        set(CURLOPT_PROXY_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        set(CURLOPT_CAPATH, dir);
        set(CURLOPT_PROXY_CAPATH, dir);
    }
    if (TLSIsOpenSSL()) {
        set(CURLOPT_SSL_CTX_FUNCTION, OnTLSContext);
        set(CURLOPT_SSL_CTX_DATA, &exchange);
    }
    // The progress callback enforces the limits with clear messages; these only back it up.
    const Limits& limits = exchange.limits;
    set(CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>((limits.Connect + limits.TLSHandshake + milliseconds(2000)).count()));
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, &exchange);
    set(CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
    set(CURLOPT_SOCKOPTDATA, &exchange);
    set(CURLOPT_CLOSESOCKETFUNCTION, OnSocketClosing);
    set(CURLOPT_CLOSESOCKETDATA, &exchange);
    set(CURLOPT_PREREQFUNCTION, OnConnectionReady);
    set(CURLOPT_PREREQDATA, &exchange);
    set(CURLOPT_XFERINFOFUNCTION, OnProgress);
    set(CURLOPT_XFERINFODATA, &exchange);
    set(CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) return std::string("setting up libcurl: ") + curl_easy_strerror(rc);
    return SetProxy(easy);
}

// libcurl refuses an over-long head on its own in two ways the head limit cannot always see first, as it
// only sees whole lines: a header line beyond its buffer (reported as running out of memory before libcurl
// 8.6, as too large since) and, over HTTP/2, a header block beyond its buffer.
bool LibcurlRefusedTheHead(CURLcode rc, std::string_view errorText) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return true;
#endif
    return rc == CURLE_OUT_OF_MEMORY || errorText.starts_with("Too large response headers") ||
           errorText.find("nghttp2_session_mem_recv() returned -902") != std::string_view::npos;
}

std::string Cause(CURLcode rc, const Exchange& exchange, const char* errorText) {
    if (exchange.outOfMemory) return "out of memory";
    if (exchange.abortReason) return *exchange.abortReason;
    if (exchange.unnamedCertificate) {
        return "SSL certificate problem: the certificate names no host in a subjectAltName (a CN alone is not "
               "accepted)";
    }
    if (exchange.sent && exchange.status == 0 && LibcurlRefusedTheHead(rc, errorText)) {
        return HeadTooLarge(exchange.limits);
    }
    if (*errorText != '\0') return errorText;
    return curl_easy_strerror(rc);
}

// Resolves a Location against the URL that answered with it; refuses anything but http and https.
std::optional<std::string> Resolve(const std::string& base, const std::string& location, std::string& why) {
    URLHandle url(curl_url());
    CURLUcode rc = url ? curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
    if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
    CurlText scheme = rc == CURLUE_OK ? URLPart(url.get(), CURLUPART_SCHEME) : nullptr;
    CurlText resolved = rc == CURLUE_OK ? URLPart(url.get(), CURLUPART_URL) : nullptr;
    if (rc != CURLUE_OK || !scheme || !resolved) {
        why = std::string("redirected to an unusable location: ") +
              curl_url_strerror(rc != CURLUE_OK ? rc : CURLUE_OUT_OF_MEMORY);
        return std::nullopt;
    }
    std::string_view schemeName = scheme.get();
    if (schemeName != "http" && schemeName != "https") {
        why = "refused a redirect to " + std::string(schemeName) + ": only http and https are followed";
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// The URL as messages show it: a password that a redirect put into it reads xxxxx.
std::string Shown(const std::string& address) {
    URLHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        !URLPart(url.get(), CURLUPART_PASSWORD) || curl_url_set(url.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) {
        return address;
    }
    CurlText shown = URLPart(url.get(), CURLUPART_URL);
    return shown ? std::string(shown.get()) : address;
}

Response Fetch(const std::string& url, const Limits& limits, const BodySink& sink) {
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    Response response;
    response.URL = url;
    if (globalInit != CURLE_OK) {
        response.Cause = std::string("setting up libcurl: ") + curl_easy_strerror(globalInit);
        return response;
    }
    // The exchange outlives the handle: closing the handle's connections calls back into it.
    Exchange exchange{nullptr, limits, sink, Clock::now() + limits.Total};
    char errorText[CURL_ERROR_SIZE] = "";
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        response.Cause = "setting up libcurl failed";
        return response;
    }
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
        if (rc == CURLE_OK) rc = curl_easy_perform(easy.get());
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
            auto next = Resolve(response.URL, exchange.location, why);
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
        response.URL = Shown(response.URL);
    } catch (const std::bad_alloc&) {
        response = Response{};
        response.URL = url;
        response.Cause = "out of memory";
    }
    return response;
}

}  // namespace github

#include "http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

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

std::string Duration(milliseconds d) {
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s" : std::to_string(d.count()) + "ms";
}

std::string Size(size_t bytes) {
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

// The upper-case variable, else the lower-case one; an empty value counts as unset.
const char* Environment(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

bool IsRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool HeaderNameIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

std::string_view HeaderValue(std::string_view line) {
    line.remove_prefix(line.find(':') + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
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
    bool sent = false;                               // the connection was ready and the request went out
    std::optional<StatusLine> status{};
    bool headDone = false;
    std::string location{};
    size_t headBytes = 0;
    size_t bodyBytes = 0;
    bool stopped = false;  // ended on purpose: an answer whose body is not wanted, or a body with all we want
    std::optional<std::string> abortReason{};

    void StartRequest() {
        started = lastByte = Clock::now();
        received = 0;
        connectedAt.reset();
        sent = headDone = stopped = false;
        status.reset();
        location.clear();
        headBytes = bodyBytes = 0;
        abortReason.reset();
    }
};

size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    std::string_view line(data, size * count);
    exchange.lastByte = Clock::now();
    exchange.headBytes += line.size();
    if (exchange.headBytes > exchange.limits.MaxHeadBytes) {
        exchange.abortReason = "the head of the answer is larger than " + Size(exchange.limits.MaxHeadBytes);
        return 0;
    }
    if (auto status = ParseStatusLine(line)) {
        exchange.status = std::move(status);
        exchange.location.clear();
    } else if (line == "\r\n" || line == "\n") {
        // Interim 1xx answers are followed by the real one; a blank line after the head ends trailers.
        if (!exchange.status || exchange.status->Code < 200 || exchange.headDone) return line.size();
        exchange.headDone = true;
        if (exchange.status->Code != 200) {
            exchange.stopped = true;
            return 0;
        }
    } else if (!exchange.headDone && HeaderNameIs(line, "location")) {
        exchange.location = HeaderValue(line);
    }
    return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    size_t length = size * count;
    exchange.lastByte = Clock::now();
    exchange.bodyBytes += length;
    if (exchange.bodyBytes > exchange.limits.MaxBodyBytes) {
        exchange.abortReason = "the answer is larger than " + Size(exchange.limits.MaxBodyBytes);
        return 0;
    }
    if (length > 0 && !exchange.sink(std::string_view(data, length))) {
        exchange.stopped = true;
        return 0;
    }
    return length;
}

int OnConnectionReady(void* userdata, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    exchange.sent = true;
    exchange.lastByte = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this about once a second whatever happens, so every time limit is watched here, each with
// a message of its own.
int OnProgress(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    const Limits& limits = exchange.limits;
    auto now = Clock::now();
    if (received != exchange.received) {
        exchange.received = received;
        exchange.lastByte = now;
    }
    if (now >= exchange.deadline) {
        exchange.abortReason = "gave up after " + Duration(limits.Total) + " in all";
    } else if (exchange.sent) {
        if (now - exchange.lastByte > limits.Idle) {
            exchange.abortReason = "the server sent nothing for " + Duration(limits.Idle);
        }
    } else {
        // libcurl's own connect time waits for the TLS handshake too; the peer's address is known as soon as
        // the TCP connection stands.
        char* peer = nullptr;
        curl_easy_getinfo(exchange.easy, CURLINFO_PRIMARY_IP, &peer);
        if (peer == nullptr || *peer == '\0') {
            if (now - exchange.started > limits.Connect) {
                exchange.abortReason = "could not connect within " + Duration(limits.Connect);
            }
        } else if (!exchange.connectedAt) {
            exchange.connectedAt = now;
        } else if (now - *exchange.connectedAt > limits.TLSHandshake) {
            exchange.abortReason = "the TLS handshake did not finish within " + Duration(limits.TLSHandshake);
        }
    }
    return exchange.abortReason ? 1 : 0;
}

std::string UserAgent() {
    return std::string("issue-report/") + kVersion + " libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
}

// Sets every option the transfers share; returns libcurl's complaint if one is refused.
std::optional<std::string> Configure(CURL* easy, Exchange& exchange, char* errorText) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    static const std::string userAgent = UserAgent();
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by hand: libcurl would also follow 300 and 305, and schemes it happens to know.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    // GitHub's API refuses requests without a User-Agent.
    set(CURLOPT_USERAGENT, userAgent.c_str());
    // Only HTTPS_PROXY (else https_proxy) and NO_PROXY (else no_proxy) count: an empty text stops libcurl from
    // reading other variables such as ALL_PROXY on its own.
    const char* proxy = Environment("HTTPS_PROXY", "https_proxy");
    const char* noProxy = Environment("NO_PROXY", "no_proxy");
    set(CURLOPT_PROXY, proxy != nullptr ? proxy : "");
    set(CURLOPT_NOPROXY, noProxy != nullptr ? noProxy : "");
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // As OpenSSL's own tools do, these replace the system's trusted roots; tests use them to trust a test CA.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') set(CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') set(CURLOPT_CAPATH, dir);
    // The progress callback enforces the limits with clear messages; these only back it up.
    const Limits& limits = exchange.limits;
    set(CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>((limits.Connect + limits.TLSHandshake + milliseconds(2000)).count()));
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, &exchange);
    set(CURLOPT_PREREQFUNCTION, OnConnectionReady);
    set(CURLOPT_PREREQDATA, &exchange);
    set(CURLOPT_XFERINFOFUNCTION, OnProgress);
    set(CURLOPT_XFERINFODATA, &exchange);
    set(CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) return std::string("setting up libcurl: ") + curl_easy_strerror(rc);
    return std::nullopt;
}

std::string Cause(CURLcode rc, const Exchange& exchange, const char* errorText) {
    if (exchange.abortReason) return *exchange.abortReason;
    if (*errorText != '\0') return errorText;
    return curl_easy_strerror(rc);
}

// Resolves a Location against the URL that answered with it; refuses anything but http and https.
std::optional<std::string> Resolve(const std::string& base, const std::string& location, std::string& why) {
    URLHandle url(curl_url());
    CURLUcode rc = url ? curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
    if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
    char* scheme = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    CurlText schemeText(scheme);
    char* resolved = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &resolved, 0);
    CurlText resolvedText(resolved);
    if (rc != CURLUE_OK) {
        why = std::string("redirected to an unusable location: ") + curl_url_strerror(rc);
        return std::nullopt;
    }
    std::string_view schemeName = scheme;
    if (schemeName != "http" && schemeName != "https") {
        why = "refused a redirect to " + std::string(schemeName) + ": only http and https are followed";
        return std::nullopt;
    }
    return std::string(resolved);
}

}  // namespace

Response Get(const std::string& url, const Limits& limits, const BodySink& sink) {
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    Response response;
    response.URL = url;
    if (globalInit != CURLE_OK) {
        response.Cause = std::string("setting up libcurl: ") + curl_easy_strerror(globalInit);
        return response;
    }
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        response.Cause = "setting up libcurl failed";
        return response;
    }
    char errorText[CURL_ERROR_SIZE] = "";
    Exchange exchange{easy.get(), limits, sink, Clock::now() + limits.Total};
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
        if (!exchange.headDone) {
            response.Cause = rc == CURLE_OK ? "the server sent no answer" : Cause(rc, exchange, errorText);
            return response;
        }
        if (IsRedirect(exchange.status->Code) && !exchange.location.empty()) {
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
        response.Status = exchange.status->Code;
        response.StatusText = exchange.status->Text;
        if (response.Status == 200 && rc != CURLE_OK && !exchange.stopped) {
            response.BodyFailure =
                Cause(rc, exchange, errorText) + ", " + std::to_string(exchange.bodyBytes) + " bytes into the body";
        }
        return response;
    }
}

}  // namespace github

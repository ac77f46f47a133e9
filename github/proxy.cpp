#include "proxy.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "curl_handles.h"
#include "environment.h"
#include "libcurl_facts.h"
#include "library_allocations.h"

namespace github {
namespace {

struct Variable {
    const char* name;
    const char* value;
};

// The upper-case variable, else the lower-case one.
std::optional<Variable> Environment(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* value = EnvironmentValue(name)) return Variable{name, value};
    }
    return std::nullopt;
}

// The schemes of a proxy that the common clients of these variables agree on; libcurl would also take socks4,
// socks4a and socks, which they do not.
constexpr std::array<std::string_view, 4> kProxySchemes{"http", "https", "socks5", "socks5h"};

// Whether the value begins with a scheme, read as libcurl reads a URL that may lack one: scheme characters, then
// ":/". Anything else, "proxy.example:3128" included, is a host without one.
bool NamesAScheme(std::string_view value) {
    size_t end = value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    return end != 0 && end != std::string_view::npos && value.substr(end).starts_with(":/");
}

// The user name or password of the proxy's URL, decoded; nothing where the URL has none. `refused` is set where it
// cannot be decoded: libcurl decodes no control character, which would break the header it goes into, and the
// other credential is not to go without it. Throws std::bad_alloc when memory runs out.
std::optional<std::string> Credential(CURLU* url, CURLUPart part, CURLUcode& refused) {
    char* text = nullptr;
    CURLUcode rc = curl_url_get(url, part, &text, CURLU_URLDECODE);
    CurlText owned(text);
    if (rc == CURLUE_OK) return std::string(owned.get());
    if (rc == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (rc != CURLUE_NO_USER && rc != CURLUE_NO_PASSWORD) refused = rc;
    return std::nullopt;
}

// The refusal of a variable that libcurl's parser could not read. The parser words some of its failed allocations as
// faults of the URL ("Bad login part" for a password it could not copy, "URL decode error" for one it could not
// decode): once one of libcurl's allocations has failed, the refusal is memory's.
ProxyRefused NotAValidURL(const Variable& variable, CURLUcode rc) {
    if (rc == CURLUE_OUT_OF_MEMORY || LibraryAllocationFailures() != 0) throw std::bad_alloc();
    return ProxyRefused{std::string(variable.name) + " is not a valid URL: " + curl_url_strerror(rc)};
}

void Set(CURL* easy, CURLoption option, const char* value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw std::bad_alloc();
}

// Sets the proxy's user name or password as it is meant: encoded, for a libcurl that decodes it again.
void SetCredential(CURL* easy, CURLoption option, const std::string& value) {
    if (!libcurl::DecodesProxyCredentials()) return Set(easy, option, value.c_str());
    CurlText escaped(curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())));
    if (!escaped) throw std::bad_alloc();  // its only failure
    Set(easy, option, escaped.get());
}

}  // namespace

std::variant<std::monostate, Proxy, ProxyRefused> ProxyFromEnvironment() {
    auto variable = Environment("HTTPS_PROXY", "https_proxy");
    if (!variable) return std::monostate{};
    URLHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    // No scheme means http, whatever the host is called: libcurl's own guess would make "ftp.example:21" ftp.
    std::string text = NamesAScheme(variable->value) ? variable->value : std::string("http://") + variable->value;
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return NotAValidURL(*variable, rc);
    CurlText scheme = URLPart(url.get(), CURLUPART_SCHEME);  // in lower case, as libcurl keeps it
    if (!scheme) throw std::bad_alloc();
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme.get()) == kProxySchemes.end()) {
        return ProxyRefused{std::string(variable->name) + " has the scheme " + scheme.get() +
                            ", which is not supported: use http, https, socks5 or socks5h"};
    }
    Proxy proxy;
    proxy.SOCKS = std::string_view(scheme.get()).starts_with("socks");
    CURLUcode refused = CURLUE_OK;
    proxy.User = Credential(url.get(), CURLUPART_USER, refused);
    proxy.Password = Credential(url.get(), CURLUPART_PASSWORD, refused);
    if (refused != CURLUE_OK) return NotAValidURL(*variable, refused);
    if (curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
        throw std::bad_alloc();
    }
    CurlText bare = URLPart(url.get(), CURLUPART_URL);
    if (!bare) throw std::bad_alloc();
    proxy.URL = bare.get();
    return proxy;
}

void UseProxy(CURL* easy, const Proxy* proxy) {
    // Empty texts stop libcurl from reading the variables on its own.
    auto noProxy = Environment("NO_PROXY", "no_proxy");
    Set(easy, CURLOPT_NOPROXY, noProxy ? noProxy->value : "");
    Set(easy, CURLOPT_PROXY, proxy != nullptr ? proxy->URL.c_str() : "");
    if (proxy != nullptr && proxy->User) SetCredential(easy, CURLOPT_PROXYUSERNAME, *proxy->User);
    if (proxy != nullptr && proxy->Password) SetCredential(easy, CURLOPT_PROXYPASSWORD, *proxy->Password);
}

}  // namespace github

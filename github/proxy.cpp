#include "proxy.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "curl_handles.h"
#include "environment.h"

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
    size_t end = value.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    return end != 0 && end != std::string_view::npos && value.substr(end).starts_with(":/");
}

}  // namespace

std::optional<std::string> SetProxy(CURL* easy) {
    // Empty texts stop libcurl from reading other variables such as ALL_PROXY on its own. It refuses one only
    // when it cannot copy it, and would then read them after all: the search goes no further.
    auto noProxy = Environment("NO_PROXY", "no_proxy");
    if (curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy ? noProxy->value : "") != CURLE_OK) throw std::bad_alloc();
    auto proxy = Environment("HTTPS_PROXY", "https_proxy");
    if (!proxy) {
        if (curl_easy_setopt(easy, CURLOPT_PROXY, "") != CURLE_OK) throw std::bad_alloc();
        return std::nullopt;
    }
    URLHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    // No scheme means http, whatever the host is called: libcurl's own guess would make "ftp.example:21" ftp.
    std::string text = NamesAScheme(proxy->value) ? proxy->value : std::string("http://") + proxy->value;
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::string(proxy->name) + " is not a valid URL: " + curl_url_strerror(rc);
    CurlText scheme = URLPart(url.get(), CURLUPART_SCHEME);  // in lower case, as libcurl keeps it
    if (!scheme) throw std::bad_alloc();
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme.get()) == kProxySchemes.end()) {
        return std::string(proxy->name) + " has the scheme " + scheme.get() +
               ", which is not supported: use http, https, socks5 or socks5h";
    }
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

}  // namespace github

#include "proxy.h"

#include <new>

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

}  // namespace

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

}  // namespace github

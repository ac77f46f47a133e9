#include "url.h"

#include <new>
#include <string_view>

#include "curl_handles.h"
#include "library_allocations.h"

namespace github {

std::optional<std::string> ResolveRedirect(const std::string& base, const std::string& location, std::string& why) {
    URLHandle url(curl_url());
    CURLUcode rc = url ? curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
    if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // libcurl's parser words some of its failed allocations as a fault of the URL (CURLUE_BAD_LOGIN, for a copy of a
    // user name or password it could not make).
    if (rc == CURLUE_OUT_OF_MEMORY || (rc != CURLUE_OK && LibraryAllocationFailures() != 0)) throw std::bad_alloc();
    if (rc != CURLUE_OK) {
        why = std::string("redirected to an unusable location: ") + curl_url_strerror(rc);
        return std::nullopt;
    }
    // The path as libcurl sends it, which escapes what a path may not hold raw (a byte above 0x7f becomes three) as
    // it builds the request: the URL the limits measure and the messages show is the one that goes out.
    CurlText path = URLPart(url.get(), CURLUPART_PATH, CURLU_URLENCODE);
    if (!path || curl_url_set(url.get(), CURLUPART_PATH, path.get(), 0) != CURLUE_OK) throw std::bad_alloc();
    CurlText scheme = URLPart(url.get(), CURLUPART_SCHEME);
    CurlText resolved = URLPart(url.get(), CURLUPART_URL);
    if (!scheme || !resolved) throw std::bad_alloc();  // the parts of a URL libcurl has read fail only to be copied
    std::string_view schemeName = scheme.get();
    if (schemeName != "http" && schemeName != "https") {
        why = "refused a redirect to " + std::string(schemeName) + ": only http and https are followed";
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::string WithoutPassword(const std::string& address) {
    // Only a URL that holds no password may be shown as it stands: should memory run out on the way to
    // knowing, the caller hears of it rather than sees the URL.
    URLHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        // Memory that runs out in libcurl's parser can read as another fault (CURLUE_BAD_LOGIN, in the very
        // part that holds the password): a URL it did not read is shown only when it cannot hold a password.
        if (address.find('@') == std::string::npos) return address;
        throw std::bad_alloc();
    }
    char* password = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_PASSWORD, &password, 0);
    curl_free(password);
    if (rc == CURLUE_NO_PASSWORD) return address;
    if (rc != CURLUE_OK || curl_url_set(url.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) {
        throw std::bad_alloc();
    }
    CurlText shown = URLPart(url.get(), CURLUPART_URL);
    if (!shown) throw std::bad_alloc();
    return shown.get();
}

}  // namespace github

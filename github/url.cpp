#include "url.h"

#include <string_view>

#include "curl_handles.h"

namespace github {

std::optional<std::string> ResolveRedirect(const std::string& base, const std::string& location, std::string& why) {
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

std::string WithoutPassword(const std::string& address) {
    URLHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        !URLPart(url.get(), CURLUPART_PASSWORD) ||
        curl_url_set(url.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) {
        return address;
    }
    CurlText shown = URLPart(url.get(), CURLUPART_URL);
    return shown ? std::string(shown.get()) : address;
}

}  // namespace github

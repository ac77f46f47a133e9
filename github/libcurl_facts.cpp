#include "libcurl_facts.h"

namespace github::libcurl {
namespace {

// As include/curl/curlver.h writes a version: 0xXXYYZZ.
constexpr unsigned kTooLargeCode = 0x080600;
constexpr unsigned kProxyCredentialsAsGiven = 0x080800;
constexpr unsigned kResolverThreadPool = 0x081400;

// Values from libcurl's include/curl/curl.h and multi.h, for headers older than them.
constexpr auto kCURLE_TOO_LARGE = static_cast<CURLcode>(100);
constexpr auto kCURLMOPT_QUICK_EXIT = static_cast<CURLMoption>(21);  // CURLOPTTYPE_LONG + 21

const curl_version_info_data& Running() { return *curl_version_info(CURLVERSION_NOW); }

bool AtLeast(unsigned version) { return static_cast<unsigned>(Running().version_num) >= version; }

}  // namespace

std::string_view TLSLibrary() {
    const char* name = Running().ssl_version;
    return name != nullptr ? name : "";
}

bool TLSIsOpenSSL() { return TLSLibrary().starts_with("OpenSSL/"); }

bool LooksNamesUpOnThreads() { return (Running().features & CURL_VERSION_ASYNCHDNS) != 0 && Running().ares == nullptr; }

void DoNotWaitForTheResolver(CURLM* multi) {
    if (AtLeast(kResolverThreadPool)) curl_multi_setopt(multi, kCURLMOPT_QUICK_EXIT, 1L);
}

bool RefusedTheHead(CURLcode rc, std::string_view errorText) {
    bool lineBeyondItsBuffer =
        AtLeast(kTooLargeCode) ? rc == kCURLE_TOO_LARGE : rc == CURLE_OUT_OF_MEMORY && errorText.empty();
    return lineBeyondItsBuffer || errorText.starts_with("Too large response headers") ||
           errorText.find("nghttp2_session_mem_recv() returned -902") != std::string_view::npos;
}

bool DecodesProxyCredentials() { return !AtLeast(kProxyCredentialsAsGiven); }

bool CouldNotStartAResolverThread(std::string_view errorText) {
    return errorText == "getaddrinfo() thread failed to start";
}

}  // namespace github::libcurl

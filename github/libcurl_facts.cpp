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

bool AtLeast(const curl_version_info_data& libcurl, unsigned version) {
    return static_cast<unsigned>(libcurl.version_num) >= version;
}

}  // namespace

const curl_version_info_data& Running() { return *curl_version_info(CURLVERSION_NOW); }

std::string_view TLSLibrary(const curl_version_info_data& libcurl) {
    return libcurl.ssl_version != nullptr ? libcurl.ssl_version : "";
}

bool TLSIsOpenSSL(const curl_version_info_data& libcurl) { return TLSLibrary(libcurl).starts_with("OpenSSL/"); }

std::optional<CURLMoption> ResolverQuickExit(const curl_version_info_data& libcurl) {
    if (!AtLeast(libcurl, kResolverThreadPool)) return std::nullopt;
    return kCURLMOPT_QUICK_EXIT;
}

bool RefusedTheHead(CURLcode rc, std::string_view errorText, const curl_version_info_data& libcurl) {
    bool lineBeyondItsBuffer = AtLeast(libcurl, kTooLargeCode)
                                   ? rc == kCURLE_TOO_LARGE && !errorText.starts_with("Too many response headers")
                                   : rc == CURLE_OUT_OF_MEMORY && errorText.empty();
    return lineBeyondItsBuffer || errorText.find("nghttp2_session_mem_recv() returned -902") != std::string_view::npos;
}

bool DecodesProxyCredentials(const curl_version_info_data& libcurl) {
    return !AtLeast(libcurl, kProxyCredentialsAsGiven);
}

}  // namespace github::libcurl

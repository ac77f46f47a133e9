// The least a libcurl client does for one search, the floor issue-report is measured against: a GET of the
// URL over HTTP/2, through the proxy and trusting the roots issue-report would, with the body discarded.
// Usage: floor_client URL
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

namespace {

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: floor_client URL\n", stderr);
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return 1;
    curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");  // the same bytes on the wire as issue-report's
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    // The proxy comes from HTTPS_PROXY, which libcurl reads itself; the roots, like issue-report's, from
    // SSL_CERT_FILE and SSL_CERT_DIR, each in place of its own default.
    if (const char* bundle = Setting("SSL_CERT_FILE")) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
        curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, bundle);
    }
    if (const char* directory = Setting("SSL_CERT_DIR")) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, directory);
        curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, directory);
    }
    CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
        std::fprintf(stderr, "floor_client: %s, status %ld\n", curl_easy_strerror(rc), status);
        std::_Exit(1);
    }
    // As issue-report does: the kernel takes back what OpenSSL's clean-up at exit would take apart.
    std::_Exit(0);
}

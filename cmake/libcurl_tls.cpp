// Prints the TLS library the libcurl found at configure time speaks through, as it names it itself.
#include <curl/curl.h>

#include <cstdio>

int main() {
    const char* name = curl_version_info(CURLVERSION_NOW)->ssl_version;
    std::fputs(name != nullptr ? name : "none", stdout);
    return 0;
}

// What the libcurl this process runs with does, where libcurl's versions differ: each fact named once, here, and
// decided from curl_version_info() at run time, never from the headers the binary was compiled against. A
// binary outlives its headers: a package built on Debian 12 (libcurl 7.88) runs on 13 and testing (8.14 to 8.23),
// and an option newer than the headers is passed by its number, from libcurl's own include/curl/*.h. Each fact
// takes the libcurl to decide for, the one that runs unless a test hands it another, so that both sides of every
// version named here are tried on one machine.
//
// The history behind them:
// - 7.87: CURLOPT_QUICK_EXIT, the oldest libcurl the client takes (http.cpp has why it needs it).
// - 8.6: a header line longer than libcurl's buffer is CURLE_TOO_LARGE; before, it was CURLE_OUT_OF_MEMORY with no
//   text, as the buffer's refusal to grow.
// - 8.8: CURLOPT_PROXYUSERNAME and CURLOPT_PROXYPASSWORD are taken as they are; before, libcurl URL-decoded them
//   (libcurl's commit d5e83eb).
// - 8.14: the 5000th header line of a transfer, a proxy's CONNECT answer's included, is CURLE_TOO_LARGE too, with
//   the words "Too many response headers, 5000 is max" (libcurl's commit 40ef77b).
// - 8.20: names are looked up on threads of the multi handle's own pool, which the multi handle waits for as it
//   is taken apart, unless told otherwise with CURLMOPT_QUICK_EXIT (8.20 too).
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string_view>

namespace github::libcurl {

// The libcurl that runs, as it describes itself.
const curl_version_info_data& Running();

// The TLS library libcurl speaks through, as it names it ("OpenSSL/3.0.19", "GnuTLS/3.8.9"); empty without one.
std::string_view TLSLibrary(const curl_version_info_data& libcurl = Running());
bool TLSIsOpenSSL(const curl_version_info_data& libcurl = Running());

// The option that tells the multi handle not to wait for its look-up threads as it is taken apart, where they are
// its own (8.20 on): they would wait out the resolver's own time-outs, minutes, whatever the connect limit said.
// Nothing before: the easy handle's CURLOPT_QUICK_EXIT does it then.
std::optional<CURLMoption> ResolverQuickExit(const curl_version_info_data& libcurl = Running());

// Whether libcurl refused the head of the answer as too large, in one of its own ways: a header line beyond its
// buffer (100 KiB), or a header block beyond its HTTP/2 buffer (128 KiB). Up to 8.5 the first reads as a failed
// allocation: the caller tells the two apart first (library_allocations.h). Neither its count of header lines nor
// its count of header bytes (300 KiB) is the answer's size: the head limit, far below that, counts every line the
// answer's head hands over, and libcurl counts the proxy's CONNECT answer in with it (its lines from 8.14, its
// bytes up to 8.6), which no limit of the client's sees.
bool RefusedTheHead(CURLcode rc, std::string_view errorText, const curl_version_info_data& libcurl = Running());

// Whether libcurl URL-decodes the proxy's user name and password it is given (up to 8.7), so that they must reach it
// encoded to arrive as they are.
bool DecodesProxyCredentials(const curl_version_info_data& libcurl = Running());

}  // namespace github::libcurl

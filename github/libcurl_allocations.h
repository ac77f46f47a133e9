// libcurl's own allocations, counted when they fail. libcurl 7.88 to 8.5 report a header line longer than
// their buffer as CURLE_OUT_OF_MEMORY, the code of a real shortage of memory, and write no text for either:
// whether one of its allocations failed is what tells them apart.
#pragma once

#include <curl/curl.h>

namespace github {

// curl_global_init, with libcurl's allocations going through C's allocator by way of the count. Once per
// process, before any transfer; what libcurl answered, the same at every call.
CURLcode InitLibcurl();

// How many of libcurl's allocations have failed so far, on any of its threads.
unsigned long LibcurlAllocationFailures();

}  // namespace github

// libcurl's and OpenSSL's own allocations, counted when they fail. Both libraries report a shortage of memory
// in words that do not always say so ("error setting certificate file", "Insufficient randomness", or no
// words at all), and some libcurls report a header line longer than their buffer with the very code of a failed
// allocation (libcurl_facts.h): whether an allocation failed is what tells what happened.
#pragma once

#include <curl/curl.h>

namespace github {

// curl_global_init, with libcurl's and OpenSSL's allocations going to C's allocator by way of the count. Once
// per process, before any transfer; what libcurl answered, the same at every call.
CURLcode InitLibcurl();

// How many of libcurl's and OpenSSL's allocations have failed so far, on any thread.
unsigned long LibraryAllocationFailures();

}  // namespace github

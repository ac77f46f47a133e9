// How long the client waits and how much it takes in, whatever the server does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace github {

struct Limits {
    // Name look-up and the TCP connection (to the proxy, where there is one).
    std::chrono::milliseconds Connect{30'000};
    // From the TCP connection until the secure channel is ready, a proxy's tunnel included.
    std::chrono::milliseconds TLSHandshake{10'000};
    // A server that sends nothing for this long, before or after the head of its answer, has gone away.
    std::chrono::milliseconds Idle{60'000};
    // Everything, redirects included: a slow drip must end too.
    std::chrono::milliseconds Total{300'000};
    // Counted after decompression, so a gzip bomb stops here; a full page of the largest real issues stays
    // far below it.
    size_t MaxBodyBytes = size_t{64} << 20;
    // What the records hold on the heap, counted as they are filled, each allocation as the allocator takes
    // it: a body within MaxBodyBytes can still ask for far more, as each "{}" in "items" costs an Issue and
    // each invalid byte of a text becomes three. A page of 100 issues whose bodies reach the service's 65,536
    // characters, of four bytes each, holds 25 MiB of text and fits (a unit test decodes it).
    size_t MaxRecordBytes = size_t{64} << 20;
    // The URL of each request, the search's and each redirect's: far above any search the service takes, and far
    // below the request libcurl builds at the most (1 MiB), which it refuses with the code it also gives a head too
    // large, so that such a refusal can only be the head's.
    size_t MaxURLBytes = size_t{32} << 10;
    // Status line and headers of one answer. libcurl refuses heads on its own above 100 KiB for one line and
    // 128 KiB (HTTP/2) or 300 KiB (HTTP/1) for all: this limit sits below both, so it is the one that fires.
    size_t MaxHeadBytes = size_t{64} << 10;
    // The first request and up to nine redirected ones.
    int MaxRequests = 10;
};

// How deep arrays and objects may nest in an answer, its own object and skipped values included. The parser
// recurses once per level, on the stack of the thread libcurl calls back on, and resumes every level open with each
// piece of the body that arrives inside them: this bound is what keeps nesting within the stack, by arithmetic,
// with no code at run time. The service's answers nest 5 levels (an item's labels), its deepest items about 8; 32
// is four times that, and Boost.JSON's own default. The deepest answer it admits, whole or fed a byte at a time,
// was reported under a stack limit of 20 KiB as shipped (the release build and the package's alike), and of 32 to
// 40 KiB under the sanitizers, whose frames are five times as large: within the 64 KiB the tool promises to run
// in, with room to spare (Debian 12; scripts/bench prints the figure, tests/e2e/test_hostile.py runs it under
// the promised limit).
inline constexpr size_t kMaxNesting = 32;

// A size as the limits' messages spell it: "64 MiB", "64 KiB", or a number of bytes.
inline std::string SizeText(size_t bytes) {
    if (bytes != 0 && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// A duration as the limits' messages spell it: "30s", or milliseconds when it is no whole number of seconds.
inline std::string DurationText(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s" : std::to_string(d.count()) + "ms";
}

}  // namespace github

// How long the client waits and how much it takes in, whatever the server does.
#pragma once

#include <chrono>
#include <cstddef>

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
    // Status line and headers, trailers included: libcurl keeps them all, and a server could send them forever.
    size_t MaxHeadBytes = size_t{1} << 20;
    // Nesting costs the parser memory and stack whether or not the records use it; the service never nests
    // deeper than a handful of levels.
    size_t MaxDepth = 10'000 + 16;
    // The first request and up to nine redirected ones.
    int MaxRequests = 10;
};

}  // namespace github

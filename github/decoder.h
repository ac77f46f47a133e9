// Decodes a search answer into records as its bytes arrive, without building a document first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "github.h"
#include "search_limits.h"

namespace github {

struct DecoderState;

// Feed the body in chunks, then Finish. Exactly one JSON value is read: once it is complete, Feed says so and
// whatever follows is never looked at.
class Decoder {
public:
    // Of the limits, the record budget bounds what the records take; kMaxNesting bounds the parser's memory and
    // stack.
    explicit Decoder(const Limits& limits);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    enum class Progress : std::uint8_t { NeedMore, Complete, Failed };
    Progress Feed(std::string_view chunk);
    // The records, or what went wrong and at which byte of the body.
    Result<IssuesSearchResult> Finish();

private:
    std::unique_ptr<DecoderState> state_;
};

}  // namespace github

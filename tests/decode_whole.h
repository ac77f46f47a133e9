// A whole body decoded at once, as tests like it; the client itself only ever has it in pieces.
#pragma once

#include <string_view>

#include "decoder.h"

namespace github {

inline Result<IssuesSearchResult> DecodeIssuesSearchResult(std::string_view body, const Limits& limits = {}) {
    Decoder decoder(limits);
    decoder.Feed(body);
    return decoder.Finish();
}

}  // namespace github

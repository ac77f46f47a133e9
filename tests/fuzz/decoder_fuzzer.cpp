// Feeds arbitrary bytes to the terminal's safety boundary, then to the decoder, in two chunks split where the
// last byte says, and each decoded issue to the report's row. Whatever the bytes: valid UTF-8 without a control
// character out of the boundary, exactly one of records and error, valid UTF-8 in every text field, no control
// character in a row but its final newline, and the same row through the smallest output buffer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decoder.h"
#include "output_buffer.h"
#include "report.h"
#include "search_limits.h"
#include "terminal_text.h"
#include "utf8_repair.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool HasNoControls(std::string_view row) {
    for (size_t i = 0; i + 1 < row.size(); ++i) {
        auto c = static_cast<unsigned char>(row[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && static_cast<unsigned char>(row[i + 1]) <= 0x9F) return false;
    }
    return row.ends_with('\n');
}

std::string Row(const github::Issue& issue, size_t capacity) {
    std::string row;
    OutputBuffer out(
        [&](std::string_view piece) {
            row += piece;
            return true;
        },
        capacity);
    WriteReportRow(out, issue);
    out.Flush();
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data), size);

    // The terminal's safety boundary holds on its own, for bytes that never went through the decoder.
    std::string safe = TerminalSafe(body);
    Require(github::IsValidUTF8(safe) && HasNoControls(safe + "\n") && CodePoints(safe) == CodePoints(body));

    size_t split = size * data[size - 1] / 256;

    github::Decoder decoder(github::Limits{});
    decoder.Feed(body.substr(0, split));
    decoder.Feed(body.substr(split));
    auto result = decoder.Finish();
    if (!result) {
        Require(!result.error().Text.empty() && github::IsValidUTF8(result.error().Text));
        return 0;
    }
    for (const github::Issue& issue : result->Items) {
        for (const std::string* text :
             {&issue.HTMLURL, &issue.Title, &issue.State, &issue.Body, &issue.User.Login, &issue.User.HTMLURL}) {
            Require(github::IsValidUTF8(*text));
        }
        std::string row = Row(issue, OutputBuffer::kDefaultCapacity);
        Require(HasNoControls(row));
        // However small the buffer, the row comes out the same: nothing is cut inside a code point.
        Require(Row(issue, OutputBuffer::kSmallestCapacity) == row);
    }
    return 0;
}

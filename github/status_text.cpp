/*
 * Turns a numeric HTTP status and the raw first line of an answer into one readable text.
 * StatusText takes the server's own wording if the line parses and carries the same code, and
 * otherwise searches a constant table sorted by code. The parser works on views into the caller's
 * line and copies nothing; only the finished text is allocated. No state is kept between calls.
 */
#include "status_text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "utf8_repair.h"

namespace github {
namespace {

// The IANA HTTP Status Code Registry, less the codes it lists as unused, with the long-established phrases
// where RFC 9110 renamed one: HTTP clients have long supplied these, and callers match on them.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The reason phrase of an HTTP/1 status line that carries `code`, as libcurl reads such lines: blanks, the
// version HTTP/x.y, blanks, three digits, one blank, then the phrase, less the blanks that end it. Nothing when
// the line is of another form.
std::optional<std::string_view> SentReasonPhrase(std::string_view line, long code) {
    // The end is trimmed first, so "HTTP/1.1 403 \r\n" shrinks to "HTTP/1.1 403" and later yields
    // an empty phrase rather than a refusal.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || IsBlank(line.back()))) {
        line.remove_suffix(1);
    }
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    // The size test comes first because the indexes up to 7 rely on it. "HTTP/2 403" fails at
    // line[6], a blank where the dot must be.
    if (line.size() < 8 || !line.starts_with("HTTP/") || !IsDigit(line[5]) || line[6] != '.' || !IsDigit(line[7])) {
        return std::nullopt;
    }
    line.remove_prefix(8);
    // A longer version such as "HTTP/1.10" leaves a '0' here and is refused.
    if (line.empty() || !IsBlank(line.front())) return std::nullopt;
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, IsDigit)) return std::nullopt;
    // For "403" this is 400 + 0 + 3; a line with another code must not lend its phrase to this
    // one.
    if ((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') != code) return std::nullopt;
    line.remove_prefix(3);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Still points into the caller's buffer, so it must be used while that lives.
    return line;
}

}  // namespace

std::string_view RegisteredReasonPhrase(long code) {
    // The binary search needs kReasonPhrases in ascending order of code: a row added out of place
    // can hide itself or others.
    auto it = std::lower_bound(std::begin(kReasonPhrases), std::end(kReasonPhrases), code,
                               [](const auto& entry, long wanted) { return entry.first < wanted; });
    // lower_bound stops at the first code not below the wanted one: 418 lands on 421, so equality
    // must be checked, and 600 lands on the end, which must not be dereferenced.
    return it != std::end(kReasonPhrases) && it->first == code ? it->second : std::string_view();
}

std::string StatusText(long code, std::string_view statusLine) {
    std::string text = std::to_string(code);
    auto sent = SentReasonPhrase(statusLine, code);
    // A refused line and an empty phrase both fall through to the table.
    if (sent && !sent->empty()) {
        text += ' ';
        // These bytes come from the server and may be invalid UTF-8; the table's phrases are plain
        // ASCII and need no repair.
        AppendRepairedUTF8(text, *sent);
    } else if (std::string_view registered = RegisteredReasonPhrase(code); !registered.empty()) {
        text += ' ';
        text += registered;
    }
    return text;
}

}  // namespace github

#include "status_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "utf8.h"

namespace github {
namespace {

// The IANA HTTP Status Code Registry, less the codes it lists as unused.
constexpr std::pair<int, std::string_view> kReasonPhrases[] = {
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
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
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

}  // namespace

std::string_view RegisteredReasonPhrase(int code) {
    auto it = std::lower_bound(std::begin(kReasonPhrases), std::end(kReasonPhrases), code,
                               [](const auto& entry, int wanted) { return entry.first < wanted; });
    return it != std::end(kReasonPhrases) && it->first == code ? it->second : std::string_view();
}

std::optional<StatusLine> ParseStatusLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.starts_with("HTTP/")) return std::nullopt;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() - blank < 4) return std::nullopt;
    std::string_view version = line.substr(5, blank - 5);
    std::string_view code = line.substr(blank + 1, 3);
    if (!std::all_of(code.begin(), code.end(), IsDigit)) return std::nullopt;
    std::string_view rest = line.substr(blank + 4);
    if (!rest.empty() && rest.front() != ' ') return std::nullopt;

    StatusLine status;
    status.Code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    status.Text = std::string(code) + " ";
    if (version.starts_with("1.") || version.starts_with("0.")) {
        if (!rest.empty()) AppendRepairedUTF8(status.Text, rest.substr(1));
    } else {
        status.Text += RegisteredReasonPhrase(status.Code);
    }
    return status;
}

}  // namespace github

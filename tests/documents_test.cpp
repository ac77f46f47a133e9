// The limits table of docs/limits.md, which the manual page is made from, against the code: each value, and each
// line as the code words it at the real limits. A change to either alone fails here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "decoder.h"
#include "platform.h"
#include "search_limits.h"
#include "watchdog.h"

namespace github {
namespace {

using Clock = Watchdog::Clock;
using std::chrono::milliseconds;

struct Row {
    std::string value;
    std::vector<std::string> lines;

    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    out << row.value << " |";
    for (const std::string& line : row.lines) out << " `" << line << "`";
    return out;
}

// The table's rows, each as its value and the lines it quotes.
std::vector<Row> TableIn(const std::string& path) {
    std::ifstream file(path);
    std::vector<Row> rows;
    std::string text;
    const std::regex row(R"(^\| (.+) \| (.+) \| (.+) \|$)");
    const std::regex quoted("`([^`]+)`");
    while (std::getline(file, text)) {
        std::smatch cells;
        if (!std::regex_match(text, cells, row) || cells[1] == "limit" || cells[1].str().starts_with("---")) continue;
        Row parsed{cells[2], {}};
        std::string said = cells[3];
        for (std::sregex_iterator it(said.begin(), said.end(), quoted), end; it != end; ++it) {
            parsed.lines.push_back((*it)[1]);
        }
        rows.push_back(parsed);
    }
    return rows;
}

// The number a line gives for where it happened, as the table writes it: N.
std::string Placeheld(std::string line) { return std::regex_replace(line, std::regex(R"(at byte \d+$)"), "at byte N"); }

std::string Seconds(milliseconds limit) {
    auto seconds = limit.count() / 1000;
    return seconds > 60 && seconds % 60 == 0 ? std::to_string(seconds / 60) + " min" : std::to_string(seconds) + " s";
}

std::string Grouped(size_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// What a search's lines say around a limit's own words.
std::string Transport(const std::string& words) { return "Get \"URL\": " + words; }
std::string Reading(const std::string& words) { return "reading the answer: " + words + ", N bytes into the body"; }

// The line of the limit a fresh watchdog meets after `events`, asked at `when` after it began.
std::string WatchdogLine(const std::function<void(Watchdog&, Clock::time_point)>& events, milliseconds when) {
    Limits limits;
    auto start = Clock::now();
    TransferFailure failure;
    Watchdog watchdog(limits, start, nullptr, platform::Linux(), failure);
    watchdog.RequestStarts(start);
    events(watchdog, start);
    return watchdog.LimitMet(start + when) ? failure.Text() : "(no limit met)";
}

// The line a fresh watchdog records once `met` has met a limit.
std::string MetLine(const std::function<void(Watchdog&)>& met) {
    TransferFailure failure;
    Watchdog watchdog(Limits{}, Clock::now(), nullptr, platform::Linux(), failure);
    met(watchdog);
    return failure.Happened() ? failure.Text() : "(no limit met)";
}

std::string Decoded(const std::string& body) {
    Decoder decoder(Limits{});
    decoder.Feed(body);
    auto result = decoder.Finish();
    return result ? "(decoded)" : Placeheld(result.error().Text);
}

TEST(Documents, TheLimitsTableIsWhatTheCodeDoes) {
    Limits limits;
    auto just = [](milliseconds limit) { return limit + milliseconds(1); };
    int connected[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, connected), 0);
    auto nested = [](size_t levels) { return R"({"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}"; };
    std::string emptyItems = R"({"items":[)";  // more issues than the budget holds, even packed
    for (size_t i = 0; i <= limits.MaxRecordBytes / sizeof(Issue); ++i) emptyItems += "{},";

    std::string connect = WatchdogLine([](Watchdog&, Clock::time_point) {}, just(limits.Connect));
    std::string handshake = WatchdogLine(
        [&](Watchdog& watchdog, Clock::time_point start) {
            watchdog.SocketOpened(connected[0], start);
            watchdog.LimitMet(start);  // sees it stand
        },
        just(limits.TLSHandshake));
    std::string silence = WatchdogLine(
        [](Watchdog& watchdog, Clock::time_point start) { watchdog.RequestGoesOut("192.0.2.1", 443, 1, start); },
        just(limits.Idle));
    std::string total = WatchdogLine([](Watchdog&, Clock::time_point) {}, just(limits.Total));
    std::string counted = MetLine([&](Watchdog& watchdog) {
        for (int request = 0; request < limits.MaxRequests; ++request) watchdog.RequestStarts(Clock::now());
        watchdog.AnotherRequestAllowed();
    });
    std::string head =
        MetLine([&](Watchdog& watchdog) { watchdog.HeadArrives(limits.MaxHeadBytes + 1, Clock::now()); });
    std::string body =
        MetLine([&](Watchdog& watchdog) { watchdog.BodyArrives(limits.MaxBodyBytes + 1, Clock::now()); });
    close(connected[0]);
    close(connected[1]);

    const std::vector<Row> code = {
        {Seconds(limits.Connect), {Transport(connect)}},
        {Seconds(limits.TLSHandshake), {Transport(handshake)}},
        {Seconds(limits.Idle), {Transport(silence), Reading(silence)}},
        {Seconds(limits.Total), {Transport(total), Reading(total)}},
        {std::to_string(limits.MaxRequests), {Transport(counted)}},
        {SizeText(limits.MaxHeadBytes), {Transport(head)}},
        {SizeText(limits.MaxBodyBytes), {Reading(body)}},
        {SizeText(limits.MaxRecordBytes), {Decoded(emptyItems)}},
        {Grouped(kMaxNesting) + " levels", {Decoded(nested(kMaxNesting + 1))}},
    };
    std::vector<Row> documented = TableIn(DOCS_DIR "/limits.md");
    ASSERT_EQ(documented.size(), code.size());
    for (size_t i = 0; i < code.size(); ++i) EXPECT_EQ(documented[i], code[i]) << "row " << i + 1;
}

}  // namespace
}  // namespace github

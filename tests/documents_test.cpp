// The facts the documents state about the code (docs/facts.json, which the documents and the manual page are made
// from) against the code: each limit's value and line, each figure and each line the code composes. Every fact of
// the sections held here must have a check here, so that none is stated unheld.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decode_whole.h"
#include "http.h"
#include "output_buffer.h"
#include "platform.h"
#include "proxy.h"
#include "report.h"
#include "search_limits.h"
#include "status_text.h"
#include "watchdog.h"

namespace github {
namespace {

namespace json = boost::json;
using Clock = Watchdog::Clock;
using std::chrono::milliseconds;

json::object Facts() {
    std::ifstream file(DOCS_DIR "/facts.json");
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str()).as_object();
}

std::string Text(const json::value& value) { return std::string(value.as_string()); }

// A time as the documents write it: "0.1 s", "30 s", "5 min".
std::string Duration(milliseconds limit) {
    if (limit.count() % 1000 != 0)
        return std::to_string(limit.count() / 1000) + "." + std::to_string(limit.count() % 1000 / 100) + " s";
    auto seconds = limit.count() / 1000;
    return seconds > 60 && seconds % 60 == 0 ? std::to_string(seconds / 60) + " min" : std::to_string(seconds) + " s";
}

// A count as the documents write it: 131,072.
std::string Grouped(size_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// The line a fresh watchdog records once `events` have met a limit, asked at `when` after it began.
std::string WatchdogLine(const std::function<void(Watchdog&, Clock::time_point)>& events, milliseconds when) {
    // A kernel for which every socket stands, and which has received nothing.
    struct StandingKernel final : platform::Kernel {
        std::optional<platform::Receipt> Received(int) const override { return platform::Receipt{}; }
        bool IsConnected(int) const override { return true; }
        bool IsConnectionBetween(int, int, const char*, int) const override { return true; }
    };
    static const StandingKernel kernel;
    TransferFailure failure;
    auto start = Clock::now();
    Watchdog watchdog(Limits{}, start, nullptr, kernel, failure);
    watchdog.RequestStarts(start, 0);
    events(watchdog, start);
    watchdog.LimitMet(start + when + milliseconds(1));
    return failure.Happened() ? failure.Text() : "(no limit met)";
}

// The error of decoding `body`, without the place it names.
std::string DecodingError(const std::string& body) {
    auto result = DecodeIssuesSearchResult(body);
    if (result) return "(decoded)";
    std::string text = result.error().Text;
    text = text.substr(0, text.rfind(" at byte "));
    return text.substr(std::string("decoding the answer: ").size());
}

std::string EmptyItems(size_t count) {
    std::string body = R"({"items":[)";
    for (size_t i = 0; i < count; ++i) body += i == 0 ? "{}" : ",{}";
    return body + "]}";
}

// The line of a proxy variable that is refused, as the run prints it.
std::string ProxyRefusal(const char* value) {
    setenv("HTTPS_PROXY", value, 1);
    auto proxy = ProxyFromEnvironment();
    unsetenv("HTTPS_PROXY");
    const auto* refused = std::get_if<ProxyRefused>(&proxy);
    return refused ? "Get \"URL\": " + refused->Why : "(not refused)";
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

// Checks each fact of `section` against `code`, which must have a check for every one of them.
void Hold(const json::object& facts, const char* section, const std::map<std::string, std::string>& code) {
    for (const auto& [key, value] : facts.at(section).as_object()) {
        auto check = code.find(std::string(key));
        if (check == code.end()) {
            ADD_FAILURE() << section << "." << key << ": no check holds this fact to the code";
            continue;
        }
        EXPECT_EQ(Text(value), check->second) << section << "." << key;
    }
}

TEST(Documents, EachLimitIsWhatTheCodeDoes) {
    Limits limits;
    const std::map<std::string, std::pair<std::string, std::string>> code = {
        // name: the value, and the line at the limit
        {"connect", {Duration(limits.Connect), WatchdogLine([](Watchdog&, Clock::time_point) {}, limits.Connect)}},
        {"handshake",
         {Duration(limits.TLSHandshake), WatchdogLine(
                                             [](Watchdog& w, Clock::time_point start) {
                                                 w.SocketOpened(3, start);
                                                 w.LimitMet(start);  // sees it stand
                                             },
                                             limits.TLSHandshake)}},
        {"silence",
         {Duration(limits.Idle),
          WatchdogLine([](Watchdog& w, Clock::time_point start) { w.RequestGoesOut("192.0.2.1", 443, 1, start); },
                       limits.Idle)}},
        {"total", {Duration(limits.Total), WatchdogLine([](Watchdog&, Clock::time_point) {}, limits.Total)}},
        {"requests",
         {std::to_string(limits.MaxRequests), WatchdogLine(
                                                  [&](Watchdog& w, Clock::time_point start) {
                                                      for (int request = 1; request < limits.MaxRequests; ++request)
                                                          w.RequestStarts(start, 0);
                                                      w.AnotherRequestAllowed();
                                                  },
                                                  milliseconds(0))}},
        {"url",
         {SizeText(limits.MaxURLBytes),
          WatchdogLine([&](Watchdog& w, Clock::time_point start) { w.RequestStarts(start, limits.MaxURLBytes + 1); },
                       milliseconds(0))}},
        {"head",
         {SizeText(limits.MaxHeadBytes),
          WatchdogLine([&](Watchdog& w, Clock::time_point start) { w.HeadArrives(limits.MaxHeadBytes + 1, start); },
                       milliseconds(0))}},
        {"body",
         {SizeText(limits.MaxBodyBytes),
          WatchdogLine([&](Watchdog& w, Clock::time_point start) { w.BodyArrives(limits.MaxBodyBytes + 1, start); },
                       milliseconds(0))}},
        {"records",
         {SizeText(limits.MaxRecordBytes), DecodingError(EmptyItems(limits.MaxRecordBytes / sizeof(Issue) + 1))}},
        {"nesting",
         {std::to_string(kMaxNesting) + " levels",
          DecodingError(R"({"x":)" + std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']') + "}")}},
    };
    const json::object facts = Facts();
    const json::array& documented = facts.at("limits").as_array();
    ASSERT_EQ(documented.size(), code.size());
    for (const json::value& row : documented) {
        std::string name = Text(row.at("name"));
        auto limit = code.find(name);
        ASSERT_NE(limit, code.end()) << name << ": the code has no such limit";
        EXPECT_EQ(Text(row.at("value")), limit->second.first) << name;
        EXPECT_EQ(Text(row.at("line")), limit->second.second) << name;
    }
}

TEST(Documents, EachFigureIsTheCodes) {
    const size_t budget = Limits{}.MaxRecordBytes;
    // The most empty items the record budget holds, searched for between none and more than it could hold.
    size_t fit = 0;
    for (size_t refused = budget / sizeof(Issue) + 1; refused - fit > 1;) {
        size_t middle = fit + (refused - fit) / 2;
        (DecodeIssuesSearchResult(EmptyItems(middle)) ? fit : refused) = middle;
    }
    std::vector<std::string> redirects;
    for (long status : kRedirectStatuses) redirects.push_back(std::to_string(status));
    // A page of 100 issues, the most a page holds, each body the service's largest: 65,536 characters of four
    // bytes.
    constexpr size_t kPage = 100;
    constexpr size_t kLongestBody = 65'536;
    std::string longest;
    for (size_t i = 0; i < kLongestBody; ++i) longest += "\xF0\x9F\x98\x80";
    std::string page = R"({"items":[)";
    for (size_t n = 1; n <= kPage; ++n) page += (n > 1 ? R"(,{"body":")" : R"({"body":")") + longest + R"("})";
    bool pageFits = DecodeIssuesSearchResult(page + "]}").has_value();

    Hold(Facts(), "code",
         {
             {"look_interval", Duration(Watchdog::kLookInterval)},
             {"back_up_margin", Duration(Watchdog::kBackUpMargin)},
             {"report_buffer", SizeText(OutputBuffer::kDefaultCapacity)},
             {"empty_items_that_fit", Grouped(fit)},
             {"empty_items_refused", Grouped(fit + 1)},
             {"number_width", std::to_string(kNumberWidth)},
             {"login_width", std::to_string(kLoginWidth)},
             {"title_width", std::to_string(kTitleWidth)},
             {"redirects", Joined(redirects)},
             {"largest_page_issues", pageFits ? Grouped(kPage) : "(does not fit)"},
             {"largest_body_characters", pageFits ? Grouped(kLongestBody) : "(does not fit)"},
         });
}

TEST(Documents, EachLineIsTheCodes) {
    Hold(Facts(), "lines",
         {
             {"forbidden", "search query failed: " + StatusText(403, "HTTP/2 403 \r\n")},
             {"unprocessable", "search query failed: " + StatusText(422, "HTTP/2 422 \r\n")},
             {"no_reason_phrase", "search query failed: " + StatusText(599, "HTTP/2 599 \r\n")},
             {"too_many_requests", "search query failed: " + StatusText(429, "HTTP/2 429 \r\n")},
             {"socks4", ProxyRefusal("socks4://proxy.example:1080")},
         });
}

}  // namespace
}  // namespace github

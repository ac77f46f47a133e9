#include "report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal_text.h"

namespace {

struct GroupHeader {
    AgeGroup group;
    std::string_view header;  // before the group's first row only
};

constexpr GroupHeader kGroups[] = {
    {AgeGroup::Month, "\n#Created less than a month ago\n"},
    {AgeGroup::Year, "\n#Created less than a year ago\n"},
    {AgeGroup::Older, "\n#Created at least a year ago\n"},
};

void WriteBlanks(OutputBuffer& out, size_t count) {
    static constexpr std::string_view kBlanks = "                                ";
    for (; count > 0; count -= std::min(count, kBlanks.size())) out.Write(kBlanks.substr(0, count));
}

// A roomful of the buffer at a time, so that a text of any length passes through no memory of its own; none once
// the output has ended, as a title can be megabytes.
void WriteTerminalSafe(OutputBuffer& out, std::string_view text) {
    while (!text.empty() && !out.Ended()) {
        SafeCopy copy = CopyTerminalSafe(text, out.Room(kMaxSafeCodePointBytes));
        out.Commit(copy.Written);
        text.remove_prefix(copy.Taken);
    }
}

// `text` made terminal-safe, with blanks before it to make it `width` code points wide; longer text is left
// whole. Its width is known from a walk over it before any of it is written.
void WriteRightAligned(OutputBuffer& out, std::string_view text, size_t width) {
    size_t length = CodePoints(text);
    WriteBlanks(out, length < width ? width - length : 0);
    WriteTerminalSafe(out, text);
}

void WriteLeftAligned(OutputBuffer& out, std::string_view text, size_t width) {
    size_t length = CodePoints(text);
    WriteTerminalSafe(out, text);
    WriteBlanks(out, length < width ? width - length : 0);
}

// A number's digits, formed in place rather than on the heap: the report allocates nothing once it has begun.
struct Decimal {
    std::array<char, 24> digits{};  // the longest int64_t takes 20
    size_t size;

    explicit Decimal(int64_t value)
        : size(static_cast<size_t>(std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr -
                                   digits.data())) {}
    std::string_view Text() const { return {digits.data(), size}; }
};

}  // namespace

std::chrono::year_month_day CalendarDate(const github::Timestamp& timestamp) {
    // RFC 3339 writes four-digit years; a record filled by other hands is held to what a calendar can hold.
    auto year = std::clamp<int64_t>(timestamp.Year, int{std::chrono::year::min()}, int{std::chrono::year::max()});
    return {std::chrono::year{static_cast<int>(year)}, std::chrono::month{static_cast<unsigned>(timestamp.Month)},
            std::chrono::day{static_cast<unsigned>(timestamp.Day)}};
}

AgeGroup AgeGroupOf(std::chrono::year_month_day today, std::chrono::year_month_day created) {
    if (created >= today - std::chrono::months{1}) return AgeGroup::Month;
    if (created >= today - std::chrono::years{1}) return AgeGroup::Year;
    return AgeGroup::Older;
}

void WriteReportRow(OutputBuffer& out, const github::Issue& issue) {
    WriteLeftAligned(out, Decimal(issue.Number).Text(), kNumberWidth);
    out.Write(" ");
    WriteRightAligned(out, FirstCodePoints(issue.User.Login, kLoginWidth), kLoginWidth);
    out.Write(" ");
    WriteRightAligned(out, issue.Title, kTitleWidth);
    out.Write("\n");
}

void WriteReport(OutputBuffer& out, const github::IssuesSearchResult& result, std::chrono::year_month_day today) {
    // Each issue's group, one byte each, so that each group is a walk over the items: no row is formed before
    // it is written, and no text is copied.
    std::vector<AgeGroup> groups;
    groups.reserve(result.Items.size());
    for (const github::Issue& item : result.Items) groups.push_back(AgeGroupOf(today, CalendarDate(item.CreatedAt)));

    out.Write(Decimal(result.TotalCount).Text());
    out.Write(" issues:\n");
    for (const auto& [group, header] : kGroups) {
        bool headed = false;
        for (size_t i = 0; i < groups.size() && !out.Ended(); ++i) {
            if (groups[i] != group) continue;
            if (!std::exchange(headed, true)) out.Write(header);
            WriteReportRow(out, result.Items[i]);
        }
    }
    out.Flush();
}

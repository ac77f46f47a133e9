#include "report.h"

#include <algorithm>
#include <utility>

#include "terminal_text.h"

namespace {

// One age group: its header, which stands before its first row only, and its rows.
struct Group {
    std::string_view header;
    std::string lines{};

    void Add(const github::Issue& issue) {
        if (lines.empty()) lines += header;
        AppendReportRow(lines, issue);
    }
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

void AppendReportRow(std::string& out, const github::Issue& issue) {
    // Room for the common row, so that one long title is copied once rather than grown into.
    out.reserve(out.size() + 32 + issue.User.Login.size() + std::max<size_t>(issue.Title.size(), 55));
    AppendLeftAligned(out, std::to_string(issue.Number), 5);
    out += ' ';
    AppendRightAligned(out, FirstCodePoints(issue.User.Login, 9), 9);
    out += ' ';
    AppendRightAligned(out, issue.Title, 55);
    out += '\n';
}

std::array<std::string, 3> Report(const std::vector<github::Issue>& items, std::chrono::year_month_day today) {
    Group m{"\n#Created less than a month ago\n"};
    Group yearCur{"\n#Created less than a year ago\n"};
    Group yearPast{"\n#Created at least a year ago\n"};
    for (const github::Issue& item : items) {
        switch (AgeGroupOf(today, CalendarDate(item.CreatedAt))) {
        case AgeGroup::Month: m.Add(item); break;
        case AgeGroup::Year: yearCur.Add(item); break;
        case AgeGroup::Older: yearPast.Add(item); break;
        }
    }
    return {std::move(m.lines), std::move(yearCur.lines), std::move(yearPast.lines)};
}

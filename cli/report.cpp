#include "report.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "terminal_text.h"

namespace {

auto Tuple(CalendarDate date) { return std::make_tuple(date.Year, date.Month, date.Day); }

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

AgeGroup AgeGroupOf(CalendarDate today, CalendarDate created) {
    CalendarDate monthAgo = today.Month == 1 ? CalendarDate{today.Year - 1, 12, today.Day}
                                             : CalendarDate{today.Year, today.Month - 1, today.Day};
    if (Tuple(created) >= Tuple(monthAgo)) return AgeGroup::Month;
    CalendarDate yearAgo{today.Year - 1, today.Month, today.Day};
    if (Tuple(created) >= Tuple(yearAgo)) return AgeGroup::Year;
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

std::string ReportRow(const github::Issue& issue) {
    std::string row;
    AppendReportRow(row, issue);
    return row;
}

std::array<std::string, 3> Report(const std::vector<github::Issue>& items, CalendarDate today) {
    Group m{"\n#Created less than a month ago\n"};
    Group yearCur{"\n#Created less than a year ago\n"};
    Group yearPast{"\n#Created at least a year ago\n"};
    for (const github::Issue& item : items) {
        const github::Timestamp& created = item.CreatedAt;
        switch (AgeGroupOf(today, {created.Year, created.Month, created.Day})) {
        case AgeGroup::Month: m.Add(item); break;
        case AgeGroup::Year: yearCur.Add(item); break;
        case AgeGroup::Older: yearPast.Add(item); break;
        }
    }
    return {std::move(m.lines), std::move(yearCur.lines), std::move(yearPast.lines)};
}

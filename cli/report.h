// The report: issues in three groups by age, one aligned row each.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "github/github.h"

struct CalendarDate {
    int64_t Year = 1;
    int Month = 1;  // 1 to 12
    int Day = 1;    // 1 to 31
};

enum class AgeGroup { Month, Year, Older };

// Created on or after the same day of the previous month: the month group. Else on or after the same day one
// year earlier: the year group. Else older. Dates compare as (year, month, day) tuples, so a day such as
// 30 February is simply a point in the order, and dates after today are recent.
AgeGroup AgeGroupOf(CalendarDate today, CalendarDate created);

// Appends "%-5d %9.9s %55s\n" of number, login and title to `out`, widths counted in code points, control
// characters replaced.
void AppendReportRow(std::string& out, const github::Issue& issue);
std::string ReportRow(const github::Issue& issue);

// The texts of the month, year and older groups, in the order they are printed: each its header and its
// issues' rows in the order of `items`, or empty for a group without issues. Kept apart rather than joined,
// so that the report never exists twice in memory.
std::array<std::string, 3> Report(const std::vector<github::Issue>& items, CalendarDate today);

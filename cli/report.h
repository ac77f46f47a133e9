// The report: issues in three groups by age, one aligned row each.
#pragma once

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

// "%-5d %9.9s %55s\n" of number, login and title, widths counted in code points, control characters replaced.
std::string ReportRow(const github::Issue& issue);

// Every group that has an issue, under its header, month first, then year, then older; rows in the order of
// `items` within each group.
std::string Report(const std::vector<github::Issue>& items, CalendarDate today);

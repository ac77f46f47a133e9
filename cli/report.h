// The report: issues in three groups by age, one aligned row each.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "github/github.h"

enum class AgeGroup : std::uint8_t { Month, Year, Older };

// The calendar date of a time stamp, read in the offset it was written in.
std::chrono::year_month_day CalendarDate(const github::Timestamp& timestamp);

// Created on or after the same day of the previous month: the month group. Else on or after the same day one
// year earlier: the year group. Else older. Dates compare field by field, year first, as year_month_day does,
// so that a day such as 30 March less a month, 30 February, is simply a point in the order.
//
// Dates after today count as new, by choice: all of them are in the month group. A reading of the rule field
// by field (years, then months, then days) agrees for every date up to today, but would put a date in a later
// year with an earlier month, such as 2027-01-01 seen on 2026-12-15, in the year group while 2026-12-31 stays
// in the month group. A clock that is behind, or a time zone far east of the reader's, is all it takes to see
// such dates, and they are as new as issues get.
AgeGroup AgeGroupOf(std::chrono::year_month_day today, std::chrono::year_month_day created);

// Appends "%-5d %9.9s %55s\n" of number, login and title to `out`, widths counted in code points, control
// characters replaced.
void AppendReportRow(std::string& out, const github::Issue& issue);

// The texts of the month, year and older groups, in the order they are printed: each its header and its
// issues' rows in the order of `items`, or empty for a group without issues. Kept apart rather than joined,
// so that the report never exists twice in memory.
std::array<std::string, 3> Report(const std::vector<github::Issue>& items, std::chrono::year_month_day today);

// The report: issues in three groups by age, one aligned row each, written as it is formed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "github/github.h"
#include "output_buffer.h"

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

// The columns of a row, in code points: the number is at least kNumberWidth wide, the login cut to and
// right-aligned in kLoginWidth, the title right-aligned in at least kTitleWidth.
inline constexpr size_t kNumberWidth = 5;
inline constexpr size_t kLoginWidth = 9;
inline constexpr size_t kTitleWidth = 55;

// Writes "%-5d %9.9s %55s\n" of number, login and title to `out`, widths counted in code points, control
// characters replaced. A title of any length is measured first, then made safe a roomful of the buffer at a
// time, so that it never needs memory of its own.
void WriteReportRow(OutputBuffer& out, const github::Issue& issue);

// Writes the report of an answer to `out` and flushes it: the count line, then the month, year and older groups
// in that order, each its header and its issues' rows in the order of the items, or nothing for a group without
// issues. What it needs is allocated before its first byte goes out, so memory that runs out leaves no report
// cut short. Once the output has ended, the rest of the report is left unformed.
void WriteReport(OutputBuffer& out, const github::IssuesSearchResult& result, std::chrono::year_month_day today);

// The one calendar of the model. Dates of station rows and of the simulated
// period live in the Gregorian calendar (29 February 2000 exists, 29 February
// 2100 does not); station data written by climate models may follow a
// calendar of 365 days (never a 29 February) or of 360 days (twelve months of
// 30 days). Hour 24 of a day is hour 0 of the next, as daily data are often
// dated at the end of the day.
//
// The station rows decide the calendar of a run (every row of their files,
// meteo/meteoint_calendar.h); in a calendar of 365 or 360 days the months
// and the year close on that calendar's last days, and the dates of the
// control file and its tables are read in it.
//
// Three older rules stay as they are, because results and stored files
// depend on them: the land-use classes count a 29 February when the year is
// divisible by 4 and not by 400, the month table of the model time takes its
// February from the end year alone (divisible by 4 and not by 100), and every
// other month table (solar geometry, operation rules, scenario days, the
// month table of a model object) has no leap day.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "modelbase/settings_context.h"

// Month lengths [d] at index 1 to 12; index 0 is unused.
using month_table = std::array<int, 13>;

// The months of a year without a leap day.
inline constexpr month_table COMMON_YEAR_MONTHS = {0,  31, 28, 31, 30, 31, 30,
                                                   31, 31, 30, 31, 30, 31};

// The calendar a series of dated rows follows.
enum class calendar_kind {
  gregorian,
  days_365,  // every February has 28 days
  days_360   // every month has 30 days
};
// "a calendar of 365 days" and the like, for messages.
std::string calendar_words(calendar_kind kind);
// "d.m.yyyy h h", the date of a row or a step in messages.
std::string date_text(const model_date& date);

// Gregorian leap years: divisible by 4, and by 400 when by 100.
bool is_leap_year(int64_t year) noexcept;
// February of the land-use classes: 29 days when the year is divisible by 4
// and not by 400 (so 1900 has 29 days and 2000 has 28).
int landuse_february_days(int64_t year) noexcept;
// February of the model time's month table: 29 days when the end year of the
// run is divisible by 4 and not by 100 (so 2000 has 28 days).
int model_time_february_days(int64_t end_year) noexcept;

// Days of a month of a year; 0 for a month outside 1 to 12.
int days_in_month(int64_t year, int64_t month) noexcept;
int days_in_month(calendar_kind kind, int64_t year, int64_t month) noexcept;
// A year from 1 to 9999, month 1 to 12, a day that exists in it and an hour
// from 0 to 24.
bool is_calendar_date(const model_date& date) noexcept;
bool is_calendar_date(calendar_kind kind, const model_date& date) noexcept;
// A day and month that some year of the calendar has: 29 February is one of
// the Gregorian calendar (of its leap years), not of one of 365 days.
bool is_day_of_calendar(calendar_kind kind, int64_t month, int64_t day) noexcept;
// The days of a year of the calendar (366 for the Gregorian one: a day of
// the year up to it comes in its leap years).
int days_in_year(calendar_kind kind) noexcept;
// Days from 1 January 1970 to a Gregorian date (negative before it); any
// month and day are counted on arithmetically.
int64_t civil_day_number(int64_t year, int64_t month, int64_t day) noexcept;
// Hours from a fixed origin to the date: differences give the hours between
// two dates of the same calendar.
int64_t hour_number(const model_date& date) noexcept;
int64_t hour_number(calendar_kind kind, const model_date& date) noexcept;

// Day of the year: the day plus the lengths of the months before the month,
// at most the twelve of the table.
int64_t day_of_year(const month_table& months, int64_t day, int64_t month) noexcept;

// The month lengths by which a run closes its months and years, from a
// model object's own table: that table for Gregorian rows; February of 28
// days in a calendar of 365 days; 30 days each in one of 360 days.
month_table calendar_months(calendar_kind kind, const month_table& table) noexcept;
// The end of a year: the last day of month 12 in the table.
bool is_last_day_of_year(const month_table& months, int64_t day, int64_t month) noexcept;

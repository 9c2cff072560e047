// The calendar of station rows and of the simulated period: which dates
// exist (Gregorian leap years) and the hours between two dates.
#include <gtest/gtest.h>

#include "modelbase/calendar.h"

namespace test_calendar {

TEST(Calendar, DatesThatExist) {
  struct row {
    model_date date;  // year, month, day, hour
    bool exists;
  } rows[] = {
      {{2001, 1, 31, 0}, true},
      {{2001, 4, 31, 0}, false},   // April has 30 days
      {{2001, 2, 29, 0}, false},   // common year
      {{2004, 2, 29, 12}, true},   // divisible by 4
      {{1900, 2, 29, 0}, false},   // divisible by 100
      {{2000, 2, 29, 0}, true},    // divisible by 400
      {{2001, 13, 1, 0}, false},
      {{2001, 0, 1, 0}, false},
      {{2001, 1, 0, 0}, false},
      {{2001, 12, 31, 24}, true},  // daily rows dated at the end of the day
      {{2001, 12, 31, 25}, false},
      {{2001, 12, 31, -1}, false},
      {{0, 1, 1, 0}, false},
      {{10000, 1, 1, 0}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.date.day) + "." + std::to_string(r.date.month) + "." +
                 std::to_string(r.date.year) + " " + std::to_string(r.date.hour) + " h");
    EXPECT_EQ(is_calendar_date(r.date), r.exists);
  }
}

TEST(Calendar, HoursBetweenDates) {
  struct row {
    model_date from, to;
    int64_t hours;  // counted by hand on a calendar
  } rows[] = {
      {{2001, 1, 1, 0}, {2001, 1, 1, 1}, 1},
      {{2001, 1, 31, 23}, {2001, 2, 1, 0}, 1},
      {{2001, 1, 1, 24}, {2001, 1, 2, 0}, 0},       // hour 24 is the next day's hour 0
      {{2001, 2, 28, 0}, {2001, 3, 1, 0}, 24},      // common year
      {{2004, 2, 28, 0}, {2004, 3, 1, 0}, 48},      // leap year
      {{2000, 2, 28, 0}, {2000, 3, 1, 0}, 48},      // 2000 is a leap year
      {{1900, 2, 28, 0}, {1900, 3, 1, 0}, 24},      // 1900 is not
      {{2001, 12, 31, 0}, {2002, 1, 1, 0}, 24},
      {{2001, 1, 1, 0}, {2002, 1, 1, 0}, 365 * 24},
      {{2004, 1, 1, 0}, {2005, 1, 1, 0}, 366 * 24},
      {{2001, 1, 2, 0}, {2001, 1, 1, 0}, -24},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.from.year) + "-" + std::to_string(r.from.month) + "-" +
                 std::to_string(r.from.day));
    EXPECT_EQ(hour_number(r.to) - hour_number(r.from), r.hours);
  }
}

TEST(Calendar, TheRulesOfFebruary) {
  // One calendar, three rules: the Gregorian one of dates, the land-use
  // classes' (divisible by 4, not by 400) and the model time's (divisible by
  // 4, not by 100), counted by hand.
  struct row {
    int64_t year;
    bool leap;             // Gregorian
    int landuse_february;  // [d]
    int model_time_february;
  } rows[] = {
      {2001, false, 28, 28}, {2004, true, 29, 29}, {1900, false, 29, 28},
      {2000, true, 28, 28},  {2100, false, 29, 28}, {2400, true, 28, 28},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.year);
    EXPECT_EQ(is_leap_year(r.year), r.leap);
    EXPECT_EQ(days_in_month(r.year, 2), r.leap ? 29 : 28);
    EXPECT_EQ(landuse_february_days(r.year), r.landuse_february);
    EXPECT_EQ(model_time_february_days(r.year), r.model_time_february);
  }
}

TEST(Calendar, CalendarsOf365And360Days) {
  struct row {
    calendar_kind kind;
    model_date date, next;
    bool exists;
    int64_t hours;  // from date to next, counted by hand; 0 when date does not exist
  } rows[] = {
      {calendar_kind::days_365, {2004, 2, 28, 0}, {2004, 3, 1, 0}, true, 24},
      {calendar_kind::days_365, {2004, 2, 29, 0}, {2004, 3, 1, 0}, false, 0},
      {calendar_kind::days_365, {2003, 12, 31, 0}, {2004, 1, 1, 0}, true, 24},
      {calendar_kind::days_365, {2003, 1, 1, 0}, {2004, 1, 1, 0}, true, 365 * 24},
      {calendar_kind::days_360, {2001, 2, 30, 0}, {2001, 3, 1, 0}, true, 24},
      {calendar_kind::days_360, {2001, 1, 30, 0}, {2001, 2, 1, 0}, true, 24},
      {calendar_kind::days_360, {2001, 1, 31, 0}, {2001, 2, 1, 0}, false, 0},
      {calendar_kind::days_360, {2001, 12, 30, 23}, {2002, 1, 1, 0}, true, 1},
      {calendar_kind::days_360, {2001, 1, 1, 0}, {2002, 1, 1, 0}, true, 360 * 24},
      {calendar_kind::gregorian, {2001, 2, 30, 0}, {2001, 3, 1, 0}, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(calendar_words(r.kind) + ", " + std::to_string(r.date.day) + "." +
                 std::to_string(r.date.month) + "." + std::to_string(r.date.year));
    EXPECT_EQ(is_calendar_date(r.kind, r.date), r.exists);
    if (r.exists) {
      EXPECT_EQ(hour_number(r.kind, r.next) - hour_number(r.kind, r.date), r.hours);
    }
  }
  EXPECT_EQ(days_in_month(calendar_kind::days_360, 2004, 2), 30);
  EXPECT_EQ(days_in_month(calendar_kind::days_365, 2004, 2), 28);
  EXPECT_EQ(days_in_month(calendar_kind::days_360, 2004, 13), 0);
}

TEST(Calendar, DayOfTheYearAndDayNumbers) {
  // Days of the year of a year without leap day, and with a 29 February.
  month_table leap_year = COMMON_YEAR_MONTHS;
  leap_year[2] = 29;
  EXPECT_EQ(day_of_year(COMMON_YEAR_MONTHS, 1, 1), 1);
  EXPECT_EQ(day_of_year(COMMON_YEAR_MONTHS, 1, 3), 60);
  EXPECT_EQ(day_of_year(leap_year, 1, 3), 61);
  EXPECT_EQ(day_of_year(COMMON_YEAR_MONTHS, 31, 12), 365);
  // Beyond December the twelve months are all there are.
  EXPECT_EQ(day_of_year(COMMON_YEAR_MONTHS, 1, 14), 366);
  // 1 January 1970 (a Thursday) is day 0; 5 March 2010, a Friday, is 14673 =
  // 7 x 2096 + 1 days on.
  EXPECT_EQ(civil_day_number(1970, 1, 1), 0);
  EXPECT_EQ(civil_day_number(2010, 3, 5), 14673);
  EXPECT_EQ(civil_day_number(1969, 12, 31), -1);
}

TEST(Calendar, MonthsAndYearsCloseOnTheLastDaysOfTheRowsCalendar) {
  // A model object's table with a 29 February (the model time's in a leap
  // end year) in each calendar of station rows; lengths counted by hand.
  month_table leap_table = COMMON_YEAR_MONTHS;
  leap_table[2] = 29;
  struct row {
    calendar_kind kind;
    month_table table;
    int february, april, december;  // [d] of the months closed
  } rows[] = {
      {calendar_kind::gregorian, leap_table, 29, 30, 31},
      {calendar_kind::gregorian, COMMON_YEAR_MONTHS, 28, 30, 31},
      {calendar_kind::days_365, leap_table, 28, 30, 31},
      {calendar_kind::days_360, leap_table, 30, 30, 30},
      {calendar_kind::days_360, COMMON_YEAR_MONTHS, 30, 30, 30},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(calendar_words(r.kind) + ", February of the table " + std::to_string(r.table[2]));
    const month_table months = calendar_months(r.kind, r.table);
    EXPECT_EQ(months[2], r.february);
    EXPECT_EQ(months[4], r.april);
    EXPECT_EQ(months[12], r.december);
    EXPECT_TRUE(is_last_day_of_year(months, r.december, 12));
    EXPECT_FALSE(is_last_day_of_year(months, r.december - 1, 12));
    EXPECT_FALSE(is_last_day_of_year(months, r.december, 11));
  }
}

}  // namespace test_calendar

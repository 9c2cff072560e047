// The dates of station rows as data tools and climate models write them:
// calendars of 365 and 360 days, a clock with daylight saving time. What
// must run runs with its step found; gaps, rows going backwards, dates of
// no calendar and rows shorter than an hour stay faults.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "meteo/meteoint_rowdates.h"

namespace test_meteoint_rowdates {

namespace {

using dates = std::vector<model_date>;

// count rows from d on, step_hours apart, each date written per_date times,
// in the calendar kind.
dates series(model_date d, int count, int step_hours, calendar_kind kind = calendar_kind::gregorian,
             int per_date = 1) {
  // Each date is pushed per_date times before the hour advances. Whole days then roll over through
  // days_in_month of the given kind, so the hour never reaches 24. For example, a 24-hour step
  // from 28.2.2004 in days_365 gives 1.3.2004, while the Gregorian kind gives 29.2.2004.
  dates out;
  for (int k = 0; k < count; ++k) {
    for (int r = 0; r < per_date; ++r) out.push_back(d);
    d.hour += step_hours;
    while (d.hour >= 24) {
      d.hour -= 24;
      if (++d.day > days_in_month(kind, d.year, d.month)) {
        d.day = 1;
        if (++d.month > 12) {
          d.month = 1;
          ++d.year;
        }
      }
    }
  }
  return out;
}

// Appends b after a and returns the result; a is taken by value.
dates joined(dates a, const dates& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Removes every row equal to d, not just the first.
dates without(dates a, const model_date& d) {
  std::erase(a, d);
  return a;
}

// The date inserted again right after its first row.
dates twice(dates a, const model_date& d) {
  // Only the first row equal to d is doubled; later equal rows are left alone.
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] == d) {
      a.insert(a.begin() + static_cast<std::ptrdiff_t>(k) + 1, d);
      break;
    }
  return a;
}

// Feeds the rows (the first is the start row, at line 6) until one does not
// fit, in the calendar told, or in any.
row_date_check checked(const dates& rows, std::optional<calendar_kind> told = std::nullopt) {
  row_date_check check(rows.front(), 6, told);
  for (size_t k = 1; k < rows.size() && check.fits(); ++k)
    check.add(rows[k], 6 + static_cast<int64_t>(k));
  return check;
}

// 2004 is a leap year, so its Gregorian calendar has 29 February and the 365-day calendar does
// not.
const model_date JAN_2004{2004, 1, 1, 0};

TEST(StationRowDates, LegitimateUnusualRowsRun) {
  struct row {
    const char* name;
    dates rows;
    calendar_kind calendar;
    int64_t step_minutes;
    int skipped, repeated;
    std::string warning;  // the start of the findings in words; "" for none
    std::optional<calendar_kind> told = std::nullopt;
  };
  // 366 * 24 = 8784 hourly rows cover all of 2004.
  const dates hourly_2004 = series(JAN_2004, 366 * 24, 1);
  // Dropping 28.3 2 h moves 3 h from index 2091 to 2090, which is row 2096. Doubling 31.10 2 h, at
  // index 7298 - 1 = 7297, puts the copy at index 7298, which is row 7304. Both numbers appear in
  // the warning below.
  const dates dst = twice(without(hourly_2004, {2004, 3, 28, 2}), {2004, 10, 31, 2});
  const std::vector<row> rows = {
      {"Gregorian days over 29 February", series(JAN_2004, 100, 24), calendar_kind::gregorian, 1440,
       0, 0, ""},
      {"hourly rows dated 1 to 24", series({2001, 1, 1, 1}, 72, 1), calendar_kind::gregorian, 60,
       0, 0, ""},
      {"365 days: 28 February, then 1 March of a leap year",
       series(JAN_2004, 100, 24, calendar_kind::days_365), calendar_kind::days_365, 1440, 0, 0,
       "its rows follow a calendar of 365 days (no 29 February), not the Gregorian one (row 65 "
       "is dated 1.3.2004 0 h, 48 h after the row before it (28.2.2004 0 h)"},
      {"360 days: 30 January, 1 February, 29 and 30 February",
       series({2001, 1, 1, 0}, 100, 24, calendar_kind::days_360), calendar_kind::days_360, 1440, 0,
       0,
       "its rows follow a calendar of 360 days (twelve months of 30 days: grids by month close "
       "on the 30th, grids by year on 30 December), not the Gregorian one (row 36 is dated "
       "1.2.2001 0 h, 48 h after the row before it (30.1.2001 0 h)"},
      {"360 days, hourly over the end of a year",
       series({2001, 12, 29, 0}, 96, 1, calendar_kind::days_360), calendar_kind::days_360, 60, 0,
       0, "its rows follow a calendar of 360 days"},
      // Told by all rows of the files, which warned of it.
      {"360 days told, rows that look Gregorian", series({2001, 12, 1, 0}, 30, 24),
       calendar_kind::days_360, 1440, 0, 0, "", calendar_kind::days_360},
      {"Gregorian days told", series(JAN_2004, 100, 24), calendar_kind::gregorian, 1440, 0, 0, "",
       calendar_kind::gregorian},
      {"a clock with daylight saving time", dst, calendar_kind::gregorian, 60, 1, 1,
       "it skips an hour once, once a year at most, as a clock does that changes to daylight "
       "saving time (first at row 2096, dated 28.3.2004 3 h); it writes an hour twice once, "
       "once a year at most, as a clock does that changes back from daylight saving time (first "
       "at row 7304, dated 31.10.2004 2 h)"},
      {"daylight saving time in each of two years",
       twice(twice(without(without(series(JAN_2004, 2 * 366 * 24, 1), {2004, 3, 28, 2}),
                           {2005, 3, 27, 2}),
                   {2004, 10, 31, 2}),
             {2005, 10, 30, 2}),
       calendar_kind::gregorian, 60, 2, 2, "it skips an hour 2 times"},
  };
  // Each case must fit. Its findings give the calendar, the step in minutes, the counts of skipped
  // and repeated hours, and the last row.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const row_date_check check = checked(r.rows, r.told);
    ASSERT_TRUE(check.fits()) << check.fault();
    const row_date_findings& f = check.findings();
    EXPECT_EQ(f.calendar, r.calendar);
    EXPECT_EQ(f.step_minutes, r.step_minutes);
    EXPECT_EQ(f.skipped_hours, r.skipped);
    EXPECT_EQ(f.repeated_hours, r.repeated);
    EXPECT_EQ(f.last, r.rows.back());
    // Only the start of the findings text is compared, so the longer warnings are checked by
    // prefix.
    const std::string words = check.unusual_findings();
    if (r.warning.empty()) {
      EXPECT_EQ(words, "");
    } else {
      EXPECT_EQ(words.substr(0, r.warning.size()), r.warning) << words;
    }
  }
}

// Every case must stop at a fault; the test compares the fault's opening words.
TEST(StationRowDates, RowsThatFitNoCalendarStayFaults) {
  struct row {
    const char* name;
    dates rows;
    std::string fault;  // its start
    std::optional<calendar_kind> told = std::nullopt;
  };
  const dates hourly_2004 = series(JAN_2004, 366 * 24, 1);
  // Shared ending of the faults of daily rows.
  const std::string daily_tail =
      "; rows must follow each other by one step of 24 h, in order, without gaps";
  // Rows in the first cases: removing 4.1 puts 5.1 at index 3, row 9. Doubling 4.1 puts the copy
  // at index 4, row 10. The backwards row comes after five rows, at index 5, row 11.
  const std::vector<row> rows = {
      {"a day missing", without(series({2001, 1, 1, 0}, 10, 24), {2001, 1, 4, 0}),
       "row 9 is dated 5.1.2001 0 h, 48 h after the row before it (3.1.2001 0 h)" + daily_tail},
      {"a day written twice", twice(series({2001, 1, 1, 0}, 10, 24), {2001, 1, 4, 0}),
       "row 10 is dated 4.1.2001 0 h, 0 h after the row before it (4.1.2001 0 h)" + daily_tail},
      {"a row going backwards", joined(series({2001, 1, 1, 0}, 5, 24), {{2001, 1, 3, 0}}),
       "row 11 is dated 3.1.2001 0 h, -48 h after the row before it (5.1.2001 0 h)" + daily_tail},
      {"31 April", joined(series({2001, 4, 29, 0}, 2, 24), {{2001, 4, 31, 0}}),
       "row 8 is dated 31.4.2001 0 h, which is no date of the calendar (year 1 to 9999, month 1 "
       "to 12, a day of that month, hour 0 to 24)"},
      {"two hours skipped in one year",
       without(without(hourly_2004, {2004, 3, 28, 2}), {2004, 10, 31, 2}),
       "row 7303 is dated 31.10.2004 3 h, 2 h after the row before it (31.10.2004 1 h); rows "
       "must follow each other by one step of 1 h, in order, without gaps, but for an hour "
       "skipped and an hour written twice, each once a year"},
      {"an hour written twice twice in one year",
       twice(twice(hourly_2004, {2004, 3, 28, 2}), {2004, 10, 31, 2}),
       "row 7306 is dated 31.10.2004 2 h, 0 h after the row before it (31.10.2004 2 h)"},
      {"an hour skipped in three-hourly rows", without(series(JAN_2004, 20, 3), {2004, 1, 2, 3}),
       "row 15 is dated 2.1.2004 6 h, 6 h after the row before it (2.1.2004 0 h); rows must "
       "follow each other by one step of 3 h"},
      {"two rows to a day", series({2001, 1, 1, 0}, 3, 24, calendar_kind::gregorian, 2),
       "rows 6 and 7 are both dated 1.1.2001 0 h: a step must be at least one hour long, as the "
       "date of a step resolves the hour and days, months and years end on the step whose hour "
       "ends the day; aggregate the rows to hourly rows"},
      {"365 days, and a day missing in it",
       without(series(JAN_2004, 100, 24, calendar_kind::days_365), {2004, 3, 10, 0}),
       "row 74 is dated 11.3.2004 0 h, 48 h after the row before it (9.3.2004 0 h); rows must "
       "follow each other by one step of 24 h, in order, without gaps (in a calendar of 365 "
       "days, which the rows follow longest); in the Gregorian calendar: row 65 is dated "
       "1.3.2004 0 h"},
      // The rows of a file told another calendar than the rows of its period.
      {"Gregorian told, 29 February of a common year",
       series({2001, 2, 27, 0}, 5, 24, calendar_kind::days_360),
       "row 8 is dated 29.2.2001 0 h, which is no date of the calendar (year 1 to 9999",
       calendar_kind::gregorian},
      {"360 days told, and a day missing in them",
       without(series({2001, 2, 27, 0}, 10, 24, calendar_kind::days_360), {2001, 3, 2, 0}),
       "row 11 is dated 3.3.2001 0 h, 48 h after the row before it (1.3.2001 0 h); rows must "
       "follow each other by one step of 24 h, in order, without gaps (in a calendar of 360 days, "
       "which the station rows follow)",
       calendar_kind::days_360},
  };
  // told is passed so that a calendar named by the files replaces the one the rows would suggest.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const row_date_check check = checked(r.rows, r.told);
    ASSERT_FALSE(check.fits());
    const std::string fault = check.fault();
    EXPECT_EQ(fault.substr(0, r.fault.size()), r.fault) << fault;
  }
}

// Rows shorter than an hour, dated at their hour or at the hour they end,
// in every calendar: refused at the first two rows of one hour, which the
// fault names.
TEST(StationRowDates, RowsShorterThanAnHourAreRefused) {
  // Every case stops at its first pair of rows in the same hour, however many rows follow or how
  // they are spread.
  struct row {
    const char* name;
    dates rows;
    std::string fault;  // its start
  };
  const std::string rule =
      ": a step must be at least one hour long, as the date of a step resolves the hour and "
      "days, months and years end on the step whose hour ends the day; aggregate the rows to "
      "hourly rows";
  const std::vector<row> rows = {
      {"half hours dated 0 to 23", series({2001, 1, 1, 0}, 48, 1, calendar_kind::gregorian, 2),
       "rows 6 and 7 are both dated 1.1.2001 0 h" + rule},
      {"half hours dated 1 to 24", series({2001, 1, 1, 1}, 48, 1, calendar_kind::gregorian, 2),
       "rows 6 and 7 are both dated 1.1.2001 1 h" + rule},
      {"quarter hours of 360 days", series({2001, 2, 30, 0}, 8, 1, calendar_kind::days_360, 4),
       "rows 6 and 7 are both dated 30.2.2001 0 h" + rule},
      {"hour 24 and hour 0 of the next day", {{2001, 1, 1, 24}, {2001, 1, 2, 0}, {2001, 1, 2, 1}},
       "rows 6 and 7 are dated 1.1.2001 24 h and 2.1.2001 0 h, the same hour" + rule},
      {"quarter hours, the hour after the change written twice",
       [] {
         // Six hours with four rows each make 24 rows. Inserting four more hour-2 rows at index 12
         // gives that hour eight rows.
         dates r = series({2004, 10, 31, 0}, 6, 1, calendar_kind::gregorian, 4);
         const dates again(4, model_date{2004, 10, 31, 2});
         r.insert(r.begin() + 12, again.begin(), again.end());
         return r;
       }(),
       "rows 6 and 7 are both dated 31.10.2004 0 h" + rule},
      {"an hour of quarter hours one row short",
       [] {
         // Erasing index 9 leaves hour 2 with three rows, but the fault is still found at the
         // first two rows of hour 0.
         dates r = series({2001, 1, 1, 0}, 5, 1, calendar_kind::gregorian, 4);
         r.erase(r.begin() + 9);
         return r;
       }(),
       "rows 6 and 7 are both dated 1.1.2001 0 h" + rule},
      {"seven rows to an hour", series({2001, 1, 1, 0}, 3, 1, calendar_kind::gregorian, 7),
       "rows 6 and 7 are both dated 1.1.2001 0 h" + rule},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // No calendar is told, so the check may choose any calendar and still refuses the rows.
    const row_date_check check = checked(r.rows);
    ASSERT_FALSE(check.fits());
    const std::string fault = check.fault();
    EXPECT_EQ(fault.substr(0, r.fault.size()), r.fault) << fault;
  }
}

// A period that holds every row of the tables below.
const model_date EVER_FIRST{1, 1, 1, 0};
// Hour 24 of the last day keeps every row in every case inside the period.
const model_date EVER_LAST{9999, 12, 31, 24};

// Every dated row of a file, in any order and with gaps, rules out the
// calendars that lack its date; within the run's period, also those that
// put it more than a step after the row before, where another calendar
// puts it one step after. Outside the period such a row is a gap.
TEST(StationRowDates, EveryRowOfAFileTellsItsCalendar) {
  // For each case the survey reports which of the three calendars it allows and the evidence
  // against the Gregorian one. A row outside the period only counts against a calendar that lacks
  // its date.
  struct row {
    const char* name;
    dates rows;
    std::array<bool, 3> allowed;  // Gregorian, 365 days, 360 days
    std::string not_gregorian;    // the start of the evidence against the Gregorian calendar
    model_date first = EVER_FIRST;  // the run's period
    model_date last = EVER_LAST;
  };
  // 360 days from 1.1.2001 reach 29.2.2001 at index 30 + 28 = 58, row 64, which the Gregorian
  // calendar lacks.
  const dates year_360 = series({2001, 1, 1, 0}, 360, 24, calendar_kind::days_360);
  // 365 days from 1.1.2004 pass from 28.2 at row 64 to 1.3 at row 65, 48 h apart in the Gregorian
  // calendar.
  const dates year_365 = series(JAN_2004, 365, 24, calendar_kind::days_365);
  const std::vector<row> rows = {
      {"a Gregorian year", series(JAN_2004, 366, 24), {true, false, false}, ""},
      {"a year of 360 days", year_360, {false, false, true},
       "row 64 is dated 29.2.2001 0 h, which is no date of the calendar"},
      {"a year of 360 days, hourly", series({2001, 1, 28, 0}, 40 * 24, 1, calendar_kind::days_360),
       {false, false, true}, "row 750 is dated 29.2.2001 0 h"},
      {"a year of 365 days", year_365, {false, true, false},
       "row 65 is dated 1.3.2004 0 h, 48 h after the row before it (28.2.2004 0 h), where the "
       "rows follow each other by 24 h, as in a calendar of 365 days"},
      {"1 to 30 December of 360 days: nothing told", series({2001, 12, 1, 0}, 30, 24),
       {true, true, true}, ""},
      {"months of 360 days without a February: 30 January, then 1 February",
       series({2001, 1, 1, 0}, 50, 24, calendar_kind::days_360), {false, false, true},
       "row 36 is dated 1.2.2001 0 h, 48 h after the row before it (30.1.2001 0 h), where the "
       "rows follow each other by 24 h, as in a calendar of 360 days"},
      {"gaps of days and rows out of order are no calendar's",
       joined(joined(without(series({2001, 1, 1, 0}, 40, 24), {2001, 1, 10, 0}),
                     series({2001, 1, 5, 0}, 3, 24)),
              series({2001, 3, 1, 0}, 3, 24)),
       {true, true, false}, ""},
      {"a date of no calendar tells nothing", joined(series(JAN_2004, 20, 24), {{2004, 4, 31, 0}}),
       {true, true, true}, ""},
      {"a clock with daylight saving time",
       twice(without(series({2004, 3, 27, 0}, 48, 1), {2004, 3, 28, 2}), {2004, 3, 28, 5}),
       {true, true, true}, ""},
      {"Gregorian rows without one 31 January fit no calendar",
       without(series(JAN_2004, 100, 24), {2004, 1, 31, 0}), {false, false, false},
       "row 36 is dated 1.2.2004 0 h, 48 h after the row before it (30.1.2004 0 h)"},
      // Outside the period a missing day is a gap, whichever day it is.
      {"a Gregorian record without its 29 February before the period",
       without(series(JAN_2004, 366, 24), {2004, 2, 29, 0}), {true, true, false}, "",
       {2004, 6, 1, 0}, {2004, 12, 31, 0}},
      {"a Gregorian record without its 29 February after the period",
       without(series(JAN_2004, 366, 24), {2004, 2, 29, 0}), {true, true, false}, "",
       {2004, 1, 1, 0}, {2004, 1, 31, 0}},
      {"a year of 365 days whose 28 February and 1 March lie around the start",
       year_365, {true, true, false}, "", {2004, 3, 1, 0}, {2004, 12, 30, 0}},
      {"a year of 360 days outside the period: its 30 February tells",
       year_360, {false, false, true}, "row 64 is dated 29.2.2001 0 h", {2001, 6, 1, 0},
       {2001, 6, 30, 0}},
      {"a year of 365 days with 28 February and 1 March in the period", year_365,
       {false, true, false}, "row 65 is dated 1.3.2004 0 h, 48 h after the row before it",
       {2004, 2, 28, 0}, {2004, 3, 1, 0}},
  };
  // The order matches the flags of allowed.
  const calendar_kind kinds[3] = {calendar_kind::gregorian, calendar_kind::days_365,
                                  calendar_kind::days_360};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The survey takes every row, in any order. The period decides where a step longer than one
    // step counts against a calendar.
    row_calendar_survey survey(r.first, r.last);
    for (size_t k = 0; k < r.rows.size(); ++k) survey.add(r.rows[k], 6 + static_cast<int64_t>(k));
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(survey.allows(kinds[k]), r.allowed[static_cast<size_t>(k)]) << k;
    // The evidence against the Gregorian calendar must be empty exactly when that calendar is
    // still allowed.
    const std::string why = survey.evidence(calendar_kind::gregorian);
    EXPECT_EQ(why.substr(0, r.not_gregorian.size()), r.not_gregorian) << why;
    EXPECT_EQ(why.empty(), r.not_gregorian.empty()) << why;
  }

  // A run's calendar is the first that the rows of every file allow.
  const auto survey_of = [](const dates& file_rows) {
    row_calendar_survey s(EVER_FIRST, EVER_LAST);
    for (size_t k = 0; k < file_rows.size(); ++k)
      s.add(file_rows[k], 6 + static_cast<int64_t>(k));
    return s;
  };
  const row_calendar_survey december = survey_of(series({2001, 12, 1, 0}, 30, 24));
  // Gregorian, 365 days, 360 days is the order in which the first allowed calendar is taken.
  // December 1 to 30 allows all three and gives Gregorian. Adding a 360-day file leaves only 360
  // days, and adding a 365-day file leaves only 365 days. A 365-day file with a 360-day file
  // leaves none, and no files at all give Gregorian.
  EXPECT_EQ(calendar_of_rows({december}), calendar_kind::gregorian);
  EXPECT_EQ(calendar_of_rows({december, survey_of(year_360)}), calendar_kind::days_360);
  EXPECT_EQ(calendar_of_rows({survey_of(year_365), december}), calendar_kind::days_365);
  EXPECT_EQ(calendar_of_rows({survey_of(year_365), survey_of(year_360)}), std::nullopt);
  EXPECT_EQ(calendar_of_rows({}), calendar_kind::gregorian);
}

}  // namespace

}  // namespace test_meteoint_rowdates

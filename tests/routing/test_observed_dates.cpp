// The dates of the steps whose observed rows a window row stands for: whole
// steps after the start in the run's calendar, a day written to hour 24
// keeping its days ending at hour 24, as daily records dated at the end of
// the day are.
#include <gtest/gtest.h>

#include <vector>

#include "routing/observed_dates.h"

namespace test_observed_dates {

namespace {

TEST(ObservedDates, HoursAfterADateInTheRunsCalendar) {
  struct row {
    const char* name;
    calendar_kind kind;
    model_date from;
    int64_t hours;
    model_date expected;
  };
  const std::vector<row> rows = {
      {"within a day", calendar_kind::gregorian, {2001, 1, 1, 0}, 23, {2001, 1, 1, 23}},
      {"to the next day", calendar_kind::gregorian, {2001, 1, 1, 0}, 24, {2001, 1, 2, 0}},
      {"days ending at hour 24", calendar_kind::gregorian, {2001, 1, 1, 24}, 48, {2001, 1, 3, 24}},
      {"hour 24, an hour on", calendar_kind::gregorian, {2001, 1, 1, 24}, 1, {2001, 1, 2, 1}},
      {"over a leap day", calendar_kind::gregorian, {2004, 2, 28, 0}, 24, {2004, 2, 29, 0}},
      {"over a leap day of 365 days", calendar_kind::days_365, {2004, 2, 28, 0}, 24,
       {2004, 3, 1, 0}},
      {"over 30 February of 360 days", calendar_kind::days_360, {2001, 2, 30, 0}, 24,
       {2001, 3, 1, 0}},
      {"over the end of a year", calendar_kind::gregorian, {2000, 12, 31, 12}, 36,
       {2001, 1, 2, 0}},
      {"a year of hours", calendar_kind::days_360, {2001, 1, 1, 0}, 360 * 24, {2002, 1, 1, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const model_date d = hours_after(r.kind, r.from, r.hours);
    EXPECT_EQ(d, r.expected) << date_text(d);
    // The hours between the dates are those asked for.
    EXPECT_EQ(hour_number(r.kind, d) - hour_number(r.kind, r.from), r.hours);
  }
}

}  // namespace

}  // namespace test_observed_dates

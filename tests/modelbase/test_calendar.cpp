// The calendar of station rows and of the simulated period: which dates
// exist (Gregorian leap years) and the hours between two dates.
#include <gtest/gtest.h>

#include "modelbase/calendar.h"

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

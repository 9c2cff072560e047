// The dates of a station file's rows from the start row on, checked as they
// come: each row must follow the one before it by one step. Data tools and
// climate models write station data in more than one way, and these run:
// - a calendar of 365 days (28 February, then 1 March, also in a leap year)
//   or of 360 days (twelve months of 30 days, so 29 and 30 February);
// - a local clock with daylight saving time: an hour skipped and an hour
//   written twice, each at most once a year.
// A gap that fits none of these, rows going backwards, a date of no calendar
// and rows of one hour stay faults: the values would run shifted against the
// model time. Rows shorter than an hour cannot run: the date of a step
// resolves the hour, and the day, the month and the year close on the step
// whose hour ends the day, which such rows either never reach or reach
// twice. Pure: no files, no diagnostics.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "meteo/meteoint_records.h"
#include "modelbase/calendar.h"

// What the rows of a file were found to follow.
struct row_date_findings {
  calendar_kind calendar = calendar_kind::gregorian;
  int64_t step_hours = 0;    // [h] between the dates of two steps; 0 when one date is all
  int64_t step_minutes = 0;  // [min] the step of the rows; 0 when one row is all the run needs
  // Hours skipped and hours written twice by a daylight-saving clock.
  int skipped_hours = 0;
  int64_t first_skip_line = 0;
  model_date first_skip_date;  // the row after the gap
  int repeated_hours = 0;
  int64_t first_repeat_line = 0;
  model_date first_repeat_date;
  // The last row given.
  model_date last;
  int64_t last_line = 0;
};

class row_date_check {
 public:
  // The start row's date (years completed) and line number.
  row_date_check(const model_date& start, int64_t start_line);
  // The date of the next row (years completed) and its line number.
  void add(const model_date& date, int64_t line);
  // Whether the rows so far fit one calendar.
  bool fits() const;
  // What the rows follow: the first calendar that fits, in the order
  // Gregorian, 365 days, 360 days.
  const row_date_findings& findings() const;
  // Why no calendar fits: the fault of the calendar the rows fitted
  // longest, with the Gregorian one beside it when that is another.
  std::string fault() const;
  // The findings worth a warning, in words; empty for Gregorian rows of one
  // step apart.
  std::string unusual_findings() const;

 private:
  struct candidate {
    calendar_kind kind = calendar_kind::gregorian;
    bool alive = true;
    std::string fault;
    int64_t fault_line = 0;
    row_date_findings found;
    int group_rows = 1;           // rows of the hour of the last row
    bool group_repeated = false;  // the group is an hour written twice
    int64_t repeat_line = 0;      // its first row written the second time
    int64_t last_skip_year = 0;
    int64_t last_repeat_year = 0;
  };
  void add_to(candidate& c, const model_date& date, int64_t line) const;
  void close_group(candidate& c, const model_date& date, int64_t line) const;
  void fail(candidate& c, int64_t line, const std::string& why) const;

  std::array<candidate, 3> candidates;
};

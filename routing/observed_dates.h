// The dates of the observed discharge file's rows, checked once before the
// run: the routing pairs each step with the row dated with that step's date,
// not with the row that follows the last one taken, so that a gauge record
// that lacks rows (days of a broken gauge, rows a tool dropped) compares no
// step with another day's discharge.
//
// The rows of the run's period (from the first row dated within it, in file
// order, to the first dated after its end) must stand in the order of their
// dates, each date once; a gauge on a local clock writes one hour twice a
// year where the clock changes back from daylight saving time, and that hour
// is taken once, from its first row. A row of a date that the run's calendar
// lacks (29 February in a run of 365 days) belongs to no step and is passed
// over. Rows outside the period are not looked at: a record may hold years
// before and after it, in any order. Pure: no files, no diagnostics.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "modelbase/calendar.h"

// The hour of a row's date in the run's calendar (hour_number), or
// NO_OBSERVED_HOUR for a date of no day of that calendar.
inline constexpr int64_t NO_OBSERVED_HOUR = std::numeric_limits<int64_t>::min();
int64_t observed_row_hour(calendar_kind kind, const model_date& date) noexcept;

// The date of the step hours after date, in the calendar: a date written at
// hour 24 keeps ending its days at hour 24, any other runs them from 0 to 23.
model_date hours_after(calendar_kind kind, model_date date, int64_t hours) noexcept;

class observed_row_dates {
 public:
  // kind: the run's calendar; first, last: the run's period.
  observed_row_dates(calendar_kind kind, const model_date& first, const model_date& last);
  // The data row row (from 1, in file order) and its date (years completed).
  // False once the rows are refused (fault).
  bool add(const model_date& date, int64_t row);
  // Why the rows are refused: the row and the rule; empty while they are not.
  const std::string& fault() const { return refusal; }
  // The first row of the period, or 0 when no row is dated within it.
  int64_t first_row() const { return first_period_row; }
  // What the rows of the period hold that a WARNING should tell: the hours
  // written twice and the rows of no date of the calendar, each with its
  // first row; empty when there is nothing.
  std::string notes() const;
  // To be called after the last row: an hour written twice at the period's
  // first row is then judged by what follows it.
  bool finish();

 private:
  void refuse(const std::string& why);
  bool close_repeat_check(int64_t advance);

  calendar_kind calendar;
  int64_t first_hour = 0;  // [h] hour_number of the period's first and last date
  int64_t last_hour = 0;
  std::string refusal;
  int64_t first_period_row = 0;
  bool done = false;  // a row dated after the period has come
  model_date previous;
  int64_t previous_row = 0;
  int64_t previous_hour = 0;
  int64_t previous_advance = 0;  // [h] into the previous row; 0 at the period's first row
  int rows_of_hour = 0;          // rows of the previous row's hour
  bool repeat_to_judge = false;  // an hour written twice before the advance of the rows was known
  int64_t last_repeat_year = 0;
  int repeated_hours = 0;
  int64_t first_repeat_row = 0;
  model_date first_repeat_date;
  int no_date_rows = 0;
  int64_t first_no_date_row = 0;
  model_date first_no_date;
};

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
#include <map>
#include <optional>
#include <string>
#include <vector>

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
  // The start row's date (years completed) and line number; told: the
  // calendar of the run's rows when every row of the files told it
  // (row_calendar_survey), the only one the rows may then follow.
  row_date_check(const model_date& start, int64_t start_line,
                 std::optional<calendar_kind> told = std::nullopt);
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
  // step apart. A calendar that was told is the survey's to report.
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
  std::optional<calendar_kind> told_calendar;
};

// "its rows follow <calendar> (<what it means>), not the Gregorian one
// (<why not>)": the warning on rows of a calendar of 365 or 360 days.
std::string calendar_finding_text(calendar_kind kind, const std::string& why_not_gregorian);

// The calendars that the rows of a whole station file allow, from every row
// that holds a date, before the start and after the end of a run too: the
// rows of a run's own period may show nothing of their calendar (1 to 30
// December of twelve 30-day months look Gregorian), yet the run closes its
// months and years by it. Rows outside the period may have gaps and stand
// in any order, so there only a date that a calendar lacks rules it out (29
// or 30 February, a 31st); a Gregorian record without its 29 February
// tells nothing. Within the period, where the rows must follow each other
// by one step, so do two rows a step apart in another calendar but not in
// it (28 February and 1 March 2004 a day apart: 365 days), the step being
// the advance that most rows have in every calendar alike. A date of no
// calendar (31 April) tells nothing. Pure.
class row_calendar_survey {
 public:
  // first, end: the run's period as written (years completed); rows
  // compare by their date as written.
  row_calendar_survey(const model_date& first, const model_date& end);
  // The date of a row (years completed) and its line number, in file order.
  void add(const model_date& date, int64_t line);
  // Whether the rows given may follow kind, and why not: a date it lacks,
  // else two rows of the period a step apart in another calendar only;
  // empty when they may.
  bool allows(calendar_kind kind) const { return evidence(kind).empty(); }
  std::string evidence(calendar_kind kind) const;

 private:
  // Two rows in a row whose advance differs between the calendars that
  // hold both.
  struct row_pair {
    model_date before;
    model_date after;
    int64_t line = 0;
  };
  int64_t usual_step() const;  // [h] the advance most rows agree on; 0 without one
  bool in_period(const model_date& date) const;

  model_date period_first;
  model_date period_last;
  std::array<std::string, 3> date_faults;  // per calendar, of the first date it lacks
  std::vector<row_pair> disputed;
  std::map<int64_t, int64_t> agreed_steps;  // [h] advance of rows all calendars agree on, count
  bool has_last = false;
  model_date last;
};

// The calendar of a run: the first of the Gregorian, 365 and 360 days that
// the rows of every file allow; none when the files allow none in common.
std::optional<calendar_kind> calendar_of_rows(const std::vector<row_calendar_survey>& files);

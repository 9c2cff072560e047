/*
 * Checks the dates of the observed discharge rows as they are fed one at a time, in file order, to
 * add, keeping the first reason for refusal and counting what a warning should report. The
 * constructor turns the run's period into hour numbers. add skips rows until the first one dated
 * within the period, then compares each dated row's hour with the previous one until a row dated
 * after the period ends the checking. A repeated hour at the period's start is judged only once
 * the following advance is known, so finish must run after the last row before fault and notes are
 * read.
 */
#include "routing/observed_dates.h"

namespace {

constexpr int64_t HOURS_PER_DAY = 24;
constexpr int64_t CLOCK_CHANGE_ADVANCE = 1;  // [h] between the rows around an hour written twice
// The rule a date written twice breaks.
constexpr const char* ONCE_RULE =
    "a date is written once, but for the hour that a clock changing back from daylight saving "
    "time writes twice in hourly rows, once a year";

std::string row_dated(int64_t row, const model_date& date) {
  return "row " + std::to_string(row) + " is dated " + date_text(date);
}

// A count of 1 gives an empty text; a count of 3 gives " (and 2 rows more)".
std::string more_rows(int count) {
  return count == 1 ? std::string() : " (and " + std::to_string(count - 1) + " rows more)";
}

}  // namespace

int64_t observed_row_hour(calendar_kind kind, const model_date& date) noexcept {
  return is_calendar_date(kind, date) ? hour_number(kind, date) : NO_OBSERVED_HOUR;
}

// The hours are added and then whole days are taken off while the hour is past the day's last
// hour, with month and year rolled over from the calendar's month lengths. For example, 23:00 plus
// 2 h gives 01:00 the next day, and 24:00 plus 24 h gives 24:00 the next day.
model_date hours_after(calendar_kind kind, model_date date, int64_t hours) noexcept {
  const int64_t last_hour_of_day = date.hour == HOURS_PER_DAY ? HOURS_PER_DAY : HOURS_PER_DAY - 1;
  date.hour += hours;
  while (date.hour > last_hour_of_day) {
    date.hour -= HOURS_PER_DAY;
    if (++date.day > days_in_month(kind, date.year, date.month)) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
  return date;
}

observed_row_dates::observed_row_dates(calendar_kind kind, const model_date& first,
                                       const model_date& last)
    : calendar(kind), first_hour(hour_number(kind, first)), last_hour(hour_number(kind, last)) {}

void observed_row_dates::refuse(const std::string& why) {
  // Only the first refusal is kept, so fault names the earliest row that broke a rule.
  if (refusal.empty()) refusal = why;
}

// A repeated hour seen right after the period's first row had no earlier advance to show that the
// rows are hourly. It is accepted only if the next advance is exactly 1 h: rows at 02, 02, 03
// pass, while a daily record with a repeated date advances 24 h and is refused.
bool observed_row_dates::close_repeat_check(int64_t advance) {
  if (!repeat_to_judge) return true;
  repeat_to_judge = false;
  if (advance == CLOCK_CHANGE_ADVANCE) return true;
  refuse(row_dated(first_repeat_row, first_repeat_date) +
         ", as is the row before it, and the rows of the period follow each other by " +
         std::to_string(advance) +
         " h: " + ONCE_RULE);
  return false;
}

bool observed_row_dates::add(const model_date& date, int64_t row) {
  if (!refusal.empty()) return false;
  if (done) return true;
  const int64_t hour = observed_row_hour(calendar, date);
  if (first_period_row == 0) {
    // Before the period starts, rows with no date of the calendar and rows dated outside the
    // period are passed over unchecked.
    if (hour == NO_OBSERVED_HOUR || hour < first_hour || hour > last_hour) return true;
    first_period_row = row;
    previous = date;
    previous_row = row;
    previous_hour = hour;
    rows_of_hour = 1;
    return true;
  }
  // Rows with no date of the calendar within the period are counted but leave previous unchanged,
  // so the next dated row is compared with the last dated one.
  if (hour == NO_OBSERVED_HOUR) {
    if (no_date_rows++ == 0) {
      first_no_date_row = row;
      first_no_date = date;
    }
    return true;
  }
  if (hour < previous_hour) {
    refuse(row_dated(row, date) + ", before row " + std::to_string(previous_row) +
           " above it, dated " + date_text(previous) +
           ": the rows of the run's period must stand in the order of their dates");
    return false;
  }
  if (hour == previous_hour) {
    ++rows_of_hour;
    // A repeat passes only as the second row of an hour, at most once per year, and only when rows
    // so far advanced by at most 1 h. A third row of the same hour, or a second repeat in a year,
    // is refused.
    const bool clock_change = rows_of_hour == 2 && date.year != last_repeat_year &&
                              previous_advance <= CLOCK_CHANGE_ADVANCE;
    if (!clock_change) {
      refuse(row_dated(row, date) + ", as is row " + std::to_string(previous_row) +
             " above it: " + ONCE_RULE);
      return false;
    }
    repeat_to_judge = previous_advance == 0;
    last_repeat_year = date.year;
    if (repeated_hours++ == 0) {
      first_repeat_row = row;
      first_repeat_date = date;
    }
    return true;
  }
  const int64_t advance = hour - previous_hour;
  if (!close_repeat_check(advance)) return false;
  // The first row dated after the period sets done, and every later row is accepted unseen. That
  // row is still checked for order and for a pending repeat first.
  if (hour > last_hour) {
    done = true;
    return true;
  }
  previous = date;
  previous_row = row;
  previous_hour = hour;
  previous_advance = advance;
  rows_of_hour = 1;
  return true;
}

bool observed_row_dates::finish() {
  if (!refusal.empty()) return false;
  // Nothing after the hour written twice shows hourly rows.
  if (repeat_to_judge) {
    refuse(row_dated(first_repeat_row, first_repeat_date) +
           ", as is the row before it: " + ONCE_RULE);
    return false;
  }
  return true;
}

std::string observed_row_dates::notes() const {
  std::string text;
  // The repeated hours come first and the rows of no calendar date follow, joined by "; ", each
  // naming its first row.
  if (repeated_hours > 0)
    text += (repeated_hours == 1 ? std::string("it writes an hour twice (")
                                 : "it writes " + std::to_string(repeated_hours) +
                                       " hours twice, one a year (the first: ") +
            row_dated(first_repeat_row, first_repeat_date) +
            "), as a clock does that changes back from daylight saving time: the first row of "
            "such an hour is taken";
  if (no_date_rows > 0)
    text += std::string(text.empty() ? "" : "; ") + row_dated(first_no_date_row, first_no_date) +
            more_rows(no_date_rows) + ", which is no date of " + calendar_words(calendar) +
            ", which the run follows: no step has it, and such a row is compared with nothing";
  return text;
}

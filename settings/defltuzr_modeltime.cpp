// The simulated period of "[model_time]". Two-digit years are taken as
// 19xx. Control files written for older versions of the model hold months
// and days out of range and periods that end before they start, which the
// model has always run corrected: a month below 1 becomes 1 and one above 12
// becomes 12, a day below 1 becomes 1 and one after the month's last day
// becomes that day, and an end before the start becomes the start, so that
// the run simulates one step. Each correction is reported with a WARNING
// naming the control file, so that the period simulated is never other than
// the one the entries name.
//
// The last day of a month is that of the station rows' calendar. The rows
// of the station files tell it as this section is read (the application's
// row_calendar_source, given the period as written), so that the month table and the start day follow
// it at once: a run on rows of twelve 30-day months may start on 30
// February, and the tables read after this section read their dates in that
// calendar. The end day waits for the rows of the run's period
// (settle_model_time), which decide the calendar where the files allow
// none in common; the start day is then corrected in the Gregorian one.
// A day that exists is never moved: 29 February 2000 stays, although the
// month table's February follows the end year alone (a leap year when it is
// divisible by 4 and not by 100) and keeps that length for the whole run of
// Gregorian rows.
// Hours are taken as read, also past 24 (hour 25 stays 25; a start hour
// that no station row has is then named by the station reading). A year
// outside 1 to 9999 after the century is added and an hour outside 0 to
// 249 stay mistakes: the time key would leave the 64-bit range or order the
// dates otherwise than the calendar.
#include <algorithm>
#include <string>

#include "modelbase/calendar.h"
#include "modelbase/diagstream.h"
#include "settings/defltuzr.h"

namespace {

constexpr int64_t CENTURY_OFFSET = 1900;  // [a] added to years of three digits or fewer
constexpr int64_t FIRST_YEAR = 1;         // [a] the earliest year of a period
constexpr int64_t LAST_YEAR = 9999;       // [a] the latest
constexpr int64_t FIRST_MONTH = 1;
constexpr int64_t LAST_MONTH = 12;
constexpr int64_t LONGEST_MONTH = 31;              // [d] of any calendar
constexpr int64_t FIRST_HOUR = 0;                  // [h]
constexpr int64_t LAST_HOUR = TIME_KEY_DAY - 1;  // [h] the last the time key orders

std::string date_words(const model_date& d) {
  return "hour " + std::to_string(d.hour) + ", day " + std::to_string(d.day) + ", month " +
         std::to_string(d.month) + ", year " + std::to_string(d.year);
}

int64_t key_of(const model_date& d) { return time_key(d.year, d.month, d.day, d.hour); }

// Why a day became the month's last one.
std::string last_day_words(int64_t month, int64_t year, calendar_kind calendar) {
  return ", the last day of month " + std::to_string(month) + " of " + std::to_string(year) +
         (calendar == calendar_kind::gregorian
              ? std::string()
              : " in " + calendar_words(calendar) + ", which the station rows follow");
}

}  // namespace

void defaultini::read_model_time() {
  std::FILE* file = control_file();
  seek_section("[model_time]", true);
  long values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static const char* const keys[8] = {"starting hour in ", "starting day in ", "starting month in ",
                                      "starting year in ", "end hour in ",     "and day in ",
                                      "end month in ",     "end year in "};
  for (int i = 0; i < 8; ++i) read_value(file, "%ld", values[i], keys[i], section_buffer);

  model_date start{values[3], values[2], values[1], values[0]};
  model_date end{values[7], values[6], values[5], values[4]};

  if (start.year <= 999) start.year += CENTURY_OFFSET;
  if (end.year <= 999) end.year += CENTURY_OFFSET;
  if (start.year < FIRST_YEAR || start.year > LAST_YEAR)
    fail_control_file(keys[3], "[model_time] (a year from 1 to 9999) ");
  if (end.year < FIRST_YEAR || end.year > LAST_YEAR)
    fail_control_file(keys[7], "[model_time] (a year from 1 to 9999) ");
  if (row_calendar) {
    const std::optional<calendar_kind> told =
        row_calendar(control_name, base.meteo_names, start, end);
    run_context.calendar_told = told.has_value();
    run_context.calendar = told.value_or(calendar_kind::gregorian);
  }

  const std::string where = "WARNING: [model_time] of " + given_name + ": the ";
  auto correct = [&](int64_t& value, int64_t low, int64_t high, const char* what,
                     const std::string& why) {
    const int64_t read = value;
    if (value < low) value = low;
    if (value > high) value = high;
    if (value != read) diag_entry(*diag, where, what, " ", read, " becomes ", value, why);
  };
  correct(start.month, FIRST_MONTH, LAST_MONTH, "start month", "");
  correct(end.month, FIRST_MONTH, LAST_MONTH, "end month", "");
  const calendar_kind calendar = settings().calendar;
  month_days[2] = model_time_february_days(end.year);
  month_days = calendar_months(calendar, month_days);
  correct(end.day, 1, std::max<int64_t>(end.day, 1), "end day", "");
  written_end_day = end.day;
  // Until the calendar is known the end orders like the last day the month
  // may have.
  if (end.day > LONGEST_MONTH) end.day = LONGEST_MONTH;
  const int start_last = days_in_month(calendar, start.year, start.month);
  correct(start.day, 1, start_last, "start day",
          start.day > start_last ? last_day_words(start.month, start.year, calendar)
                                 : std::string());

  const char* const rule =
      ": its hour is outside 0 to 249, the hours the time key orders like the calendar";
  if (start.hour < FIRST_HOUR || start.hour > LAST_HOUR)
    fail_fatal(*diag, 17, "[model_time] of ", given_name, ": the start date (", date_words(start),
               ")", rule);
  if (end.hour < FIRST_HOUR || end.hour > LAST_HOUR)
    fail_fatal(*diag, 17, "[model_time] of ", given_name, ": the end date (", date_words(end), ")",
               rule);

  start_hour = start.hour;
  start_day = start.day;
  start_month = start.month;
  start_year = start.year;
  end_hour = end.hour;
  end_day = end.day;
  end_month = end.month;
  end_year = end.year;
  // Correcting the end day can only move the end earlier: an end before the
  // start is one now.
  end_not_before_start();
  // The tables read after this section check their days against the period.
  run_context.start_date = model_date{start_year, start_month, start_day, start_hour};
  run_context.end_date = model_date{end_year, end_month, end_day, end_hour};
}

void defaultini::settle_model_time(calendar_kind calendar) {
  month_days = calendar_months(calendar, month_days);
  const int last = days_in_month(calendar, end_year, end_month);
  end_day = written_end_day;
  if (end_day > last) {
    diag_entry(*diag, "WARNING: [model_time] of ", given_name, ": the end day ", end_day,
               " becomes ", last, last_day_words(end_month, end_year, calendar));
    end_day = last;
  }
  end_not_before_start();
  end_key = time_key(end_year, end_month, end_day, end_hour);
  run_context.calendar = calendar;
  run_context.end_date = model_date{end_year, end_month, end_day, end_hour};
}

void defaultini::end_not_before_start() {
  const model_date start{start_year, start_month, start_day, start_hour};
  const model_date end{end_year, end_month, end_day, end_hour};
  if (key_of(end) >= key_of(start)) return;
  diag_entry(*diag, "WARNING: [model_time] of ", given_name, ": the end date (", date_words(end),
             ") is before the start date (", date_words(start),
             "): the end becomes the start date, and the run simulates one step");
  end_hour = start_hour;
  end_day = start_day;
  end_month = start_month;
  end_year = start_year;
  written_end_day = end_day;
}

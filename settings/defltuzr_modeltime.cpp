// The simulated period of "[model_time]". Two-digit years are taken as
// 19xx. The month-length table's February follows the end year alone (a
// leap year when it is divisible by 4 and not by 100), and keeps that length
// for the whole run. A year outside 1 to 9999 after that correction, a date
// that is not in the calendar (month 13, 31 April, 29 February of a common
// year, hour 25) and an end before the start are mistakes, not a period: the
// run would silently simulate another period than the one asked for.
#include <string>

#include "modelbase/calendar.h"
#include "modelbase/diagstream.h"
#include "settings/defltuzr.h"

namespace {

constexpr int64_t CENTURY_OFFSET = 1900;  // [a] added to years of three digits or fewer
constexpr int64_t FIRST_YEAR = 1;         // [a] the earliest year of a period
constexpr int64_t LAST_YEAR = 9999;       // [a] the latest

std::string date_words(const model_date& d) {
  return "hour " + std::to_string(d.hour) + ", day " + std::to_string(d.day) + ", month " +
         std::to_string(d.month) + ", year " + std::to_string(d.year);
}

}  // namespace

void defaultini::read_model_time() {
  std::FILE* file = control_file();
  seek_section("[model_time]", true);
  long values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static const char* const keys[8] = {"starting hour in ", "starting day in ",
                                      "starting month in ", "starting year in ",
                                      "end hour in ",       "and day in ",
                                      "end month in ",      "end year in "};
  for (int i = 0; i < 8; ++i) read_value(file, "%ld", values[i], keys[i], section_buffer);

  start_hour = values[0];
  start_day = values[1];
  start_month = values[2];
  start_year = values[3];
  end_hour = values[4];
  end_day = values[5];
  end_month = values[6];
  end_year = values[7];

  if (start_year <= 999) start_year += CENTURY_OFFSET;
  if (end_year <= 999) end_year += CENTURY_OFFSET;
  if (start_year < FIRST_YEAR || start_year > LAST_YEAR)
    fail_control_file(keys[3], "[model_time] (a year from 1 to 9999) ");
  if (end_year < FIRST_YEAR || end_year > LAST_YEAR)
    fail_control_file(keys[7], "[model_time] (a year from 1 to 9999) ");
  const model_date start{start_year, start_month, start_day, start_hour};
  const model_date end{end_year, end_month, end_day, end_hour};
  const char* const rule = " is no date of the calendar (month 1 to 12, a day of that month, "
                           "hour 0 to 24)";
  if (!is_calendar_date(start))
    fail_fatal(*diag, 17, "[model_time] of ", control_path, ": the start date (",
               date_words(start), ")", rule);
  if (!is_calendar_date(end))
    fail_fatal(*diag, 17, "[model_time] of ", control_path, ": the end date (", date_words(end),
               ")", rule);
  if (hour_number(end) < hour_number(start))
    fail_fatal(*diag, 17, "[model_time] of ", control_path, ": the end date (", date_words(end),
               ") is before the start date (", date_words(start), ")");
  month_days[2] = (end_year % 4 == 0 && end_year % 100 != 0) ? 29 : 28;
}

// The simulated period of "[model_time]". Two-digit years are taken as
// 19xx. Control files written for older versions of the model hold months
// and days out of range and periods that end before they start, which the
// model has always run corrected: a month below 1 becomes 1 and one above 12
// becomes 12, a day below 1 becomes 1 and one after the month's last day
// becomes that day, and an end before the start becomes the start, so that
// the run simulates one step. Each correction is reported with a WARNING, so
// that the period simulated is never other than the one the entries name.
// A day that exists is never moved: 29 February 2000 stays, although the
// month table's February follows the end year alone (a leap year when it is
// divisible by 4 and not by 100) and keeps that length for the whole run.
// Hours are taken as read, also past 24 (hour 25 stays 25; a start hour
// that no station row has is then named by the station reading). A year
// outside 1 to 9999 after the century is added and an hour outside 0 to
// 249 stay mistakes: the time key would leave the 64-bit range or order the
// dates otherwise than the calendar.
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
constexpr int64_t FIRST_HOUR = 0;                  // [h]
constexpr int64_t LAST_HOUR = TIME_KEY_DAY - 1;  // [h] the last the time key orders

std::string date_words(const model_date& d) {
  return "hour " + std::to_string(d.hour) + ", day " + std::to_string(d.day) + ", month " +
         std::to_string(d.month) + ", year " + std::to_string(d.year);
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

  const std::string where = "WARNING: [model_time] of " + control_path + ": the ";
  auto correct = [&](int64_t& value, int64_t low, int64_t high, const char* what,
                     const std::string& why) {
    const int64_t read = value;
    if (value < low) value = low;
    if (value > high) value = high;
    if (value != read) diag_entry(*diag, where, what, " ", read, " becomes ", value, why);
  };
  correct(start.month, FIRST_MONTH, LAST_MONTH, "start month", "");
  correct(end.month, FIRST_MONTH, LAST_MONTH, "end month", "");
  month_days[2] = model_time_february_days(end.year);
  auto correct_day = [&](model_date& d, const char* what) {
    const int last = days_in_month(d.year, d.month);
    correct(d.day, 1, last, what,
            d.day > last ? ", the last day of month " + std::to_string(d.month) + " of " +
                               std::to_string(d.year)
                         : std::string());
  };
  correct_day(end, "end day");
  correct_day(start, "start day");

  const char* const rule =
      ": its hour is outside 0 to 249, the hours the time key orders like the calendar";
  if (start.hour < FIRST_HOUR || start.hour > LAST_HOUR)
    fail_fatal(*diag, 17, "[model_time] of ", control_path, ": the start date (", date_words(start),
               ")", rule);
  if (end.hour < FIRST_HOUR || end.hour > LAST_HOUR)
    fail_fatal(*diag, 17, "[model_time] of ", control_path, ": the end date (", date_words(end),
               ")", rule);
  if (time_key(end.year, end.month, end.day, end.hour) <
      time_key(start.year, start.month, start.day, start.hour)) {
    diag_entry(*diag, where, "end date (", date_words(end), ") is before the start date (",
               date_words(start),
               "): the end becomes the start date, and the run simulates one "
               "step");
    end = start;
  }

  start_hour = start.hour;
  start_day = start.day;
  start_month = start.month;
  start_year = start.year;
  end_hour = end.hour;
  end_day = end.day;
  end_month = end.month;
  end_year = end.year;
}

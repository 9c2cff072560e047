/*
 * Implements the model's calendar helpers for the Gregorian calendar, a 365-day calendar and a
 * 360-day calendar, plus the three separate February rules. Validity checks are built on
 * days_in_month. hour_number turns a date into a day count for the chosen calendar and then into
 * hours. The month-table helpers day_of_year, calendar_months and is_last_day_of_year work on a
 * caller's table indexed 1 to 12.
 */
#include "modelbase/calendar.h"

namespace {

constexpr int64_t HOURS_PER_DAY = 24;
constexpr int64_t DAYS_PER_360_YEAR = 360;
constexpr int64_t DAYS_PER_365_YEAR = 365;
constexpr int64_t DAYS_PER_360_MONTH = 30;

}  // namespace

std::string calendar_words(calendar_kind kind) {
  // A Gregorian kind, or a value outside the enum, falls through to the Gregorian text.
  switch (kind) {
    case calendar_kind::days_365:
      return "a calendar of 365 days";
    case calendar_kind::days_360:
      return "a calendar of 360 days";
    case calendar_kind::gregorian:
      break;
  }
  return "the Gregorian calendar";
}

std::string date_text(const model_date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) +
         " " + std::to_string(d.hour) + " h";
}

bool is_leap_year(int64_t year) noexcept {
  // 2024 and 2000 are leap years; 1900 and 2100 are not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int landuse_february_days(int64_t year) noexcept {
  // 2100 gets 29 days under this rule, and 2004 gets 29 as well.
  return (year % 4 == 0 && year % 400 != 0) ? 29 : 28;
}

int model_time_february_days(int64_t end_year) noexcept {
  // 2004 gets 29 days and 1900 gets 28; only the end year is passed in, so every February of the
  // run has the same length.
  return (end_year % 4 == 0 && end_year % 100 != 0) ? 29 : 28;
}

int days_in_month(int64_t year, int64_t month) noexcept {
  return days_in_month(calendar_kind::gregorian, year, month);
}

int days_in_month(calendar_kind kind, int64_t year, int64_t month) noexcept {
  // The range check comes first, so the table is never indexed outside 1..12.
  if (month < 1 || month > 12) return 0;
  if (kind == calendar_kind::days_360) return static_cast<int>(DAYS_PER_360_MONTH);
  // In a 365-day calendar the year is ignored and February keeps the 28 of the table.
  if (month == 2 && kind == calendar_kind::gregorian && is_leap_year(year)) return 29;
  return COMMON_YEAR_MONTHS[static_cast<size_t>(month)];
}

bool is_calendar_date(const model_date& date) noexcept {
  return is_calendar_date(calendar_kind::gregorian, date);
}

bool is_calendar_date(calendar_kind kind, const model_date& date) noexcept {
  // Month is range-checked before days_in_month is called, and hour 24 is accepted.
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= days_in_month(kind, date.year, date.month) &&
         date.hour >= 0 && date.hour <= 24;
}

bool is_day_of_calendar(calendar_kind kind, int64_t month, int64_t day) noexcept {
  // 2000 is a Gregorian leap year.
  constexpr int64_t LEAP_YEAR = 2000;
  // With a leap year, 29 February passes for the Gregorian calendar, fails for 365 days (28), and
  // 30 February passes for 360 days.
  return day >= 1 && day <= days_in_month(kind, LEAP_YEAR, month);
}

int days_in_year(calendar_kind kind) noexcept {
  switch (kind) {
    case calendar_kind::days_365:
      return static_cast<int>(DAYS_PER_365_YEAR);
    case calendar_kind::days_360:
      return static_cast<int>(DAYS_PER_360_YEAR);
    case calendar_kind::gregorian:
      break;
  }
  // The Gregorian count of 366 covers day 366 of leap years.
  return static_cast<int>(DAYS_PER_365_YEAR) + 1;
}

// The civil-day count of H. Hinnant's date algorithms.
int64_t civil_day_number(int64_t year, int64_t month, int64_t day) noexcept {
  // Counts years from March, so February is the last month of the year before. Trace for
  // 1970-01-01: y = 1969, era = 4, year_of_era = 369, day_of_year = 306, day_of_era = 135080, and
  // 4*146097 + 135080 - 719468 = 0.
  const int64_t y = month <= 2 ? year - 1 : year;
  // Subtracting 399 makes the division round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

int64_t hour_number(const model_date& date) noexcept {
  return hour_number(calendar_kind::gregorian, date);
}

int64_t hour_number(calendar_kind kind, const model_date& date) noexcept {
  int64_t days = 0;
  switch (kind) {
    case calendar_kind::gregorian:
      days = civil_day_number(date.year, date.month, date.day);
      break;
    case calendar_kind::days_365:
      // Non-Gregorian origins differ from the Gregorian one, so only differences within the same
      // calendar are meaningful.
      days = date.year * DAYS_PER_365_YEAR + day_of_year(COMMON_YEAR_MONTHS, date.day, date.month);
      break;
    case calendar_kind::days_360:
      // For example, 30 January gives 0*30 + 30 and 1 February gives 1*30 + 1, which are one day
      // (24 hours) apart.
      days = date.year * DAYS_PER_360_YEAR + (date.month - 1) * DAYS_PER_360_MONTH + date.day;
      break;
  }
  // Hour 24 of a day gives the same number as hour 0 of the next, since days*24 + 24 =
  // (days+1)*24.
  return days * HOURS_PER_DAY + date.hour;
}

int64_t day_of_year(const month_table& months, int64_t day, int64_t month) noexcept {
  int64_t result = day;
  // In a common-year table, day 1 of month 3 gives 1 + 31 + 28 = 60; a month above 12 adds all
  // twelve months.
  for (int64_t m = 1; m < month && m <= 12; ++m) result += months[static_cast<size_t>(m)];
  return result;
}

month_table calendar_months(calendar_kind kind, const month_table& table) noexcept {
  month_table months = table;
  switch (kind) {
    case calendar_kind::days_365:
      // Resets February to 28 even when the given table has 29.
      months[2] = COMMON_YEAR_MONTHS[2];
      break;
    case calendar_kind::days_360:
      for (size_t m = 1; m <= 12; ++m) months[m] = static_cast<int>(DAYS_PER_360_MONTH);
      break;
    case calendar_kind::gregorian:
      break;
  }
  return months;
}

bool is_last_day_of_year(const month_table& months, int64_t day, int64_t month) noexcept {
  // Only the table's last December day counts, so day 30 in a 360-day table closes the year.
  return month == 12 && day == months[12];
}

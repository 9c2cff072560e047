#include "modelbase/calendar.h"

namespace {

bool is_leap_year(int64_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days since a fixed origin (the civil-day count of H. Hinnant's date
// algorithms); only differences of it are used.
int64_t day_number(int64_t year, int64_t month, int64_t day) noexcept {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

}  // namespace

int days_in_month(int64_t year, int64_t month) noexcept {
  static constexpr int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return lengths[month];
}

bool is_calendar_date(const model_date& date) noexcept {
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= days_in_month(date.year, date.month) && date.hour >= 0 &&
         date.hour <= 24;
}

int64_t hour_number(const model_date& date) noexcept {
  return day_number(date.year, date.month, date.day) * 24 + date.hour;
}

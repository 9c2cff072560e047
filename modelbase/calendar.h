// Calendar rules for the dates of station rows and of the simulated period:
// which dates exist (the Gregorian calendar, so 29 February 2000 does and
// 29 February 2100 does not) and the hours between two dates, so that rows
// can be checked to advance by exactly one step. Hour 24 of a day is hour 0
// of the next, as daily data are often dated at the end of the day.
#pragma once

#include <cstdint>

#include "modelbase/settings_context.h"

// Days of a month of a year; 0 for a month outside 1 to 12.
int days_in_month(int64_t year, int64_t month) noexcept;
// A year from 1 to 9999, month 1 to 12, a day that exists in it and an hour
// from 0 to 24.
bool is_calendar_date(const model_date& date) noexcept;
// Hours from 1 January of year 0 (proleptic Gregorian) to the date, for a
// calendar date.
int64_t hour_number(const model_date& date) noexcept;

/*
 * Computes the sun's geometry for the sub-models from a day, month and hour at a site, with no
 * state shared between calls. declination_degrees and equation_of_time_hours give the two per-day
 * inputs that sun_elevation_degrees, sun_azimuth_elevation and sunrise_sunset_hours take. The
 * sunrise and sunset hours, once brought into 0..24 by the caller, feed split_step_by_daylight,
 * which turns them into dark and light shares of one time step.
 */
#include "submodel/teilmod_solar.h"

#include <algorithm>
#include <cmath>

#include "modelbase/calendar.h"

int solar_day_of_year(int day, int month) {
  // Counted with the month table that has no leap day, so a date gives the same n in every year.
  return static_cast<int>(day_of_year(COMMON_YEAR_MONTHS, day, month));
}

double declination_degrees(int day, int month) {
  const double n = solar_day_of_year(day, month);
  // Worked example: for n = 355, (355 + 10) / 58.09 is about 6.283 rad, a full turn, so the cosine
  // is about 1 and the declination about -23.4 degrees.
  return -23.4 * std::cos((n + 10) / DAYS_PER_RADIAN_OF_YEAR);
}

double equation_of_time_hours(int day, int month, const double* table) {
  const double length = COMMON_YEAR_MONTHS[static_cast<size_t>(month)];
  // The two weights add up to 1 and move linearly through the month; with length 30 and day 16
  // both are 15/30. Dividing by 60 turns minutes into hours. month must lie in 1..12, because
  // table[month + 1] reaches entry 13.
  return ((length - day + 1) / length) * table[month] / 60 +
         ((day - 1) / length) * table[month + 1] / 60;
}

namespace {

// acos of a cosine that rounding may have pushed just outside [-1, 1].
double acos_clamped(double x) {
  // Both clamps give the acos of the nearest bound: 0 above 1 and pi below -1.
  if (x > 1) return 0;
  if (x < -1) return std::acos(-1.0);
  return std::acos(x);
}

}  // namespace

double sun_elevation_degrees(double declination_deg, double equation_of_time_h,
                             const solar_site& site, double hour, double pi) {
  const double to_rad = pi / 180;
  // One hour per 15 degrees between the reference meridian and the site's longitude, plus the
  // equation of time, turns clock time into solar time.
  const double solar_time = hour - (site.reference_meridian - site.longitude) / 15 + equation_of_time_h;
  // In degrees, 0 at solar noon, positive before noon and negative after it.
  const double hour_angle = (12 - solar_time) * 15;
  const double phi = site.latitude * to_rad;
  const double delta = declination_deg * to_rad;
  // x is the cosine of the zenith angle.
  const double x = std::cos(phi) * std::cos(delta) * std::cos(hour_angle * to_rad) +
                   std::sin(phi) * std::sin(delta);
  const double zenith = acos_clamped(x) * 180 / pi;
  // When x < 0 the zenith angle is above 90, so zenith - 90 gives a positive depression; a zenith
  // of 100 gives 10.
  return x < 0 ? zenith - 90 : 90 - zenith;
}

sun_position sun_azimuth_elevation(double declination_deg, double equation_of_time_h,
                                   const solar_site& site, double hour, double pi) {
  const double latitude = std::fmod(site.latitude, 360.0);
  const double longitude = std::fmod(site.longitude, 360.0);
  // Adding 24 before fmod keeps a small negative result positive, because fmod keeps the sign of
  // its first argument; an hour of 0 with a shift of -0.5 gives 23.5.
  const double solar_time = std::fmod(
      hour + equation_of_time_h - (site.reference_meridian - longitude) / 15 + 24, 24.0);
  // Hour angle in radians; solar time 6 gives pi / 2.
  const double omega = (12 - solar_time) / 12 * pi;
  const double phi = latitude * pi / 180;
  const double delta = declination_deg * pi / 180;
  const double x = std::cos(phi) * std::cos(delta) * std::cos(omega) +
                   std::sin(phi) * std::sin(delta);
  // s is the sine of the zenith angle; the max stops rounding from making the root negative.
  const double s = std::sqrt(std::max(0.0, 1 - x * x));
  sun_position p;
  p.elevation = pi / 2 - acos_clamped(x);
  double a = AZIMUTH_SOUTH;
  // With the sun in the zenith (s = 0), or y outside the open interval (-1, 1), the azimuth stays
  // at south.
  if (s > 0) {
    const double y =
        (std::cos(phi) * std::sin(delta) - std::cos(omega) * std::cos(delta) * std::sin(phi)) / s;
    if (y > -1 && y < 1) a = std::acos(y);
  }
  p.azimuth_unmirrored = a;
  // acos only reaches 0..pi, so in the afternoon the angle is mirrored onto the western half of
  // the turn.
  p.azimuth = solar_time > 12 ? AZIMUTH_FULL_TURN - a : a;
  return p;
}

double incidence_cosine_of(double azimuth1, double zenith1, double azimuth2, double zenith2) {
  // Spherical law of cosines for the two unit vectors.
  return std::cos(azimuth2 - azimuth1) * std::sin(zenith1) * std::sin(zenith2) +
         std::cos(zenith1) * std::cos(zenith2);
}

sun_hours sunrise_sunset_hours(double declination_deg, double equation_of_time_h,
                               const solar_site& site, double pi) {
  const double latitude = std::fmod(site.latitude, 360.0);
  const double longitude = std::fmod(site.longitude, 360.0);
  const double x = std::tan(latitude * pi / 180) * std::tan(declination_deg * pi / 180);
  sun_hours h;
  // When |x| > 1 the sun does not cross the horizon on that day.
  if (std::fabs(x) > 1) {
    h.sunrise = 24;
    h.sunset = 0;
    return h;
  }
  if (x == 0) {
    h.sunrise = 6;
    h.sunset = 18;
  } else {
    // Example: at latitude 50 and declination 23.4, x is about 0.516 and acos gives 1.028 rad, so
    // sunrise is 3.93 h and sunset 20.07 h in solar time.
    h.sunrise = 12 / pi * std::acos(x);
    h.sunset = 24 - h.sunrise;
  }
  // Moves both hours from solar time into the clock time of the reference meridian.
  const double shift = (site.reference_meridian - longitude) / 15 - equation_of_time_h;
  h.sunrise += shift;
  h.sunset += shift;
  return h;
}

daylight_split split_step_by_daylight(double sunrise, double sunset, double end_hour,
                                      double interval_minutes) {
  const double step_hours = interval_minutes / 60;
  const double e = end_hour;
  // Steps longer than one day only look at the last 24 hours before end_hour.
  const double s = interval_minutes <= 1440 ? e - step_hours : e - 24;
  const double r = sunrise;
  const double t = sunset;
  daylight_split d;
  // Dark hours before sunrise count only when sunrise falls inside [s, e).
  d.dark_hours_start = (s <= r && r < e) ? r - s : 0;
  // t > r is the usual order. The else branch handles a sunset that lies before sunrise within
  // 0..24, which includes the polar values 24 and 0.
  if (t > r) {
    if (r < e && e < t)
      d.dark_hours_end = 0;
    else if (s < t && t < e)
      d.dark_hours_end = e - t;
    else
      d.dark_hours_end = step_hours;
  } else {
    if (e < t)
      d.dark_hours_end = 0;
    else if (s < t)
      d.dark_hours_end = e - t;
    else if (e < r)
      d.dark_hours_end = step_hours;
    else
      d.dark_hours_end = 0;
  }
  // Example: a 60-minute step ending at 5.0 with sunrise 4.5 and sunset 20 gives 0.5 dark hours at
  // the start and none at the end, so night is 0.5.
  const double divisor = interval_minutes > 1440 ? 24 : step_hours;
  double night = (d.dark_hours_start + d.dark_hours_end) / divisor;
  if (night > 1) night -= 1;
  // A step that is more than 95 % dark counts as fully night.
  if (night > 0.95) {
    d.night_share = 1;
    d.daylight_share = 0;
    d.night_flag = 1;
  } else {
    d.night_share = night;
    d.daylight_share = 1 - night;
    d.night_flag = d.daylight_share < 0.05 ? 1 : 0;
  }
  return d;
}

// Finishing of interpolated values and the gauge catch-error factor.
#include "meteo/meteoint_postprocess.h"

#include <cstddef>

#include "modelbase/calendar.h"

namespace {
// Maps any month number from -11 upward to 1..12: 0 gives 12 and 13 gives 1.
int wrapped_month(int m) { return (m + 11) % 12 + 1; }
} // namespace

double postprocess_value(double value, const postprocess_settings &p,
                         double scenario, bool has_scaling_grid,
                         double scaling_grid_value) {
  // Scaling comes first, then the limits, then the scenario, then the grid factor. The limits
  // therefore act on the scaled value, not the one changed by the scenario.
  double v = value * p.scaling;
  if (v < p.lower_limit)
    v = p.replacement_below;
  else if (v > p.upper_limit)
    v = p.replacement_above;
  if (p.scenario_switch == 1)
    v = (p.scenario_method == 1 || p.scenario_method == 6) ? v + scenario
                                                           : v * scenario;
  if (has_scaling_grid)
    v *= scaling_grid_value;
  return v;
}

double scenario_day_value(const std::array<double, 16> &point, int day,
                          int month) {
  const int m = wrapped_month(month);
  const int before = wrapped_month(m - 1);
  const int after = wrapped_month(m + 1);
  const double d = day;
  // Blends the monthly values held in point[3..14] linearly between mid-months. Day 1 with a
  // 28-day previous month gives (15 * previous + 13 * current) / 28.
  if (day <= 15) {
    const double l = COMMON_YEAR_MONTHS[static_cast<std::size_t>(before)];
    return ((16 - d) * point[static_cast<std::size_t>(before) + 2] +
            (d + l - 16) * point[static_cast<std::size_t>(m) + 2]) /
           l;
  }
  const double l = COMMON_YEAR_MONTHS[static_cast<std::size_t>(m)];
  return ((l - d + 15) * point[static_cast<std::size_t>(m) + 2] +
          (d - 15) * point[static_cast<std::size_t>(after) + 2]) /
         l;
}

double corrected_precipitation(double v, double temperature,
                               bool has_temperature, double wind,
                               const catch_coefficients &k) {
  // Without a temperature the rain coefficients are used; a temperature at or below threshold
  // selects the snow coefficients.
  if (!has_temperature || temperature > k.threshold)
    return v * (k.rain_slope * wind + k.rain_constant);
  return v * (k.snow_slope * wind + k.snow_constant);
}

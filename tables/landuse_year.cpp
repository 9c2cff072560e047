/*
 * Works out a land-use class's vegetation parameters for one cell on one day. One-line classes
 * interpolate monthly values anchored on mid-month. Other classes either read the cell's own
 * series of start days, or shift the class's sample days for altitude and phenological start into
 * a per-call buffer, then find the interval that holds the day and interpolate linearly. The
 * calendar helpers turn dates into land-use days of the year and into balance-day spans. Failures
 * throw an int code, and diagnostic entries go out one whole message at a time.
 */
#include "tables/landuse_year.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/matrices.h"

namespace {

// Returned by n_factor_at_day when the class has no n-factor values at all.
constexpr double N_FACTOR_MISSING = -9999.9;

// Corrected sample days of one query; the common short lists need no
// allocation.
class day_scratch {
 public:
  // The corrected days fill c[0..n], so n+1 slots are needed. For example, n=47 fits the fixed 48
  // slots, while n=48 resizes the vector to 49.
  explicit day_scratch(int n) {
    if (static_cast<size_t>(n) + 1 > FIXED) more_.resize(static_cast<size_t>(n) + 1);
  }
  // A non-empty vector means the fixed array was too small. The pointer is only valid while this
  // object lives.
  int* data() { return more_.empty() ? fixed_.data() : more_.data(); }

 private:
  static constexpr size_t FIXED = 48;
  std::array<int, FIXED> fixed_{};
  std::vector<int> more_;
};

// Methods whose sample day at dyn_start_index is replaced by the cell's phenological start day.
bool has_phenology_start(int method) {
  return method == LANDUSE_DYNAMIC_PHENOLOGY_1 || method == LANDUSE_DYNAMIC_PHENOLOGY_2 ||
         method == LANDUSE_DYNAMIC_PHENOLOGY_4;
}

// Methods that use a per-cell series of start days when the cell has one.
bool has_start_day_series(int method) {
  return method == LANDUSE_DYNAMIC_PHENOLOGY_3 || method == LANDUSE_DYNAMIC_PHENOLOGY_4;
}

// The cell value of layer's grid, or null when the input is absent.
const double* cell_value(const phenology_grids& grids, int layer, int row, int col) {
  // An out-of-range layer, a missing grid or a missing row all give null, which callers treat as
  // input that is not there.
  if (layer < 0 || static_cast<size_t>(layer) >= grids.size() || grids[layer] == nullptr)
    return nullptr;
  const double* cells = (*grids[layer])[row];
  return cells == nullptr ? nullptr : cells + col;
}

// Each cell of a stack points to its own series q[0..n]. A missing layer, stack, row or cell
// pointer gives null.
const double* cell_series(const phenology_stacks& stacks, int layer, int row, int col) {
  if (layer < 0 || static_cast<size_t>(layer) >= stacks.size() || stacks[layer] == nullptr)
    return nullptr;
  double* const* cells = (*stacks[layer])[row];
  return cells == nullptr ? nullptr : cells[col];
}

// The cell's phenological start day, -1 when it is not known.
int cell_pheno_start(const landuse_entry& e, int layer, int row, int col) {
  const double* v = cell_value(e.pheno_start, layer, row, col);
  // NaN fails both comparisons, so it also gives -1. In-range values are truncated toward zero,
  // for example 120.7 becomes 120.
  if (v == nullptr || !(*v > INT_MIN && *v < INT_MAX)) return -1;
  return static_cast<int>(std::trunc(*v));
}

// The diagnostics stream takes no lock: whole messages from the threads of a
// cell loop are written one after the other.
template <class... Pieces>
void serialised_entry(DiagStream& diag, const Pieces&... pieces) {
#pragma omp critical(velmo_diagnostics)
  // Every call shares the same named critical section. As a result, the pieces of one entry are
  // never interleaved with those of another thread.
  diag_entry(diag, pieces...);
}

// Value of p on the cell's start-day series q at day x; method 5 follows the
// cell's forcing sum towards a sample point that is reached by forcing.
double series_value(const landuse_entry& e, const landuse_series& p, const double* q, double x,
                    const double* forcing_sum) {
  const series_bracket b = find_series_bracket(q, e.n_sample_days, x);
  const double lo = p[static_cast<size_t>(b.lo)];
  const double hi = p[static_cast<size_t>(b.hi)];
  // Only this method, with a forcing sum and a positive threshold at the upper point, weighs by
  // forcing instead of by day. For example, with q[0]=0, threshold=100 and s=25, the result is
  // 0.75·lo + 0.25·hi.
  if (e.method == LANDUSE_DYNAMIC_PHENOLOGY_3 && forcing_sum != nullptr &&
      e.ForcingThreshold[static_cast<size_t>(b.hi)] > 0) {
    const double threshold = e.ForcingThreshold[static_cast<size_t>(b.hi)];
    const double s = *forcing_sum;
    const double span = threshold - q[0];
    // A zero span returns the lower value instead of dividing by zero.
    if (span == 0) return lo;
    return lo * (threshold - s) / span + hi * (s - q[0]) / span;
  }
  // Plain linear interpolation by day. For example, with q[lo]=100, q[hi]=140 and x=110, the
  // weights are 0.75 for lo and 0.25 for hi.
  const double span = q[b.hi] - q[b.lo];
  if (span == 0) return lo;
  return lo * (q[b.hi] - x) / span + hi * (x - q[b.lo]) / span;
}

}  // namespace

month_lengths landuse_month_lengths(int february_days) {
  month_lengths m = COMMON_YEAR_MONTHS;
  // Slot 0 is the December before January. It takes December's length so that January days can
  // anchor on the previous mid-December.
  m[0] = m[12];
  m[2] = february_days;
  return m;
}

int landuse_day_of_year(int day, int month, int year) {
  const int64_t result =
      day_of_year(landuse_month_lengths(landuse_february_days(year)), day, month);
  // Anything outside 0..366 is thrown as 150 with no diagnostic entry. Callers add their own.
  if (result > 366 || result < 0) throw LANDUSE_DAY_OF_YEAR_ERROR;
  return static_cast<int>(result);
}

balance_day_span balance_days_of(calendar_kind calendar, int landuse_day, int64_t day,
                                 int64_t month) {
  // In every calendar except the 360-day one, a date stands for its land-use day alone.
  if (calendar != calendar_kind::days_360) return {landuse_day, landuse_day};
  // The latest day of the year a table names.
  constexpr int LAST_TABLE_DAY = 366;
  const month_table months = calendar_months(calendar, COMMON_YEAR_MONTHS);
  const auto year_day = static_cast<int>(day_of_year(months, day, month));
  // In the 360-day calendar the last day of the year also covers table days up to 366. The span
  // then runs from that day's number (360 with twelve 30-day months) to 366, so a yearly reset or
  // write still happens once.
  return {year_day, is_last_day_of_year(months, day, month) ? LAST_TABLE_DAY : year_day};
}

bool is_balance_day(calendar_kind calendar, int table_day, int landuse_day, int64_t day,
                    int64_t month) {
  const balance_day_span span = balance_days_of(calendar, landuse_day, day, month);
  // Both ends of the span are inclusive.
  return table_day >= span.first && table_day <= span.last;
}

namespace {

// The monthly value of a one-line class on a Julian day.
double monthly_value_at_day(const landuse_series& p, int jd, int february_days) {
  const month_lengths lengths = landuse_month_lengths(february_days);
  int day = 0, month = 0;
  // Julian days above 365 fold back into the year here (see julian_day_to_date), so day 366 reads
  // as January 1.
  julian_day_to_date(jd, lengths, day, month);
  return monthly_value(p, day, month, lengths);
}

}  // namespace

double monthly_value(const landuse_series& p, int day, int month, const month_lengths& lengths) {
  if (month < 1 || month > 12) throw LANDUSE_MONTH_ERROR;
  assert(p.size() >= 14);
  int t = day;
  int b = month;
  // Up to day 14, the value lies between the previous month's anchor and this month's. Day t is
  // shifted to count from the previous month's start. For example, on 10 March with a 28-day
  // February, b=2 and t=37, giving weights 9/31 for p[2] and 22/31 for p[3].
  if (t <= 14) {
    b = month - 1;
    t += lengths[static_cast<size_t>(month - 1)] - 1;
  }
  // The month's own length also weighs the first half of the month, when the
  // lower anchor is the month before.
  const double length = lengths[static_cast<size_t>(month)];
  const double lower = p[static_cast<size_t>(b)];
  // A zero-length month returns the lower anchor instead of dividing by zero.
  if (length == 0) return lower;
  const double upper = p[static_cast<size_t>(b + 1)];
  // On day 15, t=15 and the lower anchor has full weight. Day 15 of each month is where p[month]
  // holds exactly.
  return lower * (length + 15 - t) / length + upper * (t - 15) / length;
}

void julian_day_to_date(int jd, const month_lengths& lengths, int& day, int& month) {
  // Days above 365 wrap, so 366 becomes 1; 0 and negative days become 1.
  if (jd > 365) jd %= 365;
  if (jd < 1) jd = 1;
  month = 1;
  // Month lengths are subtracted from January on. The month is capped at 12, so any remainder
  // lands in December. For example, day 60 with a 28-day February gives March 1.
  while (month < 12 && jd > lengths[static_cast<size_t>(month)]) {
    jd -= lengths[static_cast<size_t>(month)];
    ++month;
  }
  day = jd;
}

void correct_sample_days(DiagStream& diag, const landuse_entry& e, double altitude, int s, int* c) {
  const int n = e.n_sample_days;
  const int m = has_phenology_start(e.method) ? e.dyn_start_index : -1;
  // The start day is substituted only when index m leaves room for the point after it (m < n).
  const bool start_fits = m >= 1 && m < n;
  for (int i = 1; i <= n; ++i) {
    const auto ii = static_cast<size_t>(i);
    double day = 0;
    if (start_fits && i == m)
      day = s;
    else if (start_fits && i == m + 1)
      day = static_cast<double>(s) + e.sample_days[ii];
    else
      day = e.sample_days[ii] + std::trunc(e.AltDep[ii] * (altitude - SAMPLE_DAY_BASE_ALTITUDE));
    // The negated test also rejects NaN.
    if (!(day >= -1 && day <= 366)) {
      // A day that fits in long long is printed as an integer. Infinite or huge values are printed
      // as doubles so the cast cannot overflow.
      if (std::isfinite(day) && std::fabs(day) < 1e15)
        serialised_entry(
            diag, "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ",
            static_cast<long long>(day), " for fix point ", i, " (JD should be between 1 and 366)");
      else
        serialised_entry(diag,
                         "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ",
                         day, " for fix point ", i, " (JD should be between 1 and 366)");
      throw LANDUSE_ALTITUDE_DAY_ERROR;
    }
    c[i] = static_cast<int>(day);
  }
  // Element 0 is the last uncorrected sample day moved back one year, so interval 1 starts there.
  // For example, a last sample day of 330 gives c[0] = -36.
  c[0] = e.sample_days[static_cast<size_t>(n)] - 366;
}

namespace {

// The sample days of a cell; an error of the correction names the cell and
// the class in an entry of its own after the correction's.
void correct_cell_sample_days(DiagStream& diag, const landuse_entry& e, double altitude,
                              int layer, int row, int col, bool name_cell, int* c) {
  // Only the cell's start day comes from the grid, and only for phenology-start methods.
  try {
    correct_sample_days(diag, e, altitude,
                        has_phenology_start(e.method) ? cell_pheno_start(e, layer, row, col) : -1,
                        c);
  } catch (int) {
    // The correction's own entry is written first. This second entry adds the class and cell, and
    // the same int code is rethrown.
    if (name_cell)
      serialised_entry(diag, "FATAL: the sample days are those of land-use class ", e.code, " (",
                       e.name, "), vegetation layer ", layer, ", at the cell in row ", row,
                       ", column ", col, " (altitude ", altitude, " m)");
    throw;
  }
}

}  // namespace

int find_sample_interval(const int* c, int n, int& jd) {
  // A negative first day (an unknown start) or a day on or before c[1] selects interval 1.
  if (c[1] < 0 || jd <= c[1]) return 1;
  for (int i = 2; i <= n; ++i)
    if (c[i] < 0 || c[i] >= jd) return i;
  // Past the last sample day the value runs towards the first sample day of
  // the next year, through element 0.
  jd -= 366;
  // For example, with c[0]=-36, c[1]=60 and jd=350, jd becomes -16. It is then interpolated
  // between -36 and 60, with weight 76/96 on p[0].
  return 1;
}

double interpolate_sample_days(const landuse_series& p, const int* c, int k, int jd) {
  const double lower = p[static_cast<size_t>(k - 1)];
  // Equal days return the lower value instead of dividing by zero.
  if (c[k] == c[k - 1]) return lower;
  const double span = c[k] - c[k - 1];
  return lower * (c[k] - jd) / span + p[static_cast<size_t>(k)] * (jd - c[k - 1]) / span;
}

series_bracket find_series_bracket(const double* q, int n, double x) {
  // With no usable series (n ≤ 1, first day not positive) or x before q[1], the bracket is (0,1).
  if (n <= 1 || x < q[1] || q[1] <= 0) return {0, 1};
  for (int i = 2; i <= n; ++i)
    if (x < q[i] || q[i] <= 0 || i == n) return {i - 1, i};
  return {n - 1, n};
}

// ---- queries of landuse_entry ----

int landuse_entry::day_of_year(int day, int month, int year) const {
  return landuse_day_of_year(day, month, year);
}

double landuse_entry::series_at_day(DiagStream& diag, const landuse_series& p, int jd, int layer,
                                    int row, int col, double altitude, bool name_cell) const {
  const int n = n_sample_days;
  // p must hold a value for each of c[0..n].
  assert(n >= 1 && p.size() >= static_cast<size_t>(n) + 1);
  if (has_start_day_series(method)) {
    // A series method whose cell has no series falls back to the corrected sample days below.
    if (const double* q = cell_series(start_day_series, layer, row, col))
      return series_value(*this, p, q, jd, cell_value(forcing_sum, layer, row, col));
  }
  // The buffer lives on this call's stack, so concurrent queries share no state.
  day_scratch scratch(n);
  int* c = scratch.data();
  const bool start_method = has_phenology_start(method);
  correct_cell_sample_days(diag, *this, altitude, layer, row, col, name_cell, c);
  int x = jd;
  const int k = find_sample_interval(c, n, x);
  // Until the phenological start the parameter keeps its value.
  if (start_method && k == dyn_start_index) return p[static_cast<size_t>(k - 1)];
  return interpolate_sample_days(p, c, k, x);
}

double landuse_entry::z0_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                double altitude) const {
  return series_at_day(diag, Z0, jd, layer, row, col, altitude);
}

double landuse_entry::lai_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                 double altitude) const {
  return series_at_day(diag, LAI, jd, layer, row, col, altitude);
}

double landuse_entry::vcf_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                 double altitude) const {
  return series_at_day(diag, VCF, jd, layer, row, col, altitude);
}

double landuse_entry::root_depth_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                        double altitude) const {
  try {
    // Its own entry below names the cell.
    return series_at_day(diag, RootDepth, jd, layer, row, col, altitude, false);
  } catch (int) {
    // The entry is added after the correction's entry, and the original code is rethrown.
    serialised_entry(diag, "FATAL: Coordinates: i=", row, ", j=", col, "\nLayer=", layer,
                     "\nAltitude=", altitude, "m\nJulday=", jd, "\nLanduse Code=", code,
                     "\nTStart=", tstart);
    throw;
  }
}

double landuse_entry::albedo_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                    double altitude) const {
  return series_at_day(diag, Albedo, jd, layer, row, col, altitude);
}

double landuse_entry::sr_stem_diameter_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                              double altitude) const {
  return series_at_day(diag, SR_StemDiameter, jd, layer, row, col, altitude);
}

double landuse_entry::sr_resid_covrg_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                            double altitude) const {
  return series_at_day(diag, SR_ResidCovrg, jd, layer, row, col, altitude);
}

double landuse_entry::rsc_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                 double altitude, int february_days) const {
  // Only the one-line method uses february_days; other methods ignore it.
  if (method == LANDUSE_ONE_LINE) return monthly_value_at_day(rsc, jd, february_days);
  return series_at_day(diag, rsc, jd, layer, row, col, altitude);
}

double landuse_entry::rs_interception_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                             double altitude, int february_days) const {
  if (method == LANDUSE_ONE_LINE) return monthly_value_at_day(rs_interception, jd, february_days);
  return series_at_day(diag, rs_interception, jd, layer, row, col, altitude);
}

double landuse_entry::rs_evaporation_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                            double altitude, int february_days) const {
  if (method == LANDUSE_ONE_LINE) return monthly_value_at_day(rs_evaporation, jd, february_days);
  return series_at_day(diag, rs_evaporation, jd, layer, row, col, altitude);
}

double landuse_entry::rsc_monthly(int day, int month, int year) const {
  // The month lengths follow the land-use February of the given year.
  return monthly_value(rsc, day, month, landuse_month_lengths(landuse_february_days(year)));
}

double landuse_entry::rs_interception_monthly(int day, int month, int year) const {
  return monthly_value(rs_interception, day, month,
                       landuse_month_lengths(landuse_february_days(year)));
}

double landuse_entry::rsc_at_date(DiagStream& diag, int day, int month, int year, int layer,
                                  int row, int col, double altitude) const {
  // One-line classes go straight from the date to the monthly value, so day 366 is never folded to
  // January 1 as in julian_day_to_date.
  if (method == LANDUSE_ONE_LINE) return rsc_monthly(day, month, year);
  return rsc_at_day(diag, landuse_day_of_year(day, month, year), layer, row, col, altitude,
                    landuse_february_days(year));
}

double landuse_entry::rs_interception_at_date(DiagStream& diag, int day, int month, int year,
                                              int layer, int row, int col, double altitude) const {
  if (method == LANDUSE_ONE_LINE) return rs_interception_monthly(day, month, year);
  return rs_interception_at_day(diag, landuse_day_of_year(day, month, year), layer, row, col,
                                altitude, landuse_february_days(year));
}

double landuse_entry::rs_evaporation_at_date(DiagStream& diag, int day, int month, int year,
                                             int layer, int row, int col, double altitude) const {
  if (method == LANDUSE_ONE_LINE)
    return monthly_value(rs_evaporation, day, month,
                         landuse_month_lengths(landuse_february_days(year)));
  return rs_evaporation_at_day(diag, landuse_day_of_year(day, month, year), layer, row, col,
                               altitude, landuse_february_days(year));
}

double landuse_entry::albedo_at_date(DiagStream& diag, int day, int month, int year, int layer,
                                     int row, int col, double altitude) const {
  return albedo_at_day(diag, landuse_day_of_year(day, month, year), layer, row, col, altitude);
}

double landuse_entry::sr_stem_diameter_at_date(DiagStream& diag, int day, int month, int year,
                                               int layer, int row, int col, double altitude) const {
  return sr_stem_diameter_at_day(diag, landuse_day_of_year(day, month, year), layer, row, col,
                                 altitude);
}

double landuse_entry::sr_resid_covrg_at_date(DiagStream& diag, int day, int month, int year,
                                             int layer, int row, int col, double altitude) const {
  return sr_resid_covrg_at_day(diag, landuse_day_of_year(day, month, year), layer, row, col,
                               altitude);
}

// The n-factor depends only on the day, so the diagnostics stream goes unused.
double landuse_entry::n_factor_at_date(DiagStream& /*diag*/, int day, int month, int year) const {
  return n_factor_at_day(landuse_day_of_year(day, month, year));
}

double landuse_entry::n_factor_at_day(int jd) const {
  const int n = n_sample_days;
  // Too few values for the sample days gives the first value, or N_FACTOR_MISSING when there are
  // none.
  if (n <= 0 || n_factor.size() < static_cast<size_t>(n) + 1)
    return n_factor.empty() ? N_FACTOR_MISSING : n_factor[0];
  // The class's uncorrected sample days are used as stored, including element 0, with no altitude
  // or start shift.
  const int* d = sample_days.data();
  int k = 1;
  if (!(d[1] < 0 || jd <= d[1])) {
    k = n + 1;
    for (int i = 2; i <= n; ++i) {
      if (d[i] < 0 || d[i] >= jd) {
        k = i;
        break;
      }
    }
    // Past the last sample day, the search wraps to interval 1 and the day moves back 366, as in
    // find_sample_interval.
    if (k == n + 1) {
      k = 1;
      jd -= 366;
    }
  }
  return interpolate_sample_days(n_factor, d, k, jd);
}

double landuse_entry::vegetation_start_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                              double altitude) const {
  const int start = StartVegetationPeriodForBalance;
  const int stop = StopVegetationPeriodForBalance;
  // A start index of 0 means the class has no vegetation period for the balance, so 0 is returned.
  if (start == 0) return 0;
  if (has_start_day_series(method)) {
    if (const double* q = cell_series(start_day_series, layer, row, col)) {
      const int e = find_series_bracket(q, n_sample_days, jd).lo;
      // The bracket's lower index must lie in [start, stop), or wrap past the year end when stop <
      // start. jd must also be on or after that point. The day itself is returned, and -1 means
      // not in the period.
      return (start <= e && (e < stop || stop < start) && jd >= q[e]) ? jd : -1;
    }
  }
  day_scratch scratch(n_sample_days);
  int* c = scratch.data();
  correct_cell_sample_days(diag, *this, altitude, layer, row, col, true, c);
  int x = jd;
  const int k = find_sample_interval(c, n_sample_days, x);
  // Because interval k ends at c[k], x ≥ c[k] only holds when x equals c[k]. For example, start=3,
  // stop=5 and c[3]=150 give 150 on day 150 and -1 on day 151.
  return (start <= k && (k < stop || stop < start) && c[k] > 0 && x >= c[k]) ? jd : -1;
}

double landuse_entry::vegetation_stop_at_day(DiagStream& diag, int jd, int layer, int row, int col,
                                             double altitude) const {
  const int stop = StopVegetationPeriodForBalance;
  // A stop index of 0 means the class has no vegetation period for the balance, so 0 is returned.
  if (stop == 0) return 0;
  if (has_start_day_series(method)) {
    if (const double* q = cell_series(start_day_series, layer, row, col)) {
      const int e = find_series_bracket(q, n_sample_days, jd).lo;
      // Matches only when jd equals the series day of the stop index and that index is the lower
      // bracket.
      return (e == stop && jd == q[stop]) ? jd : -1;
    }
  }
  day_scratch scratch(n_sample_days);
  int* c = scratch.data();
  correct_cell_sample_days(diag, *this, altitude, layer, row, col, true, c);
  int x = jd;
  const int k = find_sample_interval(c, n_sample_days, x);
  // Matches only on the corrected stop sample day itself, since interval k ends at c[k].
  return (k == stop && x == c[stop]) ? jd : -1;
}

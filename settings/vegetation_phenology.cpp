// The daily land-use update. Every step it sums the day's temperature for
// the dynamic phenology and counts the steps of the vegetation period; on the
// last step of a day it keeps the 7-day temperature history, runs the
// dynamic phenology (settings/phenology_kernels.h) with the model time's day
// of the year, sets the parameter grids of every layer from the land-use
// table with each class's own calendar, and raises the vegetation-period
// flags of the store entries on the table's write and reset days (counted
// in the run's own calendar when it has twelve 30-day months).
#include <algorithm>
#include <cmath>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/parallel_cells.h"
#include "settings/defltuzr.h"
#include "settings/phenology_kernels.h"
#include "settings/vegetation_layers.h"
#include "tables/landuse_year.h"

namespace {

// A step of dt_minutes adds dt_minutes / 1440 of its temperature, so a day's sum is its mean
// temperature; for example, 24 hourly steps at 10 degC give 24 * 60 * 10 / 1440 = 10.
constexpr double MINUTES_PER_DAY = 1440;  // [min]
// The moving average divides by history_days, which grows by one a day up to this count.
constexpr int HISTORY_DAYS = 7;           // [d] days of the moving average
// Lower bounds applied after each day's update: a root depth below 0.01 m is raised to it, and a
// roughness not above zero becomes 0.01 m.
constexpr double LEAST_ROOT_DEPTH = 0.01;   // [m]
constexpr double LEAST_ROUGHNESS = 0.01;    // [m]

// True only for methods in the closed range from the first to the fourth dynamic method; cells of
// any other class are skipped by the phenology pass.
bool is_dynamic_method(int method) {
  return method >= LANDUSE_DYNAMIC_PHENOLOGY_1 && method <= LANDUSE_DYNAMIC_PHENOLOGY_4;
}

}  // namespace

// Counts the day with the run's month lengths; a result above 366 or below zero throws, which
// stops the calling update.
int vegetation_layer_grids::model_day_of_year(int64_t day, int64_t month) const {
  const int64_t result = day_of_year(model_months(), day, month);
  if (result > 366 || result < 0) throw LANDUSE_DAY_OF_YEAR_ERROR;
  return static_cast<int>(result);
}

// Called on every step. The temperature sum takes this step before the end-of-day work reads it
// and only then is zeroed, so a day's last step is part of that day's mean.
void vegetation_layer_grids::update_landuse_parameters(int64_t hour, int64_t day, int64_t month,
                                                       int64_t year, int dt_minutes) {
  vegetation_layer_set& v = vegetation;
  // Parameter work needs the land-use grid of layer 1; without it only the temperature sum and the
  // store flags are kept.
  const bool layer_grids = landuse_layers.size() > 1 && landuse_layers[1] != nullptr;

  if (v.dynamic_phenology) {
    // The inputs are looked up once, on the first step. A missing temperature grid is fatal error
    // 33, while a missing root-zone theta just leaves the pointer null.
    if (v.temperature == nullptr) {
      const int index = settings.find_grid("temperature", 1);
      if (index <= 0 || store()[index].grid == nullptr)
        fail_fatal(diag(), 33, "could not find grid with label \"", "temperature",
                   "\". \nThis grid must be present (either by interpolating ",
                   "or by reading or as standard grid) for using dynamic phenology");
      v.temperature = store()[index].grid;
      const int theta = settings.find_grid("MeanThetaInRootZone", 1);
      v.root_zone_theta = theta > 0 ? store()[theta].grid : nullptr;
    }
    const grid_matrix& t = *v.temperature;
    grid_matrix& sum = *v.temperature_sum;
    // Every step: the ownership test is set up once per row.
    const cell_ownership own = ownership();
    // Only owned cells accumulate; every other cell keeps its sum unchanged.
    for (int r = first_row(); r <= last_row(); ++r) {
      const cell_ownership::row_test own_row = own.row(r);
      for (int c = 1; c <= ncols(); ++c)
        if (own_row(c)) sum[r][c] += dt_minutes * t[r][c] / MINUTES_PER_DAY;
    }
  }

  // The day ends when the hour plus the whole part of hour_shift is exactly 24; for example, hour
  // 23 with a shift of 1.5 gives 23 + 1 = 24.
  const bool day_ends = hour + static_cast<int64_t>(std::trunc(hour_shift())) == 24;
  if (day_ends) {
    DiagStream& out = diag();
    out << "INFO: "
        << "actual parameters"
        << " ";
    out.set_width(20);
    out << static_cast<long long>(day) << "." << static_cast<long long>(month) << "."
        << static_cast<long long>(year) << " " << static_cast<long long>(hour) << ". h"
        << "[end-entry]";
    if (v.dynamic_phenology) {
      // The history is updated before the phenology runs, so the phenology reads today's moving
      // average; that grid is written out only when it has a store entry.
      update_temperature_history();
      if (v.moving_average_index > 0) {
        settings.set_output_date(hour, day, month, year);
        settings.output_grid(v.moving_average_index, 1, 0);
      }
    }
    if (layer_grids) {
      // This date feeds update_layer_parameters and raise_vegetation_flags. It is set only here,
      // so without layer grids it stays at month 0 and no flags are raised.
      v.date_hour = hour;
      v.date_day = day;
      v.date_month = month;
      v.date_year = year;
      // The layer count comes from the land-use grid list, while the duration count below uses
      // v.layers.
      const int layers = static_cast<int>(landuse_layers.size()) - 1;
      if (v.dynamic_phenology) dynamic_phenology(model_day_of_year(day, month), layers);
      // One layer without a multilayer table has no parameter grids.
      if (v.made) update_layer_parameters(layers);
    }
    if (v.dynamic_phenology) {
      // The sum is cleared after the history and the phenology have read it, so the next day
      // starts from zero.
      grid_matrix& sum = *v.temperature_sum;
      for (int r = first_row(); r <= last_row(); ++r)
        for (int c = 1; c <= ncols(); ++c)
          if (own_valid_cell(r, c)) sum[r][c] = 0;
    }
    raise_vegetation_flags();
  }

  // Runs on every step after any balance-day reset, so the duration counts steps, not days.
  if (layer_grids && v.made) count_vegetation_duration(v.layers);
}

void vegetation_layer_grids::update_temperature_history() {
  vegetation_layer_set& v = vegetation;
  // The divisor goes 1, 2, ..., 7, so from the seventh day on the average is the plain mean of
  // h[1..7].
  v.history_days = std::min(v.history_days + 1, HISTORY_DAYS);
  const grid_matrix& sum = *v.temperature_sum;
  grid_matrix& average = *v.moving_average;
  const stack_matrix& history = *v.temperature_history;
  for (int r = first_row(); r <= last_row(); ++r) {
    for (int c = 1; c <= ncols(); ++c) {
      if (!own_valid_cell(r, c)) continue;
      double* h = history[r][c];
      // Shifts older days down by one and drops h[7]; h[0], the cold-day counter, is not touched
      // here.
      for (int i = HISTORY_DAYS; i >= 2; --i) h[i] = h[i - 1];
      h[1] = sum[r][c];
      double total = 0;
      for (int i = 1; i <= HISTORY_DAYS; ++i) total += h[i];
      average[r][c] = total / v.history_days;
    }
  }
}

void vegetation_layer_grids::dynamic_phenology(int julian_day, int layers) {
  vegetation_layer_set& v = vegetation;
  const int a = julian_day;
  landuse_table_t& classes = landuse_entries();
  // Element 0 is the table header. Classes of the second or fourth dynamic method reopen their
  // phenology on their own dormancy day.
  for (size_t i = 1; i < classes.size(); ++i) {
    landuse_entry& e = classes[i];
    if ((e.method == LANDUSE_DYNAMIC_PHENOLOGY_2 && a == e.DP2_t0_dorm) ||
        (e.method == LANDUSE_DYNAMIC_PHENOLOGY_4 && a == e.DP4_t0_dorm))
      e.phenology_done = 0;
  }
  const int n_classes = static_cast<int>(classes.size()) - 1;
  const grid_matrix& zone = zone_grid();
  for (int r = first_row(); r <= last_row(); ++r) {
    for (int c = 1; c <= ncols(); ++c) {
      // Every cell of the rows with a zone value above nodata is processed, owned or not.
      if (!(zone[r][c] > nodata())) continue;
      phenology_weather w;
      w.temperature = (*v.temperature_sum)[r][c];
      w.moving_average = (*v.moving_average)[r][c];
      // The theta pointer is set only when the grid and its row exist; otherwise w keeps its
      // default.
      if (v.root_zone_theta != nullptr && (*v.root_zone_theta)[r] != nullptr)
        w.root_zone_theta = &(*v.root_zone_theta)[r][c];
      for (int j = 1; j <= layers; ++j) {
        const double index = (*landuse_layers[static_cast<size_t>(j)])[r][c];
        // The code must name a class 1..n; as a size_t index a fractional code is truncated, so
        // 2.7 selects class 2.
        if (index == nodata() || !(index >= 1 && index <= n_classes)) continue;
        const landuse_entry& e = classes[static_cast<size_t>(index)];
        if (!is_dynamic_method(e.method)) continue;
        phenology_cell cell;
        double& p = v.pheno_start[j][r][c];
        double& s = v.forcing_sum[j][r][c];
        double& k = v.chilling_sum[j][r][c];
        double& f = v.threshold[j][r][c];
        // The four state values are copied in, advanced by phenology_day and copied back, while
        // the start days, the leaf-fall start and the cold-day counter are handed over as pointers
        // into their grids.
        cell.pheno_start = p;
        cell.forcing_sum = s;
        cell.chilling_sum = k;
        cell.threshold = f;
        if (v.start_day_series) cell.start_days = (*v.start_times[static_cast<size_t>(j)])[r][c];
        cell.leaf_fall_start = &(*v.leaf_fall_start)[r][c];
        cell.cold_days = &(*v.temperature_history)[r][c][0];
        phenology_day(e, a, w, cell);
        p = cell.pheno_start;
        s = cell.forcing_sum;
        k = cell.chilling_sum;
        f = cell.threshold;
      }
    }
  }
}

void vegetation_layer_grids::update_layer_parameters(int layers) {
  vegetation_layer_set& v = vegetation;
  const int day = static_cast<int>(v.date_day);
  const int month = static_cast<int>(v.date_month);
  const int year = static_cast<int>(v.date_year);
  const landuse_table_t& classes = landuse_entries();
  const int n_classes = static_cast<int>(classes.size()) - 1;
  const calendar_kind calendar = settings.settings().calendar;
  // A sample day shifted out of the year stops the run at the cell first in
  // row order, whatever the division of the grid; its entry names the cell.
  run_own_cells(first_row(), last_row(), [&](int r, int c) {
    const double z = elevation()[r][c];
    for (int k = 1; k <= layers; ++k) {
      auto [root, lai, cover, rsc, rs_int, z0] = v.parameters(k, r, c);
      double& start = v.vegetation_start[k][r][c];
      double& stop = v.vegetation_stop[k][r][c];
      const double index = (*landuse_layers[static_cast<size_t>(k)])[r][c];
      // A cell without a valid class gets nodata in all eight of its layer values; the single
      // albedo and evaporation-resistance grids are cleared on layer 1 only.
      if (index == nodata() || !(index >= 1 && index <= n_classes)) {
        for (double* value : {&root, &lai, &cover, &rs_int, &rsc, &z0, &start, &stop})
          *value = nodata();
        if (k == 1) {
          (*v.albedo)[r][c] = nodata();
          (*v.evaporation_resistance)[r][c] = nodata();
        }
        continue;
      }
      const landuse_entry& e = classes[static_cast<size_t>(index)];
      // Day-based parameters use the class's own day of the year, while the resistances take the
      // full date.
      const int jd = e.day_of_year(day, month, year);
      const int flags = e.internal_flags;
      // The albedo and the soil evaporation resistance are single grids, taken from the class of
      // layer 1.
      if (k == 1) {
        if (flags & LANDUSE_BIT_ALBEDO) (*v.albedo)[r][c] = e.albedo_at_day(diag(), jd, k, r, c, z);
        if (flags & LANDUSE_BIT_RS_EVAPORATION)
          (*v.evaporation_resistance)[r][c] =
              e.rs_evaporation_at_date(diag(), day, month, year, k, r, c, z);
      }
      // A parameter is rewritten only when its bit is set; otherwise it keeps its last value.
      if (flags & LANDUSE_BIT_ROOT_DEPTH) root = e.root_depth_at_day(diag(), jd, k, r, c, z);
      if (flags & LANDUSE_BIT_LAI) lai = e.lai_at_day(diag(), jd, k, r, c, z);
      if (flags & LANDUSE_BIT_VCF) cover = e.vcf_at_day(diag(), jd, k, r, c, z);
      if (flags & LANDUSE_BIT_RSC) rsc = e.rsc_at_date(diag(), day, month, year, k, r, c, z);
      if (flags & LANDUSE_BIT_RS_INTERCEPTION)
        rs_int = e.rs_interception_at_date(diag(), day, month, year, k, r, c, z);
      if (flags & LANDUSE_BIT_Z0) z0 = e.z0_at_day(diag(), jd, k, r, c, z);

      // On the class's reset day the period restarts: start and stop go back to -1 and the
      // duration to 0, then the lines below look up the new start and stop at once.
      if (is_balance_day(calendar, e.JDVegetationResetForBalance, jd, day, month)) {
        start = -1;
        stop = -1;
        v.vegetation_duration[k][r][c] = 0;
      }
      // The start is looked up while it is at most 0 and the stop while it is negative; once
      // found, each is kept until the next reset.
      if (start <= 0) start = e.vegetation_start_at_day(diag(), jd, k, r, c, z);
      if (stop < 0) stop = e.vegetation_stop_at_day(diag(), jd, k, r, c, z);

      if (root < LEAST_ROOT_DEPTH) root = LEAST_ROOT_DEPTH;
      // The cover is held to 0..1, and the test !(z0 > 0) also catches a NaN roughness.
      cover = std::clamp(cover, 0.0, 1.0);
      if (lai < 0) lai = 0;
      if (rs_int < 0) rs_int = 0;
      if (!(z0 > 0)) z0 = LEAST_ROUGHNESS;
    }
  });
}

void vegetation_layer_grids::raise_vegetation_flags() {
  const landuse_table_t& classes = landuse_entries();
  // The header entry classes[0] holds the run-wide write and reset days.
  if (classes.empty()) return;
  const vegetation_layer_set& v = vegetation;
  const landuse_entry& header = classes[0];
  // Before the first day change with layer grids the remembered date is
  // none, which is no day of the year.
  if (v.date_month < 1) return;
  const int jd = header.day_of_year(static_cast<int>(v.date_day), static_cast<int>(v.date_month),
                                    static_cast<int>(v.date_year));
  const calendar_kind calendar = settings.settings().calendar;
  const bool reset =
      is_balance_day(calendar, header.JDVegetationResetForBalance, jd, v.date_day, v.date_month);
  const bool write =
      is_balance_day(calendar, header.JDVegetationWriteForBalance, jd, v.date_day, v.date_month);
  if (!reset && !write) return;
  grid_store& s = store();
  // Marks every named store entry up to the first unnamed one or GRID_STORE_FULL; reset and output
  // can both be raised on the same day.
  for (int i = 1; i < GRID_STORE_FULL && s[i].grid_name; ++i) {
    if (reset) s[i].vegetation.flags[vegetation_period_state::reset_due] = 1;
    if (write) s[i].vegetation.flags[vegetation_period_state::output_due] = 1;
  }
}

void vegetation_layer_grids::count_vegetation_duration(int layers) {
  vegetation_layer_set& v = vegetation;
  // Without MPI regions no duration is counted.
  if (mpi_regions() == nullptr) return;
  // Every step, over the whole band: on one thread it held the others back.
  // Each of the process's cells counts only its own days.
  cell_loop cells = own_cells(first_row(), last_row());
  // Counts a step while the start is set (>= 0) and the stop is not (<= 0); for example, start 120
  // with stop -1 counts, and once the stop is 280 counting ends.
  cells.naming(nullptr).run([&](int r, int c) {
    for (int k = 1; k <= layers; ++k)
      if (v.vegetation_start[k][r][c] >= 0 && v.vegetation_stop[k][r][c] <= 0)
        v.vegetation_duration[k][r][c] += 1;
  });
}

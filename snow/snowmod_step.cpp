// One step of the snow module: the cell physics on every process, the snow
// slides on process 0, the statistics of the step, the glacier melt of each
// glacierized subbasin delayed by three single linear storages (ice, firn,
// snow on ice) into the unsaturated zone's runoff, the yearly update of the
// dynamic glaciers on their evaluation day (snowmod_dynamic_glacier.cpp)
// and the outputs by write code.
#include <algorithm>
#include <cmath>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/statistic_rows.h"
#include "settings/tracer_entry.h"
#include "settings/zonetable.h"
#include "snow/glacier_kernels.h"
#include "snow/snowmod.h"

namespace {

// Index of each runoff sum in runoff_sums. It matches the order ice, firn, snow of values in
// statistics_cell and of glacier_storage in glacier_runoff.
enum runoff_sum_index { RUNOFF_ICE, RUNOFF_FIRN, RUNOFF_SNOW };

constexpr double EVALUATION_HOUR = 24.001;  // [h] a step ending after it ends the day

// What zonalstatistic::add_value adds for a cell, for a record of our own.
zone_sums weighted(const grid_matrix* weights, int r, int c, double value, double weight) {
  // Mirrors zonalstatistic::add_value for one cell. The cell weight w is 1 unless the weights grid
  // has the row and a value above WEIGHT_GRID_MISSING. For example, with value 2, weight 0.25 and
  // w 0.8, the result is count 0.25, weight 0.2 and sum 0.4.
  zone_sums z;
  z.count += weight;
  double w = 1;
  if (weights != nullptr && !weights->empty() && r < weights->pointer_count() &&
      (*weights)[r] != nullptr && (*weights)[r][c] > WEIGHT_GRID_MISSING)
    w = (*weights)[r][c];
  z.weight += w * weight;
  z.sum += value * w * weight;
  return z;
}

}  // namespace

// True on the glacier evaluation day and month once (time_interval + hour_shift)/60 + hour exceeds
// 24.001. For example, with time_interval 60 and hour_shift 0, hour 24 gives 25 (true) and hour 23
// gives 24 (false).
bool schneemodellklasse::is_evaluation_step(int64_t hour, int64_t day, int64_t month) const {
  return day == glacier.eval_day && month == glacier.eval_month &&
         (time_interval + hour_shift) / 60 + static_cast<double>(hour) > EVALUATION_HOUR;
}

// Returns 0 when the zone value gives no code, or a code outside 0..zone_index size - 1; otherwise
// returns the code's entry in zone_index.
int schneemodellklasse::module_zone_of(int r, int c) const {
  int code = 0;
  if (!zone_code_of((*zone_grid)[r][c], code) || code < 0 ||
      code >= static_cast<int>(zone_index->size()))
    return 0;
  return (*zone_index)[static_cast<size_t>(code)];
}

// Like module_zone_of for the soil zones. It returns 0 without a soil zone grid or for a code
// above soil_max_zone_code.
int schneemodellklasse::subbasin_of(int r, int c) const {
  int code = 0;
  if (soil_zone_grid == nullptr || !zone_code_of((*soil_zone_grid)[r][c], code) || code < 0 ||
      code > soil_max_zone_code)
    return 0;
  return soil_zone_index[static_cast<size_t>(code)];
}

void schneemodellklasse::time_step(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::time_step(hour, day, month, year);
  if (flow_control == 0) return;
  // Cell grids and output indices are looked up on the first step only and kept for later steps.
  if (cell_grid.solid == nullptr) keep_cell_grids();
  if (!outputs.kept) keep_output_indices();
  const int d = static_cast<int>(day), m = static_cast<int>(month), y = static_cast<int>(year);
  daylight_fraction();
  clear_step_statistics();
  if (process_count > 1) comm().barrier();
  // The day factors come from the operation table inside the cell loop.
  snow_cells(d, m, y);
  copy_hru_snow_states();
  if (is_slide_method(params.method) && master_hru == nullptr) snow_slides();
  step_statistics();
  complete_step_statistics();
  // glacier_runoff reads the runoff sums that step_statistics collected, so it must follow the
  // statistics.
  glacier_runoff();
  if (is_dynamic_glacier_method(glacier.method) && glacier_part &&
      is_evaluation_step(hour, day, month))
    yearly_glacier_update();
  // Outputs come last, so they show the slide, glacier-update and statistics results of this step.
  step_outputs();
}

// The positions in outputs.grids are fixed: 0 total, 1 solid and 2 liquid storage come first.
// Positions 9-11 hold input_mass, mobile_mass and deposition only under a slide method, directly
// after the nine base grids; snow_slides and statistics_cell rely on that. glacier_grids[0] is
// GlacierMassBalance.
void schneemodellklasse::keep_output_indices() {
  auto add = [this](std::vector<int>& to, const char* n) { to.push_back(find_grid(n)); };
  for (const char* n : {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid",
                        "days_snow", "snow_age", "snow_fraction", "rain_fraction",
                        "snowcover_outflow", "melt_from_snowcover"})
    add(outputs.grids, n);
  if (is_slide_method(params.method))
    for (const char* n : {"input_mass", "mobile_mass", "deposition"}) add(outputs.grids, n);
  if (is_energy_balance_method(params.method))
    for (const char* n : {"snowtemp", "surftemp"}) add(outputs.grids, n);
  if (glacier_part)
    for (const char* n : {"melt_from_firn", "melt_from_ice"}) add(outputs.grids, n);
  if (glacier_part && is_dynamic_glacier_method(glacier.method)) {
    for (const char* n :
         {"GlacierMassBalance", "OldGlacierMassBalance", "SolidSnowStorage_onGlacier",
          "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier", "SnowMelt_onGlacier"})
      add(outputs.glacier_grids, n);
    if (is_energy_balance_method(params.method))
      for (const char* n : {"surftemp_onGlacier", "snowtemp_onGlacier"})
        add(outputs.glacier_grids, n);
    add(outputs.glacier_grids, "SnowEvaporation_onGlacier");
  }
  outputs.kept = true;
}

void schneemodellklasse::clear_step_statistics() {
  for (const auto& s : statistics)
    if (s) s->clear_step_sums();
  for (const auto& s : glacier_statistics)
    if (s) s->clear_step_sums();
  for (size_t j = 1; j < tracers.size(); ++j)
    if (tracers[j].statistic) tracers[j].statistic->clear_step_sums();
  // Each runoff sum gets soil_zone_count + 1 empty records. Subbasins use indices 1..n, and 0 is
  // the slot for cells outside any subbasin.
  for (auto& sums : runoff_sums) sums.assign(static_cast<size_t>(soil_zone_count) + 1, {});
}

// Rows on the threads, their additions made in row order (statistic_rows.h).
void schneemodellklasse::step_statistics() {
  auto own_cells = [this] {
    add_own_statistics(zone_grid, [&](int r, int c, statistic_row& stats) {
      statistics_cell(r, c, stats);
    });
  };
  // Without glacier records or a distributed run, each process adds its own cells directly.
  if (!glacier_part || glacier_records.empty() || !division_view().distributed()) {
    own_cells();
    return;
  }
  // The glacier runoff sums reach process 0 in the order of one process,
  // whether or not the statistics write files: they feed the routing.
  std::vector<zone_record*> records;
  // Records are flattened as all ice subbasins, then all firn, then all snow, in the same order on
  // every process.
  for (auto& sums : runoff_sums)
    for (zone_record& z : sums) records.push_back(&z);
  add_records_in_row_order(comm().handle(), records, own_cells);
}

void schneemodellklasse::statistics_cell(int r, int c, statistic_row& stats) {
  const int zone = module_zone_of(r, c);
  auto stat = [&](snow_statistic which, double value) {
    stats.add_value(statistics[static_cast<size_t>(which)].get(), r, c, zone, value, 1);
  };
  stat(snow_statistic::total_storage, (*cell_grid.total)[r][c]);
  stat(snow_statistic::outflow, (*cell_grid.outflow)[r][c]);
  stat(snow_statistic::melt_only, (*cell_grid.melt_only)[r][c]);
  stat(snow_statistic::snow_days, (*cell_grid.days)[r][c]);
  stat(snow_statistic::snow_age, (*cell_grid.age)[r][c]);
  stat(snow_statistic::snow, (*cell_grid.snow_fraction)[r][c]);
  stat(snow_statistic::rain, (*cell_grid.rain_fraction)[r][c]);
  stat(snow_statistic::albedo, (*cell_grid.albedo)[r][c]);
  if (is_energy_balance_method(params.method)) {
    // Only temperatures above nodata + 1 enter, so unset cells do not pull the mean towards
    // nodata.
    if ((*cell_grid.snowtemp)[r][c] > nodata + 1)
      stat(snow_statistic::snowtemp, (*cell_grid.snowtemp)[r][c]);
    if ((*cell_grid.surftemp)[r][c] > nodata + 1)
      stat(snow_statistic::surftemp, (*cell_grid.surftemp)[r][c]);
  }
  const grid_matrix* input_mass = nullptr;
  const grid_matrix* mobile_mass = nullptr;
  const grid_matrix* deposition = nullptr;
  if (is_slide_method(params.method)) {
    input_mass = (*store)[outputs.grids[9]].grid;
    mobile_mass = (*store)[outputs.grids[10]].grid;
    deposition = (*store)[outputs.grids[11]].grid;
    stat(snow_statistic::input_mass, (*input_mass)[r][c]);
    stat(snow_statistic::mobile_mass, (*mobile_mass)[r][c]);
    stat(snow_statistic::deposition, (*deposition)[r][c]);
  }
  // The glacier share is clamped to 0..1, and is 0 without a glacier grid.
  const double g = glacier_grid != nullptr ? std::clamp((*glacier_grid)[r][c], 0.0, 1.0) : 0;
  if (glacier_grid != nullptr) {
    const int subbasin = subbasin_of(r, c);
    const int m_zone = zone;
    // The glacier part carries the value with weight g, and the rest adds 0 with weight 1 - g, so
    // the whole cell counts. For example, with g 0.3 and value 10, the cell adds a sum of 3 over a
    // weight of 1 when the cell weight is 1.
    auto split = [&](int which, int z, double value) {
      zonalstatistic* s = glacier_statistics[static_cast<size_t>(which)].get();
      if (s == nullptr) return;
      if (g > 0) stats.add_value(s, r, c, z, value, g);
      stats.add_value(s, r, c, z, 0, 1 - g);
    };
    // Snow storage is split the other way: the value goes with the glacier-free part 1 - g, and 0
    // with g.
    if (zonalstatistic* s = glacier_statistics[SNOW_STORAGE].get()) {
      stats.add_value(s, r, c, m_zone, (*cell_grid.total)[r][c], 1 - g);
      stats.add_value(s, r, c, m_zone, 0, g);
    }
    const bool dynamic = is_dynamic_glacier_method(glacier.method);
    const double firn_total = dynamic && cell_grid.firn_total != nullptr
                                  ? (*cell_grid.firn_total)[r][c]
                                  : 0;
    // Static glaciers have no firn: their snow melt counts as melt on ice.
    const double k = firn_area_factor(dynamic, firn_total);
    const double snow_melt =
        cell_grid.glacier_melt != nullptr ? (*cell_grid.glacier_melt)[r][c] : 0;
    // The snow melt splits k to firn and 1 - k to snow on ice, so the two parts add up to the
    // whole snow melt.
    const double firn = k * snow_melt + (*cell_grid.firn_melt)[r][c];
    const double ice = (*cell_grid.ice_melt)[r][c];
    const double snow_on_ice = (1 - k) * snow_melt;
    split(FIRN_MELT, subbasin, firn);
    split(ICE_MELT, subbasin, ice);
    split(SNOW_ON_ICE, subbasin, snow_on_ice);
    // Only cells in subbasins 1..soil_zone_count feed the runoff sums; a cell with subbasin 0 adds
    // nothing.
    if (subbasin >= 1 && subbasin <= soil_zone_count) {
      const double values[3] = {ice, firn, snow_on_ice};
      for (int q = 0; q < 3; ++q) {
        zone_record& z = runoff_sums[static_cast<size_t>(q)][static_cast<size_t>(subbasin)];
        if (g > 0) stats.add_to_record(z, weighted(rel_cell_area, r, c, values[q], g));
        stats.add_to_record(z, weighted(rel_cell_area, r, c, 0, 1 - g));
      }
    }
    if (dynamic) {
      grid_matrix& balance = *(*store)[outputs.glacier_grids[0]].grid;
      // The mass balance grid accumulates across steps, and only on glacier cells. The slide terms
      // enter only under a slide method.
      if (g > 0) {
        glacier_balance_terms t;
        t.snow = (*cell_grid.snow_fraction)[r][c];
        t.rain = (*cell_grid.rain_fraction)[r][c];
        t.snow_melt = snow_melt;
        t.firn_melt = (*cell_grid.firn_melt)[r][c];
        t.ice_melt = ice;
        if (input_mass != nullptr) {
          t.mobile = (*mobile_mass)[r][c];
          t.deposition = (*deposition)[r][c];
          t.input = (*input_mass)[r][c];
        }
        if (cell_grid.evaporation_g != nullptr) t.evaporation = (*cell_grid.evaporation_g)[r][c];
        balance[r][c] += glacier_balance_change(t);
      }
      split(FIRN_WE, subbasin, firn_total);
      split(MASS_BALANCE1, subbasin, balance[r][c]);
      // The second mass balance statistic takes only the glacier part, with weight g, and no zero
      // complement.
      if (g > 0) stats.add_value(glacier_statistics[MASS_BALANCE2].get(), r, c, subbasin,
                                 balance[r][c], g);
    }
  }
  if (permafrost_on)
    stats.add_value(glacier_statistics[THAW_DEPTH].get(), r, c, zone, (*cell_grid.thaw)[r][c], 1);
  // Tracer statistics take only glacier-free cells.
  if (g > 0) return;
  for (int j = 1; j <= tracer_count; ++j) {
    const module_tracer& tr = tracers[static_cast<size_t>(j)];
    if (!tr.statistic) continue;
    const double stored = tr.storage[r][c];
    // Evaporating tracers are weighted by the cell's solid plus liquid snow storage, the others by
    // 1.
    if (tracer_list[j].evaporating == 1)
      stats.add_value(tr.statistic.get(), r, c, zone, stored,
                      (*cell_grid.solid)[r][c] + (*cell_grid.liquid)[r][c]);
    else
      stats.add_value(tr.statistic.get(), r, c, zone, stored, 1);
  }
}

// Collects the 13 snow and 8 glacier statistics, including null ones for unused methods. It sums
// them over the processes in one call, then completes each that exists.
void schneemodellklasse::complete_step_statistics() {
  std::vector<zonalstatistic*> step_statistics;
  for (snow_statistic w :
       {snow_statistic::total_storage, snow_statistic::outflow, snow_statistic::melt_only,
        snow_statistic::snow_days, snow_statistic::snow_age, snow_statistic::snow,
        snow_statistic::rain, snow_statistic::albedo, snow_statistic::snowtemp,
        snow_statistic::surftemp, snow_statistic::input_mass, snow_statistic::mobile_mass,
        snow_statistic::deposition})
    step_statistics.push_back(statistics[static_cast<size_t>(w)].get());
  for (int w : {SNOW_STORAGE, FIRN_MELT, ICE_MELT, SNOW_ON_ICE, FIRN_WE, MASS_BALANCE1,
                MASS_BALANCE2, THAW_DEPTH})
    step_statistics.push_back(glacier_statistics[static_cast<size_t>(w)].get());
  zonalstatistic::sum_steps_over_processes(step_statistics, 1);
  for (zonalstatistic* s : step_statistics)
    if (s != nullptr) s->complete_step(cur_year, cur_month, cur_day, cur_hour, 1);
}

void schneemodellklasse::glacier_runoff() {
  if (!glacier_part || glacier_records.empty()) return;
  const int n = soil_zone_count;
  zonalstatistic* total = glacier_statistics[TOTAL_MELT].get();
  // Only process 0 routes the runoff. Each record's count and weight come from the ice sums, and
  // its sum stays 0 for subbasins that are not glacierized.
  if (rank == 0) {
    std::vector<zone_record>& total_records = glacier_zones[TOTAL_MELT];
    const glacier_runoff_params p{glacier.kice_els, glacier.kfirn_els, glacier.ksnow_els};
    for (int i = 1; i <= n; ++i) {
      const auto ii = static_cast<size_t>(i);
      const zone_record& ice = runoff_sums[RUNOFF_ICE][ii];
      zone_record& out = total_records[ii];
      out.count = ice.count;
      out.weight = ice.weight;
      out.sum = 0;
      if (!glacier_records[ii].glacierized) continue;
      // The mean of a record is its sum over its weight, and 0 when the weight is 0.
      auto mean = [](const zone_record& z) { return z.weight > 0 ? z.sum / z.weight : 0.0; };
      const double r = subbasin_glacier_share(glacier_records[ii]);
      glacier_runoff_storages q{glacier_storage[0][ii], glacier_storage[1][ii],
                                glacier_storage[2][ii]};
      const double runoff = glacier_runoff_step(p, r, mean(ice), mean(runoff_sums[RUNOFF_FIRN][ii]),
                                                mean(runoff_sums[RUNOFF_SNOW][ii]), q);
      glacier_storage[0][ii] = q.ice;
      glacier_storage[1][ii] = q.firn;
      glacier_storage[2][ii] = q.snow;
      // Storing runoff times count keeps the statistic's own averaging consistent. For example,
      // with count 4, weight 2 and runoff 1.5, the sum is 6 and qg receives 6/2 = 3.
      out.sum = runoff * ice.count;
      if (qg != nullptr && !qg->empty() && ii < (*qg)[0].size())
        (*qg)[0][ii] = ice.weight > 0 ? runoff * ice.count / ice.weight : 0;
    }
  }
  // complete_step runs on every process, after process 0 has filled the totals.
  if (total != nullptr) total->complete_step(cur_year, cur_month, cur_day, cur_hour, 1);
}

// Writes each grid whose entry index is above 0. The firn stack and glacier grids are written only
// for dynamic glaciers, then each tracer's statistic is completed and its storage grid written.
void schneemodellklasse::step_outputs() {
  for (int index : outputs.grids)
    if (index > 0) output_grid(index, 1, 0);
  if (glacier_part && is_dynamic_glacier_method(glacier.method)) {
    if (firn_stack_index > 0) output_stack(firn_stack_index);
    for (int index : outputs.glacier_grids)
      if (index > 0) output_grid(index, 1, 0);
  }
  for (int j = 1; j <= tracer_count; ++j) {
    module_tracer& tr = tracers[static_cast<size_t>(j)];
    if (tr.statistic) tr.statistic->complete_step(cur_year, cur_month, cur_day, cur_hour, 1);
    if (tr.storage_index > 0) output_grid(tr.storage_index, 1, 0);
  }
}

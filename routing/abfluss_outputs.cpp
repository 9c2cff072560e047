// Outputs and end of the channel routing: the tracers' concentration
// statistics and decay factors, the flush of every buffered output, and the
// release with the state and the efficiency tables.
#include <cmath>

#include "modelbase/diagstream.h"
#include "routing/abfluss.h"
#include "routing/routing_reach_kernels.h"
#include "settings/tracer_entry.h"

namespace {

constexpr double MINUTES_PER_DAY = 60 * 24;
constexpr int TRACER_PRECISION = 99;

// Clips to the string's length, so shorter names are taken whole.
std::string first_chars(const std::string& s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

}  // namespace

// A half-time that is not above 0, including NaN, gives factors of 0. Otherwise the factor is
// exp(-elapsed days / mean life). For a 1440-minute step split 4 times, the step uses 1 day and
// the interval 0.25 day, so per_interval to the fourth power equals per_step.
routing_decay_factors routing_decay(double half_time_days, double step_minutes,
                                    int time_splitting) noexcept {
  if (!(half_time_days > 0)) return {0.0, 0.0};
  const double mean_life = half_time_days * HALF_LIFE_TO_MEAN_LIFE;
  return {std::exp(-(step_minutes / MINUTES_PER_DAY) / mean_life),
          std::exp(-(step_minutes / time_splitting / MINUTES_PER_DAY) / mean_life)};
}

void abflussmodellklasse::init_tracers(int& status, int count, tracer_entry* list,
                                       statistics_registry* registry_in, int registry_size_in) {
  // A non-zero statistic status is thrown out of this body. A missing list gives no tracers, and a
  // negative count is taken as 0. Index 0 of both factor arrays stays at 1.0.
  run_constructor_body(status, [&] {
    if (flow_control == 0) return;
    registry = registry_in;
    registry_size = registry_size_in;
    tracer_count = list != nullptr ? std::max(count, 0) : 0;
    tracer_list = list;
    step_decay.assign(static_cast<size_t>(tracer_count) + 1, 1.0);
    interval_decay.assign(static_cast<size_t>(tracer_count) + 1, 1.0);
    tracers.clear();
    tracers.resize(static_cast<size_t>(tracer_count) + 1);
    for (int i = 1; i <= tracer_count; ++i) {
      const tracer_entry& e = list[i];
      module_tracer& mt = tracers[static_cast<size_t>(i)];
      // The module keeps its own factors: the shared entry is the other
      // modules', which step at other intervals.
      if (e.radioactive == 1) {
        const routing_decay_factors f = routing_decay(e.half_time, time_interval, time_splitting);
        step_decay[static_cast<size_t>(i)] = f.per_step;
        interval_decay[static_cast<size_t>(i)] = f.per_interval;
        mt.decay_factor = f.per_step;
      }
      // Each tracer gets its own zone array with zeroed sums, because the statistic adds into the
      // array it is handed and keeps a pointer to it. The array must therefore not be resized
      // while the statistic lives.
      mt.zones.assign(static_cast<size_t>(zone_count) + 1, zone_record{});
      for (int z = 0; z <= zone_count; ++z) {
        mt.zones[static_cast<size_t>(z)].code = (*zones)[static_cast<size_t>(z)].code;
        mt.zones[static_cast<size_t>(z)].share = (*zones)[static_cast<size_t>(z)].share;
        mt.zones[static_cast<size_t>(z)].weight = (*zones)[static_cast<size_t>(z)].weight;
      }
      // The name is the path, 3 characters of the tracer name, 5 of the module name, a dot and 3
      // of the extension. The statistic may put the output directory in front of this string in
      // place.
      mt.statistics_file =
          e.path + first_chars(e.name, 3) + first_chars(name, 5) + "." + first_chars(e.statext, 3);
      int stat_status = 0;
      mt.statistic = std::make_unique<zonalstatistic>(
          stat_status, diag, registry, registry_size, rel_cell_area, nrows, ncols, mt.zones.data(),
          zone_count, e.statcode, TRACER_PRECISION, mt.statistics_file, output_directory,
          selected_zone_count, &selected_zones, comm());
      if (stat_status != 0) throw stat_status;
      mt.statistic->write_header(
          name, "tracer concentration for tracer " + std::to_string(i) + " (" + e.name + ") ",
          registry, registry_size);
    }
  });
}

double abflussmodellklasse::step_decay_factor(int t) const {
  // Returns 1.0, meaning no decay, for t below 1 or past the array, which includes the arrays left
  // empty when the module is inactive.
  return t >= 1 && static_cast<size_t>(t) < step_decay.size() ? step_decay[static_cast<size_t>(t)]
                                                              : 1.0;
}

double abflussmodellklasse::interval_decay_factor(int t) const {
  return t >= 1 && static_cast<size_t>(t) < interval_decay.size()
             ? interval_decay[static_cast<size_t>(t)]
             : 1.0;
}

void abflussmodellklasse::write_tracer_statistics(int year, int month, int day, int hour) {
  for (int k = 1; k <= tracer_count && static_cast<size_t>(k) < tracers.size(); ++k) {
    module_tracer& mt = tracers[static_cast<size_t>(k)];
    if (!mt.statistic || mt.statistic->off()) continue;
    // Each zone gets count and weight 1 and the tracer's routed value, so the zone mean of the
    // step is that value itself. Zone 0 is not touched.
    mt.statistic->clear_step_sums();
    for (int i = 1; i <= zone_count; ++i) {
      zone_record& z = mt.zones[static_cast<size_t>(i)];
      z.count += 1;
      z.weight += 1;
      z.sum += routing_flows[static_cast<size_t>(k)][static_cast<size_t>(i)];
    }
    // Routing lives on process 0 alone: no reduction over processes.
    mt.statistic->complete_step(year, month, day, hour, 0);
  }
}

void abflussmodellklasse::free_tracer_statistics() {
  if (flow_control == 0 || tracer_count < 1) return;
  for (size_t i = 1; i < tracers.size(); ++i) {
    module_tracer& mt = tracers[i];
    // The statistic is released and destroyed before the zone array it points at is cleared.
    if (mt.statistic) {
      mt.statistic->release();
      mt.statistic.reset();
    }
    mt.statistics_file.clear();
    mt.zones.clear();
  }
}

void abflussmodellklasse::flush_outputs() {
  if (flow_control == 0) return;
  // Statistics that are off have no file and are skipped. The reaches flush their own tables.
  if (statistic != nullptr && !statistic->off()) statistic->write_rows();
  for (size_t i = 1; i < tracers.size(); ++i)
    if (tracers[i].statistic && !tracers[i].statistic->off()) tracers[i].statistic->write_rows();
  for (int i = 1; i <= reach_count(); ++i) reach(i).flush_outputs();
}

bool abflussmodellklasse::kept_tables::compares() const {
  const abflussmodellklasse& o = owner_;
  // This is the same condition under which release writes the efficiency tables.
  return o.initialized() != 0 && o.observed_reader != nullptr && o.rank == 0 &&
         o.statistic != nullptr && !o.statistic->off();
}

void abflussmodellklasse::kept_tables::mark_completed_step() {
  // The reaches are marked even when there is no comparison. The sums are copied by value, so the
  // tables after a failure hold the end of the last completed step and not the failing step's
  // partial sums.
  for (int i = 1; i <= owner_.reach_count(); ++i) owner_.reach(i).mark_completed_step();
  if (!compares()) return;
  rsquare_ = owner_.rsquare_sums;
  log_rsquare_ = owner_.log_rsquare_sums;
}

void abflussmodellklasse::kept_tables::keep_completed_rows() {
  for (int i = 1; i <= owner_.reach_count(); ++i) owner_.reach(i).keep_completed_rows();
  // Before any step has been marked, the copies are empty and nothing is written.
  if (!compares() || rsquare_.size() < EFFICIENCY_SHIFTS ||
      log_rsquare_.size() < EFFICIENCY_SHIFTS)
    return;
  comparison_table lin{};
  comparison_table log{};
  for (size_t j = 0; j < EFFICIENCY_SHIFTS; ++j) {
    // The table holds pointers into the kept copies, which must stay alive until the write is
    // done.
    lin[j] = rsquare_[j].data();
    log[j] = log_rsquare_[j].data();
  }
  owner_.statistic->write_efficiency_tables(lin, log);
}

void abflussmodellklasse::release() {
  // The kept tables are unlisted first, so a later failure no longer reaches the routing tables
  // cleared below.
  kept_outputs.unlist();
  if (flow_control > 0) {
    if (initialized() != 0) write_state();
    storage_file_name.clear();
    free_tracer_statistics();
    // The efficiency tables are written through the statistic, so they must come before its
    // release.
    if (initialized() != 0 && observed_reader != nullptr && rank == 0 && statistic != nullptr &&
        !statistic->off()) {
      comparison_table lin{};
      comparison_table log{};
      for (int j = 0; j < EFFICIENCY_SHIFTS; ++j) {
        lin[static_cast<size_t>(j)] = rsquare_sums[static_cast<size_t>(j)].data();
        log[static_cast<size_t>(j)] = log_rsquare_sums[static_cast<size_t>(j)].data();
      }
      statistic->write_efficiency_tables(lin, log);
    }
    observed_reader.reset();
    if (statistic != nullptr) statistic->release();
    statistic.reset();
    for (int i = 1; i <= reach_count(); ++i) reach(i).release();
    reaches.clear();
    routing_flows.clear();
    interval_flows.clear();
    channel_storage_table.clear();
    rsquare_sums.clear();
    log_rsquare_sums.clear();
  }
  // The lake precipitation grid is freed even when routing is inactive. The base release comes
  // last.
  if (precipitation_on_lakes_index > 0) {
    free_grid_entry(precipitation_on_lakes_index);
    precipitation_on_lakes_index = 0;
  }
  teilmodellklasse::release();
}

// One step of the channel routing on process 0: the subbasins' runoff and
// the external inflows are routed through every reach in control-file order
// (upstream first), the irrigation demand is passed down the river network,
// and the routed discharge is compared with the observed discharge for the
// time shifts -10..10 steps (sums of the efficiency R^2 = 1 - sum (R - O)^2 /
// sum (O - mean O)^2, Nash and Sutcliffe 1970).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "modelbase/calendar.h"
#include "modelbase/diagstream.h"
#include "routing/abfluss.h"
#include "routing/routing_descriptions.h"

void abflussmodellklasse::time_step(int64_t hour, int64_t day, int64_t month, int64_t year) {
  // Processes other than 0 do only the lake exchanges: they gather, return tracers and scatter
  // ponding, with no routing.
  gather_lake_cells();
  if (rank != 0) {
    return_lake_tracers();
    scatter_lake_ponding();
    return;
  }
  if (flow_control == 0) return;
  // The base step runs only outside an OpenMP parallel region.
  if (omp_in_parallel() == 0) teilmodellklasse::time_step(hour, day, month, year);
  const int y = static_cast<int>(year), m = static_cast<int>(month);
  const int d = static_cast<int>(day), h = static_cast<int>(hour);
  // The demand is averaged and reduced by the reservoir supply before routing, so reaches route
  // with this step's values.
  if (irrigation_demand != nullptr) reduce_irrigation_demand();
  // Tracers past the end of qg are not copied, and only subbasins 1..zone_count are copied.
  for (int k = 0; k <= routed_tracer_count && static_cast<size_t>(k) < qg->size(); ++k) {
    const std::vector<double>& from = (*qg)[static_cast<size_t>(k)];
    std::vector<double>& to = routing_flows[static_cast<size_t>(k)];
    for (int i = 1; i <= zone_count; ++i) to[static_cast<size_t>(i)] = from[static_cast<size_t>(i)];
  }
  // Every reach reads its inflows before any reach routes.
  for (int i = 1; i <= reach_count(); ++i) reach(i).read_inflows(&routing_flows, y, m, d, h);
  copy_flows_to_intervals();
  for (int i = 1; i <= reach_count(); ++i) {
    reach(i).route(y, m, d, h);
    if (riverflows != nullptr) reach(i).update_riverflow_table();
  }
  // The demand is passed on only after all reaches have routed.
  if (irrigation_demand != nullptr) pass_demand_downstream();
  compare_with_observed(y, m, d, h);
  write_statistics(y, m, d, h);
  write_tracer_statistics(y, m, d, h);
  return_lake_tracers();
  scatter_lake_ponding();
}

void abflussmodellklasse::reduce_irrigation_demand() {
  std::vector<zone_record>& demand = *irrigation_demand;
  for (int i = 1; i <= zone_count; ++i) {
    const auto u = static_cast<size_t>(i);
    // maxirrig is cleared for every tracer of the subbasin; pass_demand_downstream then refills
    // tracer 0.
    for (int k = 0; k <= routed_tracer_count; ++k) maxirrig[static_cast<size_t>(k)][u] = 0;
    zone_record& r = demand[u];
    // The summed demand becomes a weighted mean, or 0 when the weight is 0. For example, sum 12
    // with weight 4 gives 3; after a reservoir supply of 1 below, 2 remains.
    r.sum = r.weight > 0 ? r.sum / r.weight : 0.0;
  }
  for (int i = 1; i <= zone_count; ++i) {
    zone_record& r = demand[static_cast<size_t>(i)];
    // The result never drops below 0.
    r.sum = std::max(0.0, r.sum - maxirrig_from_reservoirs[0][static_cast<size_t>(i)]);
  }
}

void abflussmodellklasse::pass_demand_downstream() {
  const std::vector<zone_record>& demand = *irrigation_demand;
  // The loop walks the tributaries table in the order entries were added; unused entries are 0 and
  // skipped.
  for (int e = 1; e <= zone_count; ++e) {
    const int u = routing_target.tributaries[static_cast<size_t>(e)];
    // A subbasin without a routing description of its own passes nothing on.
    if (u <= 0 || routing_target.description[static_cast<size_t>(u)] <= 0) continue;
    const double v = std::max(0.0, demand[static_cast<size_t>(u)].sum);
    const double share_u = demand[static_cast<size_t>(u)].share;
    int next = routing_target.downstream[static_cast<size_t>(u)];
    // The demand is added to every subbasin downstream of the tributary, up to the outlet, with at
    // most zone_count hops.
    for (int hops = 0; next > 0 && hops < zone_count; ++hops) {
      // The depth is rescaled by the ratio of area shares so the volume stays the same: share 0.1
      // with 5 mm, arriving at share 0.4, adds 1.25 mm.
      maxirrig[0][static_cast<size_t>(next)] +=
          share_u * v / demand[static_cast<size_t>(next)].share;
      next = routing_target.downstream[static_cast<size_t>(next)];
    }
  }
}

void abflussmodellklasse::rotate_window() {
  // Rotating left by one moves row j + 1 to row j and puts the oldest row last, where the caller
  // overwrites it.
  std::rotate(window.begin(), window.begin() + 1, window.end());
}

void abflussmodellklasse::warn_observed_end(const model_date& step) {
  const model_date last{obs_year, obs_month, obs_day, obs_hour};
  auto key = [](const model_date& d) { return std::tuple(d.year, d.month, d.day, d.hour); };
  // The dates are compared field by field as year, month, day, hour; the warning is issued only
  // once, and only when the last row read is earlier than the step.
  if (observed_end_warned || !(key(last) < key(step))) return;
  observed_end_warned = true;
  // The comparison ends with the file; a run that ended there has the same
  // tables, and without this entry the shorter comparison would pass unseen.
  diag_entry(*diag, "WARNING: the data of observed discharge file ", observed_file,
             " end with the row dated ", date_text(last), ", before the step dated ",
             date_text(step), ": the efficiency tables cover the steps up to that row");
}

void abflussmodellklasse::compare_with_observed(int year, int month, int day, int hour) {
  if (observed_reader == nullptr) return;
  TimeSeriesReader& r = *observed_reader;
  // After the file ends, the window keeps shifting with zero rows, which the o > 0 test below
  // never sums.
  if (observed_end_count >= 10) {
    warn_observed_end({year, month, day, hour});
    diag_entry(*diag, "INFO: observed runoff: actual date ", day, ".", month, ".", year, " ",
               hour, "h not found (end of discharge file at ", obs_day, ".", obs_month, ".",
               obs_year, ", ", obs_hour, "h)");
    rotate_window();
    std::fill(window.back().begin(), window.back().end(), 0.0);
    return;
  }
  // The step count includes the steps excluded by rsquare_offset.
  ++comparison_step;
  const int code = qstat_code;
  // Statistic codes 2000-2999 and 4000-4999 receive an observed value for every subbasin; codes
  // 5000-6999 receive one only for the first selected subbasin.
  const bool all_zones = (code >= 2000 && code <= 2999) || (code >= 4000 && code <= 4999);
  const bool listed = code >= 5000 && code <= 6999;
  std::vector<double>* registry_values =
      statistic != nullptr && !statistic->observed_values().empty() ? &statistic->observed_values()
                                                                     : nullptr;
  for (int i = 1; i <= zone_count; ++i) {
    const int e = observed_column[static_cast<size_t>(i)];
    // The registry gets the observed value of this step (row 10).
    const double current = e > 0 ? window[OBSERVED_CURRENT_ROW][static_cast<size_t>(e)] : 0.0;
    if (registry_values != nullptr) {
      if (all_zones && static_cast<size_t>(i) < registry_values->size())
        (*registry_values)[static_cast<size_t>(i)] = current;
      else if (listed && selected_zone_count > 0 &&
               static_cast<int>((*zones)[static_cast<size_t>(i)].code) == selected_zones[1] &&
               registry_values->size() > 1)
        (*registry_values)[1] = current;
    }
    if (e <= 0 || comparison_step <= rsquare_offset) continue;
    const double routed = routed_value(i);
    // Row j holds the observation from j - 10 steps relative to the current one, so each shift
    // compares this step's routed discharge with an earlier or later observation.
    for (int j = 0; j < EFFICIENCY_SHIFTS; ++j) {
      const double o = window[static_cast<size_t>(j)][static_cast<size_t>(e)];
      // Zero, negative, NODATA and NaN observations are left out of every sum.
      if (!(o > 0)) continue;
      comparison_sums& s = rsquare_sums[static_cast<size_t>(j)][static_cast<size_t>(i)];
      // Count, sum and squared sum of the errors, count, and sum and squared sum of the
      // observations are enough for R^2 = 1 - SSE / (sum o^2 - (sum o)^2 / n).
      s[0] += 1;
      s[1] += routed - o;
      s[2] += (routed - o) * (routed - o);
      s[3] += 1;
      s[4] += o;
      s[5] += o * o;
      // The logarithmic sums take a step only when the routed value is positive as well.
      if (routed > 0) {
        const double lr = std::log(routed), lo = std::log(o);
        comparison_sums& l = log_rsquare_sums[static_cast<size_t>(j)][static_cast<size_t>(i)];
        l[0] += 1;
        l[1] += lr - lo;
        l[2] += (lr - lo) * (lr - lo);
        l[3] += 1;
        l[4] += lo;
        l[5] += lo * lo;
      }
    }
  }
  rotate_window();
  // The new last row holds the step 10 ahead; a gap fills it with NODATA and reads no file row.
  if (fill_gap_of_observed_file(EFFICIENCY_SHIFTS - 1)) return;
  fill_window_row(EFFICIENCY_SHIFTS - 1);
  r.next_row();
  if (r.reader_status == TSR_PAST_END || r.reader_status == TSR_BAD_DATA) {
    diag_entry(*diag, "INFO: end of discharge file reached!");
    ++observed_end_count;
  } else {
    r.get_date(obs_year, obs_month, obs_day, obs_hour);
    // Same completion as full_year: 95 becomes 1995.
    if (obs_year < 1000) obs_year += 1900;
  }
}

void abflussmodellklasse::write_statistics(int year, int month, int day, int hour) {
  if (statistic == nullptr || statistic->off()) return;
  statistic->clear_step_sums();
  for (int i = 1; i <= zone_count; ++i) {
    zone_record& z = statistic_zones[static_cast<size_t>(i)];
    // Each step adds 1 to count and weight, and the routed value to sum.
    z.count += 1;
    z.weight += 1;
    z.sum += routed_value(i);
  }
  statistic->complete_step_local(year, month, day, hour);
}

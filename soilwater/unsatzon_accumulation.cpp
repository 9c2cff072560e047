// The accumulation of one sub-step: every own cell's runoff into the
// travel-time zone queues of its subbasin, its states and fluxes into the
// per-subbasin statistics and its base-flow tracer into the tracers'
// records.
//
// Rows run on the threads (modelbase/ordered_sums.h). A row sums its cells,
// in column order, into partial sums of only the records it touches; one
// thread adds the partials to the records in row order. The sums are thus the
// same for every thread count; they differ from a cell-by-cell sum over the
// band only in the grouping by rows. On several processes the records that
// feed the routing (queues, base flow, tracers) go from process to process
// in row order, and a row shared by two processes is summed as one row, so
// they get the bits of one process.
#include <omp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modelbase/gridstore.h"
#include "modelbase/ordered_sums.h"
#include "settings/tracer_entry.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_accumulation.h"
#include "tables/irrigation.h"

namespace {

constexpr int IRRIGATION_FROM_GROUNDWATER = 1;  // origin of an irrigation rule
// Blocks of at least two rows per thread, else of rows up to BLOCK_CELLS
// cells; two blocks' partials are held at a time (a row's partials take at
// most about 1 kB per cell, a few kB per row in practice). Larger blocks
// mean fewer barriers; the sums are the same for any block size.
constexpr long BLOCK_CELLS = 131072;

inline void add_sums(zone_record& z, const zone_sums& p) {
  z.count += p.count;
  z.sum += p.sum;
  z.weight += p.weight;
}

// A row's partials as doubles, for the process that continues the row.
std::vector<double> packed_row(int row, const row_partials& p) {
  std::vector<double> out{static_cast<double>(row), static_cast<double>(p.subbasins.size()),
                          static_cast<double>(p.per_subbasin.size()),
                          static_cast<double>(p.queue_subbasin.size()),
                          static_cast<double>(p.per_queue.size())};
  for (const int s : p.subbasins) out.push_back(s);
  for (const zone_sums& z : p.per_subbasin) out.insert(out.end(), {z.count, z.sum, z.weight});
  for (const int s : p.queue_subbasin) out.push_back(s);
  for (const int k : p.queue_zone) out.push_back(k);
  for (const zone_sums& z : p.per_queue) out.insert(out.end(), {z.count, z.sum, z.weight});
  return out;
}

int unpacked_row(const std::vector<double>& in, row_partials& p) {
  size_t at = 0;
  auto next = [&] { return in[at++]; };
  const int row = static_cast<int>(next());
  const size_t subbasins = static_cast<size_t>(next()), per_subbasin = static_cast<size_t>(next());
  const size_t queues = static_cast<size_t>(next()), per_queue = static_cast<size_t>(next());
  p.clear();
  for (size_t j = 0; j < subbasins; ++j) p.subbasins.push_back(static_cast<int>(next()));
  for (size_t j = 0; j < per_subbasin; ++j) p.per_subbasin.push_back({next(), next(), next()});
  for (size_t j = 0; j < queues; ++j) p.queue_subbasin.push_back(static_cast<int>(next()));
  for (size_t j = 0; j < queues; ++j) p.queue_zone.push_back(static_cast<int>(next()));
  for (size_t j = 0; j < per_queue; ++j) p.per_queue.push_back({next(), next(), next()});
  return row;
}

// One cell as the accumulation sees it: its position, its relative area W
// and the partial sums it adds to.
struct cell_view {
  int r, c;
  double W;                // [-]
  zone_sums* sums;         // the subbasin's partials
  zone_sums* qd;           // direct-runoff queue record, tracers 0..T
  zone_sums* qi;           // interflow queue record, tracers 0..T
  double resized;          // water of the glacier resizing [mm]
};

// The direct runoff and interflow of the glacier-free share v into the
// queue record, with the tracers they carry.
void add_free_runoff(const accumulation_plan& a, const cell_view& x, double v) {
  const accumulation_links& l = a.links;
  const int r = x.r, c = x.c;
  const double W = x.W, S = a.substeps;
  zone_sums* qd = x.qd;
  zone_sums* qi = x.qi;
  const double d = (*l.direct)[r][c], i = (*l.inter)[r][c];
  qd[0].sum += d * W * v * S;
  qi[0].sum += i * W * v * S;
  qd[0].count += v;
  qi[0].count += v;
  qd[0].weight += W * v;
  qi[0].weight += W * v;
  for (int t = 1; t <= a.tracers; ++t) {
    const size_t ti = static_cast<size_t>(t);
    const bool evap = l.evaporating[ti] != 0;
    // Tracers are mixed by water: the sub-step count that turns the
    // water into the step's depth would multiply the concentration.
    auto add_tracer = [&](zone_sums& z, double amount, const grid_matrix* conc) {
      const double cv = conc != nullptr ? (*conc)[r][c] : 0.0;
      z.sum += evap ? W * amount * cv * v : cv * W * v;
      z.count += amount * v;
      z.weight += W * amount * v;
    };
    add_tracer(qd[ti], d, l.conc_qd[ti]);
    add_tracer(qi[ti], i, l.conc_qi[ti]);
  }
}

// [mm] the cell's base flow of the call: the groundwater model's river
// exfiltration, else the soil's base flow less what irrigation took from
// the groundwater.
double base_flow_of(const accumulation_plan& a, int r, int c) {
  const accumulation_links& l = a.links;
  const double S = a.substeps;
  if (a.groundwater) return S * (*l.exfiltration)[r][c];
  double b = S * (*l.base)[r][c];
  if (l.irrigation_codes != nullptr && (*l.irrigation_codes)[r][c] != a.nodata) {
    const auto o = l.origin_of.find(static_cast<int>((*l.irrigation_codes)[r][c]));
    if (o != l.origin_of.end() && o->second == IRRIGATION_FROM_GROUNDWATER)
      // Both in mm per call: the base flow is already an amount
      // here, the irrigation of the step is spread over its calls.
      b = S * ((*l.base)[r][c] - (*l.irrigation)[r][c] / S);
  }
  return b;
}

// The tracers of the base flow, at the concentrations of the soil layer
// that holds the groundwater table.
void add_base_flow_tracers(const accumulation_plan& a, const cell_view& x, double v) {
  const accumulation_links& l = a.links;
  const int r = x.r, c = x.c;
  const double W = x.W;
  const double b = a.groundwater ? (*l.exfiltration)[r][c] : (*l.base)[r][c];
  if (a.groundwater && !(b > 0)) return;
  const int g = std::clamp(static_cast<int>((*l.level)[r][c]), 1, a.layer_count);
  for (int t = 1; t <= a.tracers; ++t) {
    const size_t ti = static_cast<size_t>(t);
    const double cv = (*l.stored[ti])[r][c][g];
    zone_sums& z = x.sums[a.at_tracers + ti - 1];
    if (l.evaporating[ti] != 0) {
      z.sum += cv * W * b * v;
      z.count += b * v;
      z.weight += W * b * v;
    } else {
      z.sum += cv * W * v;
      z.count += v;
      z.weight += W * v;
    }
  }
}

// The statistics, base flow and thaw depth of the glacier-free share v.
void add_free_statistics(const accumulation_plan& a, const cell_view& x, double v) {
  const accumulation_links& l = a.links;
  const int r = x.r, c = x.c;
  const double W = x.W;
  zone_sums* sums = x.sums;
  for (size_t j = 0; j < l.terms.size(); ++j)
    l.terms[j].stat->add_value_to(sums[j], r, c, l.terms[j].factor * (*l.terms[j].grid)[r][c], v);
  if (l.immobilised != nullptr)
    l.immobilised->add_value_to(sums[a.at_immobilised], r, c, x.resized, v);
  if (a.base_kept()) {
    const double b = base_flow_of(a, r, c);
    zone_sums& z = sums[a.at_base];
    z.count += v;
    z.weight += W * v;
    z.sum += b * W * v;
  }
  if (a.tracers > 0) add_base_flow_tracers(a, x, v);
  if (l.thaw != nullptr) l.thaw->add_value_to(sums[a.at_thaw], r, c, (*l.thaw_depth)[r][c], 1);
}

// The glacier share f counts in the queues, statistics and base flow
// without water.
void add_glacier_share(const accumulation_plan& a, const cell_view& x, double f) {
  const accumulation_links& l = a.links;
  const int r = x.r, c = x.c;
  const double W = x.W;
  x.qd[0].count += f;
  x.qi[0].count += f;
  x.qd[0].weight += W * f;
  x.qi[0].weight += W * f;
  for (size_t j = 0; j < l.terms.size(); ++j)
    l.terms[j].stat->add_value_to(x.sums[j], r, c, 0.0, f);
  if (l.immobilised != nullptr)
    l.immobilised->add_value_to(x.sums[a.at_immobilised], r, c, x.resized, f);
  if (a.base_kept()) {
    zone_sums& z = x.sums[a.at_base];
    z.count += f;
    z.weight += W * f;
    z.sum += 0.0 * W * f;
  }
}

}  // namespace

void unsatzonmodellklasse::accumulate_cells() {
  const accumulation_plan a = accumulation_layout(accumulation_grids());
  if (process_count > 1) {
    relay_accumulation(a);
    return;
  }
  sum_rows_in_order<row_partials>(
      row_blocks(*strips, first_row, last_row, 2 * omp_get_max_threads(), BLOCK_CELLS),
      [&] { return a.fresh_slots(); },
      [&](int r, row_partials& p, accumulation_slots& s) { sum_accumulation_row(a, r, p, s); },
      [&](const row_partials& p) { merge_accumulation_row(a, p); });
}

const accumulation_links& unsatzonmodellklasse::accumulation_grids() {
  if (accumulation && accumulation->tracers == tracer_count) return *accumulation;
  using us = unsatzon_statistic;
  auto l = std::make_shared<accumulation_links>();
  const double S = static_cast<double>(substeps);
  auto store_grid = [this](const std::string& grid_name) -> const grid_matrix* {
    const int i = find_grid(grid_name);
    return i > 0 ? (*store)[i].grid : nullptr;
  };
  auto grid_of = [&](const char* grid_name) -> const grid_matrix* {
    const auto i = own.find(grid_name);
    if (i != own.end() && !i->second.grid.empty()) return &i->second.grid;
    const auto k = links.find(grid_name);
    if (k != links.end() && k->second != nullptr) return k->second;
    return store_grid(grid_name);
  };
  l->direct = grid_of("directflow");
  l->inter = grid_of("interflow");
  l->base = grid_of("baseflow");
  l->level = grid_of("groundwater_level");
  l->glacier = store_grid("GlacierizedCells");
  l->glacier_old = store_grid("GlacierizedCellsOld");
  l->flow_times = surface_routing_active != 0 ? nullptr : store_grid("flow_times");
  l->exfiltration = groundwater_flag == 1 ? grid_of("river_exfiltration") : nullptr;
  l->irrigation = grid_of("irrigation_amounts");
  l->irrigation_codes = l->irrigation != nullptr ? grid_of("irrigation_codes") : nullptr;
  if (l->irrigation_codes != nullptr && modelobject::settings().irrigation_table != nullptr)
    for (const irrigation_entry& e : *modelobject::settings().irrigation_table)
      l->origin_of[e.code] = e.origin;

  // A statistic that is off adds nothing.
  auto term = [&](us which, const char* grid_name, double factor) {
    zonalstatistic* st = statistics[static_cast<size_t>(which)].get();
    const grid_matrix* g = grid_of(grid_name);
    if (st != nullptr && !st->off() && g != nullptr)
      l->terms.push_back({st, g, factor, &statistic_zones[static_cast<size_t>(which)]});
  };
  term(us::sb_1, "SB_1_grid", 1);
  term(us::sb_2, "SB_2_grid", 1);
  term(us::root, "ROOTgrid", 1);
  term(us::infex, "infiltration_excess", S);
  term(us::gwn, "groundwater_recharge", S);
  term(us::macro, "macropore_infiltration", S);
  if (params.method == 3) term(us::substeps, "number_of_substeps", 1);
  term(us::infilt, "total_infiltration", S);
  term(us::gwstand, "groundwater_distance", 1);
  if (groundwater_flag == 1) {
    term(us::gwin, "river_infiltration", S);
    term(us::gwex, "river_exfiltration", S);
  }
  if (find_grid("max_ponding_storage") > 0) term(us::pond, "ponding_storage", 1);
  if (find_grid("drainage_depth") > 0) term(us::qdrain, "drainage_flow", S);
  l->immobilised = l->glacier_old != nullptr && l->glacier != nullptr
                       ? statistics[static_cast<size_t>(us::immobilised)].get()
                       : nullptr;
  if (l->immobilised != nullptr && l->immobilised->off()) l->immobilised = nullptr;
  l->sb2 = grid_of("SB_2_grid");
  l->thaw = params.heat_flow_control > 0 ? statistics[static_cast<size_t>(us::thaw_depth)].get()
                                         : nullptr;
  l->thaw_depth = grid_of("ThawDepthTMod");
  if (l->thaw != nullptr && (l->thaw->off() || l->thaw_depth == nullptr)) l->thaw = nullptr;

  const int T = tracer_count;
  l->conc_qd.assign(static_cast<size_t>(T) + 1, nullptr);
  l->conc_qi.assign(static_cast<size_t>(T) + 1, nullptr);
  l->stored.assign(static_cast<size_t>(T) + 1, nullptr);
  l->evaporating.assign(static_cast<size_t>(T) + 1, 0);
  for (int t = 1; t <= T; ++t) {
    const size_t ti = static_cast<size_t>(t);
    l->conc_qd[ti] = store_grid("_CONC_QD_" + std::to_string(t) + "_");
    l->conc_qi[ti] = store_grid("_CONC_QI_" + std::to_string(t) + "_");
    l->stored[ti] = &own_step_stacks().tracer_storage[ti]->stack;
    l->evaporating[ti] = tracer_list[t].evaporating == 1;
  }
  l->tracers = T;
  accumulation = std::move(l);
  return *accumulation;
}

accumulation_plan unsatzonmodellklasse::accumulation_layout(const accumulation_links& l) {
  using us = unsatzon_statistic;
  const int T = tracer_count;
  accumulation_plan a{l, T, static_cast<double>(substeps), groundwater_flag == 1, layer_count,
                      nodata, &statistic_zones[static_cast<size_t>(us::qb)],
                      0, 0, 0, 0, 0, 0, {}};
  // Base flow is summed into the base-flow statistic's records even when
  // that statistic writes no file: end_step forms QBb from them.
  a.at_immobilised = l.terms.size();
  a.at_base = a.at_immobilised + (l.immobilised != nullptr ? 1 : 0);
  a.at_thaw = a.at_base + (a.base_kept() ? 1 : 0);
  a.at_tracers = a.at_thaw + (l.thaw != nullptr ? 1 : 0);
  a.per_subbasin_count = a.at_tracers + static_cast<size_t>(T);
  a.per_queue_count = 2 * (static_cast<size_t>(T) + 1);
  const int n = own_zone_count;
  a.queue_offset.assign(static_cast<size_t>(n) + 2, 0);
  for (int s = 1; s <= n; ++s)
    a.queue_offset[static_cast<size_t>(s) + 1] =
        a.queue_offset[static_cast<size_t>(s)] + static_cast<size_t>(zone_queues.zones_of(s)) + 1;
  return a;
}

// A row's partials join the records in row order. The statistics' sums go
// straight into their zones (what add_sums does on one process): with
// several processes they then travel with the routing records once per
// sub-step, so every sub-step's additions keep the one-process order.
void unsatzonmodellklasse::merge_accumulation_row(const accumulation_plan& a,
                                                  const row_partials& p) {
  const accumulation_links& l = a.links;
  const int T = a.tracers;
  for (size_t j = 0; j < p.subbasins.size(); ++j) {
    const size_t si = static_cast<size_t>(p.subbasins[j]);
    const zone_sums* sums = &p.per_subbasin[j * a.per_subbasin_count];
    for (size_t i = 0; i < l.terms.size(); ++i) add_sums((*l.terms[i].records)[si], sums[i]);
    if (l.immobilised != nullptr)
      add_sums(statistic_zones[static_cast<size_t>(unsatzon_statistic::immobilised)][si],
               sums[a.at_immobilised]);
    if (a.base_kept()) add_sums((*a.base_records)[si], sums[a.at_base]);
    if (l.thaw != nullptr)
      add_sums(statistic_zones[static_cast<size_t>(unsatzon_statistic::thaw_depth)][si],
               sums[a.at_thaw]);
    for (int t = 1; t <= T; ++t)
      add_sums(tracers[static_cast<size_t>(t)].zones[si],
               sums[a.at_tracers + static_cast<size_t>(t) - 1]);
  }
  for (size_t j = 0; j < p.queue_subbasin.size(); ++j) {
    const size_t si = static_cast<size_t>(p.queue_subbasin[j]);
    const size_t ki = static_cast<size_t>(p.queue_zone[j]);
    const zone_sums* sums = &p.per_queue[j * a.per_queue_count];
    for (size_t t = 0; t <= static_cast<size_t>(T); ++t) {
      add_sums(zone_queues.direct[t][si][ki], sums[t]);
      add_sums(zone_queues.interflow[t][si][ki], sums[static_cast<size_t>(T) + 1 + t]);
    }
  }
}

// One row's partial sums, its cells in column order. The slots are left at
// -1 again. continued: a row begun by the process before, whose partials
// the cells continue.
void unsatzonmodellklasse::sum_accumulation_row(const accumulation_plan& a, int r,
                                                row_partials& p, accumulation_slots& slots,
                                                bool continued) const {
  const accumulation_links& l = a.links;
  std::vector<int>& subbasin_slot = slots.subbasin;
  std::vector<int>& queue_slot = slots.queue;
  if (!continued) {
    p.clear();
  } else {
    for (size_t j = 0; j < p.subbasins.size(); ++j)
      subbasin_slot[static_cast<size_t>(p.subbasins[j])] = static_cast<int>(j);
    for (size_t j = 0; j < p.queue_subbasin.size(); ++j)
      queue_slot[a.queue_offset[static_cast<size_t>(p.queue_subbasin[j])] +
                 static_cast<size_t>(p.queue_zone[j])] = static_cast<int>(j);
  }
  const row_strip& strip = (*strips)[static_cast<size_t>(r)];
  const cell_ownership::row_test owned = soil_cells().row(r);
  for (int c = strip.first; c <= strip.last; ++c) {
    if (!owned(c)) continue;
    const double code = (*zone_grid)[r][c];
    if (code < 0 || code >= static_cast<double>(own_zone_index.size())) continue;
    const int s = own_zone_index[static_cast<size_t>(code)];
    if (s < 1 || s > own_zone_count) continue;
    const size_t si = static_cast<size_t>(s);
    const double f = l.glacier != nullptr ? std::clamp((*l.glacier)[r][c], 0.0, 1.0) : 0.0;
    // Zone 0 would never reach the outlet and a negative one lies outside
    // the queue: both count in zone 1, as at the set-up.
    const int k = l.flow_times != nullptr
                      ? std::min(flow_time_zone((*l.flow_times)[r][c]), zone_queues.zones_of(s))
                      : 1;
    int& s_slot = subbasin_slot[si];
    if (s_slot < 0) {
      s_slot = static_cast<int>(p.subbasins.size());
      p.subbasins.push_back(s);
      p.per_subbasin.resize(p.per_subbasin.size() + a.per_subbasin_count);
    }
    int& q_slot = queue_slot[a.queue_offset[si] + static_cast<size_t>(k)];
    if (q_slot < 0) {
      q_slot = static_cast<int>(p.queue_subbasin.size());
      p.queue_subbasin.push_back(s);
      p.queue_zone.push_back(k);
      p.per_queue.resize(p.per_queue.size() + a.per_queue_count);
    }
    cell_view x{r, c, rel_cell_area != nullptr ? (*rel_cell_area)[r][c] : 1.0,
                &p.per_subbasin[static_cast<size_t>(s_slot) * a.per_subbasin_count],
                &p.per_queue[static_cast<size_t>(q_slot) * a.per_queue_count], nullptr, 0};
    x.qi = x.qd + a.tracers + 1;
    if (l.immobilised != nullptr) {
      const double old_f = (*l.glacier_old)[r][c], new_f = (*l.glacier)[r][c];
      if (old_f != new_f && old_f >= 0 && new_f >= 0) x.resized = (old_f - new_f) * (*l.sb2)[r][c];
    }
    if (f < 1) {
      add_free_runoff(a, x, 1 - f);
      add_free_statistics(a, x, 1 - f);
    }
    if (f > 0) add_glacier_share(a, x, f);
  }
  for (const int s : p.subbasins) subbasin_slot[static_cast<size_t>(s)] = -1;
  for (size_t j = 0; j < p.queue_subbasin.size(); ++j)
    queue_slot[a.queue_offset[static_cast<size_t>(p.queue_subbasin[j])] +
               static_cast<size_t>(p.queue_zone[j])] = -1;
}

std::vector<zone_record*> unsatzonmodellklasse::relayed_records(const accumulation_plan& a) {
  const accumulation_links& l = a.links;
  std::vector<zone_record*> places;
  for (auto* kind : {&zone_queues.direct, &zone_queues.interflow})
    for (auto& per_tracer : *kind)
      for (size_t s = 1; s < per_tracer.size(); ++s)
        for (zone_record& z : per_tracer[s]) places.push_back(&z);
  for (zone_record& z : *a.base_records) places.push_back(&z);
  for (int t = 1; t <= a.tracers; ++t)
    for (zone_record& z : tracers[static_cast<size_t>(t)].zones) places.push_back(&z);
  for (const accumulation_term& t : l.terms)
    for (zone_record& z : *t.records) places.push_back(&z);
  if (l.immobilised != nullptr)
    for (zone_record& z : statistic_zones[static_cast<size_t>(unsatzon_statistic::immobilised)])
      places.push_back(&z);
  if (l.thaw != nullptr)
    for (zone_record& z : statistic_zones[static_cast<size_t>(unsatzon_statistic::thaw_depth)])
      places.push_back(&z);
  return places;
}

bool unsatzonmodellklasse::last_row_left_open() const {
  // A lower rank that owns cells after ours in the last row ends the row.
  if (last_row < first_row || rank == 0 || mpi_regions == nullptr) return false;
  const row_strip& strip = (*strips)[static_cast<size_t>(last_row)];
  for (int c = strip.first; c <= strip.last; ++c) {
    const double owner = (*mpi_regions)[last_row][c];
    if (owner >= 0 && owner < rank) return true;
  }
  return false;
}

void unsatzonmodellklasse::relay_accumulation(const accumulation_plan& a) {
  // Every own row's partials on the threads, then the records that feed
  // the routing and the statistics' zones from process to process
  // (modelbase/ordered_sums.h).
  const std::vector<zone_record*> places = relayed_records(a);
  const int rows = std::max(0, last_row - first_row + 1);
  std::vector<row_partials> partials(static_cast<size_t>(rows));
  cell_failures failures;
#pragma omp parallel
  {
    std::optional<accumulation_slots> state;
    failures.attempt(-1, [&] { state.emplace(a.fresh_slots()); });
#pragma omp for schedule(dynamic, 1)
    for (int r = first_row; r <= last_row; ++r)
      if (state)
        failures.attempt(r, [&] {
          sum_accumulation_row(a, r, partials[static_cast<size_t>(r - first_row)], *state);
        });
  }
  failures.rethrow_first();
  const bool last_open = last_row_left_open();
  std::vector<double> running;
  if (rank == 0) pack_zone_records(places, running);
  add_in_row_order(comm().handle(), running, [&](std::vector<double>& sums,
                                                std::vector<double>& carried) {
    if (rank != 0) join_held_values(places, sums);
    unpack_zone_records(sums, places);
    if (!carried.empty() && rows > 0) {
      row_partials open;
      const int row = unpacked_row(carried, open);
      if (row == first_row) {
        accumulation_slots s = a.fresh_slots();
        sum_accumulation_row(a, row, open, s, true);
        partials[0] = std::move(open);
      } else {
        merge_accumulation_row(a, open);
      }
      carried.clear();
    }
    for (int r = 0; r < rows; ++r)
      if (!(last_open && r == rows - 1))
        merge_accumulation_row(a, partials[static_cast<size_t>(r)]);
    if (last_open) carried = packed_row(last_row, partials[static_cast<size_t>(rows) - 1]);
    pack_zone_records(places, sums);
  });
  if (rank != 0)
    for (zone_record* z : places) z->count = z->sum = z->weight = 0;
}

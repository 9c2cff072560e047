// End of the unsaturated zone's step: the heads of the travel-time zones,
// summed over the processes, pass the linear storages of direct runoff and
// interflow; base flow joins without delay and the total goes to the
// routing (and, in glacierized subbasins, onto the snow module's glacier
// outflow). Then the step's statistics rows, output grids and tracer
// concentrations.
#include <string>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/parallel_cells.h"
#include "settings/tracer_entry.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_tracer_values.h"
#include "submodel/runoff_concentration.h"
#include "tables/soiltable.h"

void unsatzonmodellklasse::end_step(const model_date& step) {
  if (flow_control == 0) return;
  // The step's date is kept in these members because complete_statistics and end_step_tracers
  // stamp their rows with it.
  cur_hour = step.hour;
  cur_day = step.day;
  cur_month = step.month;
  cur_year = step.year;
  // Runoff is concentrated first: it sets the qd, qi, qb and qg records that complete_statistics
  // writes, and the flow_qdd, flow_qii and flow_qbb values that end_step_tracers mixes into each
  // tracer's total.
  concentrate_runoff();
  complete_statistics();
  write_step_grids();
  end_step_tracers();
  // Records that feed QBb are summed whether or not their statistic writes
  // a file; a statistic that is off does not clear them at the next start.
  auto clear_if_off = [](const zonalstatistic* stat, std::vector<zone_record>& records) {
    // A statistic that exists and is on keeps its records; a null statistic counts as off, so its
    // records are zeroed here.
    if (stat != nullptr && !stat->off()) return;
    for (zone_record& z : records) z.count = z.sum = z.weight = 0;
  };
  clear_if_off(statistics[static_cast<size_t>(unsatzon_statistic::qb)].get(),
               statistic_zones[static_cast<size_t>(unsatzon_statistic::qb)]);
  // Tracers are counted from 1, so tracers[0] is never cleared here.
  for (int t = 1; t <= tracer_count; ++t)
    clear_if_off(tracers[static_cast<size_t>(t)].statistic.get(),
                 tracers[static_cast<size_t>(t)].zones);
}

// Each extra span starts at element 0 of its records with a count one less than the vector's size;
// for the base records that is own_zone_count, since build_statistic sizes them own_zone_count +
// 1.
void unsatzonmodellklasse::concentrate_runoff() {
  const int n = own_zone_count;
  const int T = tracer_count;
  auto& base_records = statistic_zones[static_cast<size_t>(unsatzon_statistic::qb)];
  std::vector<record_span> extra;
  if (!base_records.empty()) extra.push_back({base_records.data(), n});
  for (int t = 1; t <= T; ++t) {
    auto& records = tracers[static_cast<size_t>(t)].zones;
    extra.push_back({records.data(), static_cast<int>(records.size()) - 1});
  }
  // Every process reaches this call before the ranks other than 0 return; afterwards only process
  // 0 routes the summed heads and fills flow_qd, flow_qdd, flow_qi, flow_qii, flow_qbb and
  // flow_qg.
  reduce_queue_heads(comm(), zone_queues, extra);
  if (rank != 0) return;
  if (flow_qg.empty() || flow_qg[0].empty())
    fail_fatal(*diag, 57, "Qg[", 1,
               "] not initialized (may be, tracer module not linked? -> programmers error!)");
  // The same flag is handed to both linear storages of every subbasin.
  const bool bypass = surface_routing_active != 0;
  const double dt = static_cast<double>(time_interval);
  auto record_of = [this](unsatzon_statistic which, int s) -> zone_record* {
    if (statistics[static_cast<size_t>(which)] == nullptr) return nullptr;
    return &statistic_zones[static_cast<size_t>(which)][static_cast<size_t>(s)];
  };
  // Per subbasin, in this order: direct runoff through a storage with kelsqd, base flow without
  // any storage, interflow through a storage with kelsqi, and then the total of the three. A
  // statistic's record is set only if that statistic was built.
  for (int s = 1; s <= n; ++s) {
    const size_t si = static_cast<size_t>(s);
    route_head(zone_queues.direct, s, T,
               linear_storage(dt, params.subbasins.kelsqd[si], bypass), flow_qd, flow_qdd);
    if (zone_record* r = record_of(unsatzon_statistic::qd, s)) set_runoff_record(*r, flow_qdd[0][si]);
    zone_record* base = base_records.empty() ? nullptr : &base_records[si];
    // Without base-flow records the base flow is 0, and no record is set.
    flow_qbb[0][si] = base != nullptr ? clipped_base_flow(*base) : 0.0;
    if (base != nullptr) set_runoff_record(*base, flow_qbb[0][si]);
    route_head(zone_queues.interflow, s, T,
               linear_storage(dt, params.subbasins.kelsqi[si], bypass), flow_qi, flow_qii);
    if (zone_record* r = record_of(unsatzon_statistic::qi, s)) set_runoff_record(*r, flow_qii[0][si]);
    const bool glacierized = si < glacier_records.size() && glacier_records[si].glacierized;
    // The current flow_qg value is passed in along with the three flows. A subbasin beyond the end
    // of glacier_records counts as not glacierized.
    flow_qg[0][si] = total_runoff(flow_qdd[0][si], flow_qii[0][si], flow_qbb[0][si],
                                  flow_qg[0][si], glacierized);
    if (zone_record* r = record_of(unsatzon_statistic::qg, s)) set_runoff_record(*r, flow_qg[0][si]);
  }
}

// The four runoff statistics (qd, qi, qb, qg) have summing 0 and are not summed again. The others
// are first summed over the processes in a single call, and then every statistic completes its row
// in the order of the table.
void unsatzonmodellklasse::complete_statistics() {
  using us = unsatzon_statistic;
  struct row {
    us which;
    int summing;
  };
  // The four runoff statistics were formed on process 0 from summed heads.
  const row rows[] = {{us::gwstand, 1}, {us::gwn, 1},    {us::infilt, 1},      {us::macro, 1},
                      {us::substeps, 1}, {us::sb_1, 1},  {us::sb_2, 1},        {us::immobilised, 1},
                      {us::root, 1},     {us::infex, 1}, {us::qd, 0},          {us::qi, 0},
                      {us::qb, 0},       {us::gwin, 1},  {us::gwex, 1},        {us::qg, 0},
                      {us::qdrain, 1},   {us::pond, 1},  {us::thaw_depth, 1}};
  // Substeps counts only with method 3, and gwin and gwex count only when groundwater_flag is 1; a
  // statistic that does not count is neither summed nor completed.
  auto completed = [&](const row& r) {
    return !(r.which == us::substeps && params.method != 3) &&
           !((r.which == us::gwin || r.which == us::gwex) && groundwater_flag != 1);
  };
  std::vector<zonalstatistic*> summed;
  for (const row& r : rows)
    if (completed(r) && r.summing == 1)
      summed.push_back(statistics[static_cast<size_t>(r.which)].get());
  zonalstatistic::sum_steps_over_processes(summed, 1);
  // The completing pass skips null statistics but still keeps the order of the table.
  for (const row& r : rows) {
    if (!completed(r)) continue;
    zonalstatistic* s = statistics[static_cast<size_t>(r.which)].get();
    if (s != nullptr) s->complete_step(cur_year, cur_month, cur_day, cur_hour, r.summing);
  }
}

// On the first call, the list of store entries is built, the flag is set, and the function calls
// itself once to write. Later calls only walk that list, so the method, groundwater and heat
// conditions are read only at the first step.
void unsatzonmodellklasse::write_step_grids() {
  if (step_outputs_linked) {
    for (const step_output& o : step_outputs)
      if (o.stack)
        output_stack(o.index);
      else
        output_grid(o.index, 1, 0);
    return;
  }
  // The store entries to write, in their order, found at the first step.
  auto grid = [this](const char* grid_name) {
    const auto i = own.find(grid_name);
    // A name absent from own, or one with index 0, is skipped without any message.
    if (i != own.end() && i->second.index > 0) step_outputs.push_back({i->second.index, false});
  };
  auto stack = [this](const char* grid_name) {
    const auto i = own.find(grid_name);
    if (i != own.end() && i->second.index > 0) step_outputs.push_back({i->second.index, true});
  };
  for (const char* g : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) grid(g);
  for (const char* s : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) stack(s);
  for (const char* g : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                        "macropore_infiltration"})
    grid(g);
  if (params.method == 3) grid("number_of_substeps");
  for (const char* g : {"Capillar_Uprise", "Percolation", "groundwater_level",
                        "infiltration_excess", "infiltration_saturation", "directflow",
                        "interflow", "baseflow"})
    grid(g);
  if (groundwater_flag == 1) {
    grid("river_infiltration");
    grid("river_exfiltration");
  }
  grid("ponding_storage");
  grid("drainage_flow");
  if (params.heat_flow_control > 0 && params.heat_method > 0) {
    stack("Soil_Temperature_Stack");
    grid("ThawDepthTMod");
  }
  // The flag is set before the call, so the call takes the writing branch and the recursion stops
  // after one level.
  step_outputs_linked = true;
  write_step_grids();
}

void unsatzonmodellklasse::end_step_tracers() {
  const cell_ownership owner = soil_cells();
  const int T = tracer_count;
  // Without tracers there is nothing to compute or write.
  if (T <= 0) return;
  const int n = own_zone_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const step_stacks& own_stacks = own_step_stacks();
  const grid_matrix& soil_types = *own_stacks.soil_types;
  const stack_matrix& theta = *own_stacks.theta;
  const std::vector<own_grid*>& storages = own_stacks.tracer_storage;
  // The flags are read once, before the parallel region, and indexed 1..T like the tracers.
  std::vector<char> evaporating(static_cast<size_t>(T) + 1, 0);
  for (int t = 1; t <= T; ++t)
    evaporating[static_cast<size_t>(t)] = tracer_list[t].evaporating == 1 ? 1 : 0;
  // Every cell's values depend on that cell alone, so the rows may go to
  // any thread. A row's own cells, water contents and thicknesses are found
  // once for all tracers; then each tracer's row is passed in turn.
  cell_failures failures;
#pragma omp parallel
  {
    // These buffers are declared inside the parallel region, so each thread owns its copies and
    // reuses them across the rows it is given.
    std::vector<int> cols;
    std::vector<double> top_theta, thickness;
#pragma omp for schedule(static)
    // An exception cannot leave an OpenMP parallel region. Each row's work therefore runs under
    // failures.attempt, and the first failure is thrown after the region by rethrow_first.
    for (int r = first_row; r <= last_row; ++r) failures.attempt(r, [&] {
      cols.clear();
      top_theta.clear();
      thickness.clear();
      for (int c = 1; c <= ncols; ++c) {
        if (!owner.owns(r, c)) continue;
        cols.push_back(c);
        // Only layer 1 is used: its water content and the thickness of layer 1 of the cell's soil
        // type.
        top_theta.push_back(theta[r][c][1]);
        thickness.push_back(soils[static_cast<size_t>(soil_types[r][c])].thickness[1]);
      }
      if (cols.empty()) return;
      // Storage index 0 is not a tracer. Each tracer's grid cell receives a value derived from
      // layer 1 of its own stack.
      for (size_t t = 1; t < storages.size(); ++t) {
        const bool evaporates = evaporating[t] != 0;
        double* const grid_row = storages[t]->grid[r];
        double* const* const stack_row = storages[t]->stack[r];
        for (size_t i = 0; i < cols.size(); ++i) {
          const int c = cols[i];
          grid_row[c] =
              top_layer_tracer_value(evaporates, stack_row[c][1], top_theta[i], thickness[i]);
        }
      }
    });
  }
  failures.rethrow_first();
  // Outputs and statistics rows tracer by tracer, in the order they had.
  for (int t = 1; t <= T; ++t) {
    output_grid(storages[static_cast<size_t>(t)]->index, 1, 0);
    module_tracer& tracer = tracers[static_cast<size_t>(t)];
    const size_t ti = static_cast<size_t>(t);
    for (int s = 1; s <= n; ++s) {
      const size_t si = static_cast<size_t>(s);
      // The tracer's records were summed with the queue heads.
      flow_qbb[ti][si] = rank == 0 ? head_value(tracer.zones[si]) : 0.0;
      flow_qg[ti][si] = mixed_total_concentration(flow_qdd, flow_qii, flow_qbb, t, s);
      // With count 1 and weight 1, the record carries the mixed total as its only value for the
      // statistic row below.
      zone_record& z = tracer.zones[si];
      z.count = 1;
      z.sum = flow_qg[ti][si];
      z.weight = 1;
    }
    // This uses summing 0, like the runoff statistics, because the values were formed on process
    // 0.
    if (tracer.statistic != nullptr)
      tracer.statistic->complete_step(cur_year, cur_month, cur_day, cur_hour, 0);
  }
}

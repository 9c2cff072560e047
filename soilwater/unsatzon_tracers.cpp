// Second set-up phase of the unsaturated zone (init_tracers): the travel-time
// zone queues, the tracers with their statistics, storage stacks and
// concentration grids, the links to the groundwater module and the river
// grids, the per-subbasin flow arrays and the river-flow table, and the
// first concentrations, base flow and total runoff of every subbasin.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/outputfile.h"
#include "modelbase/units.h"
#include "settings/tracer_entry.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_column_services.h"
#include "soilwater/unsatzon_grids.h"
#include "tables/soiltable.h"

namespace {

// Returns the first n characters, or the whole string when it is shorter.
std::string first_chars(const std::string& s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

// "%s%.3s%.5s.%s": path, tracer name, a word and extension.
std::string tracer_file(const tracer_entry& e, const std::string& word, const std::string& ext) {
  // For example, path "out/", name "nitrate", word "unsatzon" and extension "stat" give
  // "out/nitunsat.stat".
  return e.path + first_chars(e.name, 3) + first_chars(word, 5) + "." + ext;
}

}  // namespace

// Returns 1.0 for any t outside 1 to tracers.size() - 1, including when no tracers are set up.
double unsatzonmodellklasse::get_decay_factor(int t) const {
  if (t < 1 || static_cast<size_t>(t) >= tracers.size()) return 1.0;
  return tracers[static_cast<size_t>(t)].decay_factor;
}

// Nothing is set up while flow_control is 0. The flow arrays must exist, and the zone records must
// be zeroed, before set_first_state_of_runoff writes flow_qg and sums into those records.
// read_state runs last.
void unsatzonmodellklasse::init_tracers(int& status, int count, tracer_entry* list,
                                        statistics_registry* registry_in,
                                        int registry_size_in) {
  run_constructor_body(status, [&] {
    if (flow_control == 0) return;
    registry = registry_in;
    registry_size = registry_size_in;
    // Without a list the tracer count is 0; a negative count is also taken as 0.
    tracer_count = list != nullptr ? std::max(count, 0) : 0;
    tracer_list = list;
    const int n = own_zone_count;

    flow_time_zone_setup setup;
    // The flow times are still seconds; the unsaturated zone ranks its own
    // zones.
    fill_flow_time_setup(setup, true, own_zone_index, own_zones, n);
    flow_time_zones(setup, zone_queues);

    set_up_tracers();
    link_groundwater_and_rivers();
    for (auto* arrays : {&flow_qg, &flow_qbb, &flow_qd, &flow_qdd, &flow_qi, &flow_qii})
      *arrays = make_flow_arrays(tracer_count, n);
    for (zone_record& z : own_zones) z.count = z.sum = z.weight = 0;
    for (size_t t = 1; t < tracers.size(); ++t)
      for (zone_record& z : tracers[t].zones) z.count = z.sum = z.weight = 0;
    set_first_state_of_runoff();
    if (readgrid == 1) read_state();
  });
}

// Rebuilds tracers from scratch on each call; index 0 stays unused and tracer t sits at index t.
void unsatzonmodellklasse::set_up_tracers() {
  const cell_ownership owner = soil_cells();
  const int T = tracer_count;
  tracers.clear();
  if (T < 1) return;
  tracers.resize(static_cast<size_t>(T) + 1);
  const int L = layer_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const grid_matrix& soil_types = *links["soil_types"];
  const stack_matrix& theta = own["theta"].stack;
  const grid_matrix& level = own["groundwater_level"].grid;
  const int cr = params.control_row, cc = params.control_column;
  const bool control_cell_here = owns_control_cell();
  for (int t = 1; t <= T; ++t) {
    tracer_entry& e = tracer_list[t];
    module_tracer& mt = tracers[static_cast<size_t>(t)];
    if (e.radioactive == 1) {
      if (!(e.half_time > 0))
        diag_entry(*diag, "WARNING: in modul ", name, ":\nhalf-time of tracer ", t, " (", e.name,
                   ") is ", e.half_time,
                   " days: it is taken as decaying at once (decay factor 0)\n");
      mt.decay_factor = substep_decay_factor(time_interval, substeps, e.half_time);
      // The factor is also stored in the list entry, so the entry and the module hold the same
      // value.
      e.decay_factor = mt.decay_factor;
    }
    // One record per own zone plus index 0. Codes and shares are copied from own_zones wherever
    // both vectors have that index.
    mt.zones.assign(static_cast<size_t>(own_zone_count) + 1, zone_record{});
    for (size_t z = 0; z < mt.zones.size() && z < own_zones.size(); ++z) {
      mt.zones[z].code = own_zones[z].code;
      mt.zones[z].share = own_zones[z].share;
    }
    mt.statistics_file = tracer_file(e, name, e.statext);
    const std::string title =
        "tracer concentration for tracer " + std::to_string(t) + " (" + e.name + ") ";
    int stat_status = 0;
    mt.statistic = std::make_unique<zonalstatistic>(
        stat_status, diag, registry, registry_size, rel_cell_area, nrows, ncols, mt.zones.data(),
        own_zone_count, e.statcode, 99, mt.statistics_file, output_directory, selected_zone_count,
        &selected_zones, comm());
    // A failing statistic ends the set-up by throwing its status as an int.
    if (stat_status != 0) throw stat_status;
    mt.statistic->write_header(name, title, registry, registry_size);

    const std::string flux = "concflux_tracer_" + std::to_string(t) + "_";
    links["tracer_input_" + std::to_string(t)] =
        (*store)[require_one_of_4_grids(flux + "interception_model", flux + "snow_model",
                                        flux + "irrigation", flux + "input")]
            .grid;

    if (control_cell_here) {
      const std::string file = tracer_file(e, "point", e.statext);
      // For tracer 1 named "Cl" at cell [3][4] with L = 2, the header reads
      // "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (Cl) [3][4][1]\t[2]\t" followed by a
      // line feed.
      std::string head = "YY\tMM\tDD\tHH\t" + title + "[" + std::to_string(cr) + "][" +
                         std::to_string(cc) + "]";
      for (int l = 1; l <= L; ++l) head += "[" + std::to_string(l) + "]\t";
      head += "\n";
      if (!files().write_whole_file(file, "tracer concentration file", head))
        fail_fatal(*diag, 65, "error opening tracer concentration file ", file);
      // values_per_row = L + 1 leaves slot 0 free and gives each layer its own slot. Dates and
      // values get capacity + 1 rows because rows are filled from 1. Appending here keeps the
      // tracer buffers after the files' buffers, in tracer order.
      control_cell_buffer buffer;
      buffer.values_per_row = L + 1;
      buffer.capacity = control_cell_capacity(buffer.values_per_row);
      buffer.file_name = file;
      buffer.dates.resize(static_cast<size_t>(buffer.capacity) + 1);
      buffer.values.assign((static_cast<size_t>(buffer.capacity) + 1) *
                               static_cast<size_t>(buffer.values_per_row),
                           0.0);
      cell_buffers.push_back(std::move(buffer));
    }

    // Takes the first store entry from 1 that has no name; the runoff grids further down take the
    // entries after it.
    int index = 1;
    while (index < GRID_STORE_FULL - 1 && (*store)[index].grid_name.has_value()) ++index;
    if (index >= GRID_STORE_FULL - 1)
      fail_fatal(*diag, 12,
                 "no free grid left. please contact the author to set the number of grids to a "
                 "larger value ",
                 GRID_STORE_FULL);
    const std::string storage_name = "concstor_tracer_" + std::to_string(t) + "_" + name;
    mt.storage_file = tracer_file(e, name, e.gridext);
    own_grid& storage = own[storage_name];
    if (readgrid == 1) {
      read_stack(mt.storage_file, storage.stack, false);
      if (storage.stack.levels() != L)
        fail_fatal(*diag, 13, "wrong number of levels in stack ", mt.storage_file, " (there are ",
                   storage.stack.levels(), " levels, it must be ", L);
    } else {
      // For fresh storage, cells of other processes hold nodata. In an own cell, layers above the
      // groundwater layer g start at soilini and layers from g down start at gwini. A
      // non-evaporating tracer stores an amount: soilini 2, theta 0.3 and thickness 0.1 m give 2 ×
      // 0.3 × 100 = 60, which control_cell_tracer_value turns back into 2.
      storage.stack = matrix_3d(first_row, last_row, 1, ncols, L, nrows);
      for (int r = first_row; r <= last_row; ++r)
        for (int c = 1; c <= ncols; ++c) {
          double* s = storage.stack[r][c];
          if (!owner.owns(r, c)) {
            for (int l = 1; l <= L; ++l) s[l] = nodata;
            continue;
          }
          const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
          const int g = service_groundwater_layer(level[r][c], L);
          for (int l = 1; l <= L; ++l) {
            const double start = l < g ? e.soilini : e.gwini;
            s[l] = e.evaporating == 1
                       ? start
                       : start * theta[r][c][l] * MM_PER_M * soil.thickness[static_cast<size_t>(l)];
          }
        }
    }
    // The 2-D grid holds the concentration at the groundwater layer, which
    // set_first_state_of_runoff fills.
    storage.grid = matrix(first_row, last_row, 1, ncols, nrows);
    storage.index = index;
    mt.storage_index = index;
    // A negative gridcode registers as 0.
    register_grid(index, mt.storage_file, &storage.grid, &storage.stack, L, storage_name,
                  static_cast<unsigned>(std::max(e.gridcode, 0)), first_row, last_row);
    store->mark_state(index, name);  // read back by readgrid: the run's state

    const int silting = find_grid("concflux_tracer_" + std::to_string(t) + "_SiltingUpModel");
    // Null when no silting-up model supplies the tracer's flux.
    links["tracer_silting_" + std::to_string(t)] = silting > 0 ? (*store)[silting].grid : nullptr;

    const std::vector<std::string> runoff = {"_CONC_QD_" + std::to_string(t) + "_",
                                             "_CONC_QI_" + std::to_string(t) + "_"};
    // Two runoff-concentration grids per tracer take the entries after the storage grid. Owned
    // cells start at 0 and the others at nodata, and both grids are registered without a file
    // name.
    const std::vector<int> entries = next_store_entries(*diag, *store, index + 1, runoff);
    for (size_t i = 0; i < runoff.size(); ++i) {
      own_grid& g = own[runoff[i]];
      g.grid = matrix(first_row, last_row, 1, ncols, nrows);
      g.index = entries[i];
      for (int r = first_row; r <= last_row; ++r)
        for (int c = 1; c <= ncols; ++c) g.grid[r][c] = owner.owns(r, c) ? 0 : nodata;
      register_grid(g.index, "", &g.grid, nullptr, 0, runoff[i], 0, first_row, last_row);
    }
  }
}

// Nothing happens without the groundwater model (groundwater_flag 1). With it, the river geometry
// links are required only when surface_interaction is non-zero, while the tracer
// groundwater-concentration grids and the aquifer grids are required in every case.
void unsatzonmodellklasse::link_groundwater_and_rivers() {
  const cell_ownership owner = soil_cells();
  if (groundwater_flag != 1) return;
  if (params.surface_interaction != 0)
    for (const char* n : {"river_depth", "river_width", "river_links", "kolmation"})
      links[n] = (*store)[require_grid(n)].grid;
  build_statistic(unsatzon_statistic::gwin,
                  params.stat_files[static_cast<size_t>(unsatzon_stat_file::gwin)]);
  build_statistic(unsatzon_statistic::gwex,
                  params.stat_files[static_cast<size_t>(unsatzon_stat_file::gwex)]);
  const std::vector<std::string> names = {"river_infiltration", "river_exfiltration"};
  const std::vector<int> entries = own_grid_entries(*diag, *store, names);
  const unsatzon_grid_file files[] = {unsatzon_grid_file::gwin, unsatzon_grid_file::gwex};
  for (size_t i = 0; i < names.size(); ++i) {
    own_grid& g = own[names[i]];
    g.grid = matrix(first_row, last_row, 1, ncols, nrows);
    g.index = entries[i];
    // Owned cells start at 0 and the others at nodata; a negative write code registers as 0.
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) g.grid[r][c] = owner.owns(r, c) ? 0 : nodata;
    const grid_file& f = params.grid_files[static_cast<size_t>(files[i])];
    register_grid(g.index, f.name, &g.grid, nullptr, 0, names[i],
                  static_cast<unsigned>(std::max(f.write_code, 0)), first_row, last_row);
  }
  for (int t = 1; t <= tracer_count; ++t) {
    const std::string n = "concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow";
    links[n] = (*store)[require_grid(n)].grid;
  }
  for (const char* n : {"aquifer_thickness_1", "gw_storage_coeff_1"})
    links[n] = (*store)[require_grid(n)].grid;
  // One river-flow record per own zone, plus index 0.
  riverflow.assign(static_cast<size_t>(own_zone_count) + 1, riverflow_record{});
}

// Fills each tracer's storage grid with the concentration at the groundwater layer. It then sets
// each subbasin's first base flow and tracer concentrations in flow_qg, and leaves all zone
// records at 0 for the first step.
void unsatzonmodellklasse::set_first_state_of_runoff() {
  const cell_ownership owner = soil_cells();
  const int L = layer_count;
  const int n = own_zone_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const grid_matrix& soil_types = *links["soil_types"];
  const stack_matrix& theta = own["theta"].stack;
  const grid_matrix& level = own["groundwater_level"].grid;
  const grid_matrix& distance = own["groundwater_distance"].grid;
  grid_matrix& baseflow = own["baseflow"].grid;
  const bool groundwater = groundwater_flag == 1;
  const int T = tracer_count;
  // Concentrations at the groundwater table, per tracer, of the own cells.
  for (int t = 1; t <= T; ++t) {
    const tracer_entry& e = tracer_list[t];
    own_grid& storage = own["concstor_tracer_" + std::to_string(t) + "_" + name];
    grid_matrix* gw = nullptr;
    if (groundwater) {
      const int i = find_grid("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow");
      gw = i > 0 ? (*store)[i].grid : nullptr;
    }
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!owner.owns(r, c)) continue;
        const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
        const int g = service_groundwater_layer(level[r][c], L);
        // With the groundwater model, the same value seeds the layer-1 concentration grid of the
        // groundwater flow.
        const double conc = first_concentration(
            e.evaporating == 1, storage.stack[r][c][g], theta[r][c][g],
            soil.thickness[static_cast<size_t>(g)], e.max_conc);
        storage.grid[r][c] = conc;
        if (gw != nullptr) (*gw)[r][c] = conc;
      }
  }
  // The routing reads Qg on process 0: the sums of all processes, in the
  // order of one process, as at the end of every step.
  std::vector<zone_record*> records;
  // Own zones 0 to n come first, then each tracer's zones, so one ordered summation covers them
  // all.
  for (int s = 0; s <= n; ++s) records.push_back(&own_zones[static_cast<size_t>(s)]);
  for (int t = 1; t <= T; ++t)
    for (int s = 0; s <= n; ++s)
      records.push_back(&tracers[static_cast<size_t>(t)].zones[static_cast<size_t>(s)]);
  add_records_in_row_order(comm().handle(), records, [&] {
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!owner.owns(r, c)) continue;
        const double code = (*zone_grid)[r][c];
        // Cells whose zone code is negative, lies beyond own_zone_index, or maps outside subbasins
        // 1 to n are skipped.
        if (code < 0 || code >= static_cast<double>(own_zone_index.size())) continue;
        const size_t s = static_cast<size_t>(own_zone_index[static_cast<size_t>(code)]);
        if (s < 1 || s > static_cast<size_t>(n)) continue;
        // The base flow is computed here, from Q0, kelsqlat and the groundwater distance, only
        // without the groundwater model; otherwise the existing baseflow grid is summed.
        if (!groundwater)
          baseflow[r][c] = first_base_flow(params.subbasins.Q0[s], params.subbasins.kelsqlat[s],
                                           distance[r][c]);
        const double b = baseflow[r][c];
        const double w = rel_cell_area != nullptr ? (*rel_cell_area)[r][c] : 1.0;
        // Base flow is area-weighted (sum b·w over weight w) and each tracer is flow-weighted (sum
        // w·b·conc over weight w·b). For example, cells of w 1 with b = 2, conc 1 and b = 6, conc
        // 3 give (2 + 18) / 8 = 2.5.
        own_zones[s].sum += b * w;
        own_zones[s].count += 1;
        own_zones[s].weight += w;
        for (int t = 1; t <= T; ++t) {
          const double conc = own["concstor_tracer_" + std::to_string(t) + "_" + name].grid[r][c];
          zone_record& z = tracers[static_cast<size_t>(t)].zones[s];
          z.sum += w * b * conc;
          z.count += b;
          z.weight += w * b;
        }
      }
  });
  for (int s = 1; s <= n; ++s) {
    zone_record& z = own_zones[static_cast<size_t>(s)];
    // Only process 0 holds the sums, so the other processes store 0; a subbasin without weight
    // also gives 0.
    flow_qg[0][static_cast<size_t>(s)] = rank == 0 && z.weight != 0 ? z.sum / z.weight : 0;
    for (int t = 1; t <= T; ++t) {
      zone_record& tz = tracers[static_cast<size_t>(t)].zones[static_cast<size_t>(s)];
      flow_qg[static_cast<size_t>(t)][static_cast<size_t>(s)] =
          rank == 0 && tz.weight > 0 ? tz.sum / tz.weight : 0;
    }
  }
  // Zeroed so that the first step's accumulation starts from nothing.
  for (zone_record& z : own_zones) z.count = z.sum = z.weight = 0;
  for (int t = 1; t <= T; ++t)
    for (zone_record& z : tracers[static_cast<size_t>(t)].zones) z.count = z.sum = z.weight = 0;
}

// One sub-step of the unsaturated zone: the soil columns of every own cell,
// the copy of each hydrologic response unit's master results to its other
// cells, and the accumulation of every own cell's runoff into the
// travel-time zone queues of its subbasin (Clark's time-area scheme, emptied
// by end_step) and of its states and fluxes into the per-subbasin
// statistics (unsatzon_accumulation.cpp); then the control cell's rows.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "settings/tracer_entry.h"
#include "soilwater/hru_copy_kernels.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_statistics.h"
#include "soilwater/unsatzon_tracer_values.h"
#include "tables/irrigation.h"
#include "tables/soiltable.h"

// Does nothing while flow_control is 0. The unit copy runs after the soil columns, so that
// follower cells take their master's values of this step, and it runs before accumulate_cells and
// the control-cell rows. A unit list of one entry is skipped because entry 0 is never used: unit
// numbers start at 1.
void unsatzonmodellklasse::time_step(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (flow_control == 0) return;
  soil_column_step(hour, day, month, year);
  const std::vector<hru_entry>* units = modelobject::settings().hru_list;
  if (units != nullptr && units->size() > 1) copy_hru_states();
  accumulate_cells();
  write_control_cell_rows(hour, day, month, year);
  // A buffer takes at most one row per call: written as soon as it is full,
  // it never drops one.
  write_control_cell_buffers(true);
}

// Built on the first call and cached in hru_copy, so later calls return the same set and a grid
// registered afterwards is not picked up. A named grid or stack joins only when the store finds it
// (index above 0), it exists and it is not empty. A missing name is skipped without an error.
const unsatzonmodellklasse::hru_copy_links& unsatzonmodellklasse::hru_copy_grids() {
  if (hru_copy) return *hru_copy;
  auto h = std::make_unique<hru_copy_links>();
  h->unit_of = links["HydrologicResponseUnits"];
  h->master = links["MasterHydrologicResponseUnits"];
  std::vector<grid_matrix*>& grids = h->grids;
  std::vector<stack_matrix*>& stacks = h->stacks;
  auto add_grid = [&](const std::string& grid_name) {
    const int i = find_grid(grid_name);
    if (i > 0 && (*store)[i].grid != nullptr && !(*store)[i].grid->empty())
      grids.push_back((*store)[i].grid);
  };
  auto add_stack = [&](const std::string& grid_name) {
    const int i = find_grid(grid_name);
    if (i > 0 && (*store)[i].stack != nullptr && !(*store)[i].stack->empty())
      stacks.push_back((*store)[i].stack);
  };
  for (const char* g :
       {"ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth",
        "Max_Pumping", "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP", "real_evaporation"})
    add_grid(g);
  if (input_grid_index > 0 && (*store)[input_grid_index].grid != nullptr)
    grids.push_back((*store)[input_grid_index].grid);
  add_grid(silting_up_storage_linked ? "SurfStorSiltingUp" : "DirectRunoffSiltingUp");
  // Transpiration grids run from 0 to vegetation_layers inclusive: with 2 layers,
  // real_transpiration0 to real_transpiration2.
  for (int k = 0; k <= vegetation_layers; ++k) add_grid("real_transpiration" + std::to_string(k));
  add_grid("drainage_flow");
  add_stack("Soil_Temperature_Stack");
  for (const char* g :
       {"groundwater_distance", "groundwater_level", "baseflow", "directflow", "interflow",
        "macropore_infiltration", "groundwater_recharge", "Percolation", "Capillar_Uprise",
        "infiltration_excess", "total_infiltration", "Theta_in_GWLEVEL", "SB_1_grid", "SB_2_grid",
        "ROOTgrid", "number_of_substeps"})
    add_grid(g);
  for (const char* s : {"theta", "q_down"}) add_stack(s);
  // Heads and heights are kept out of the copied stacks: a follower's heads are derived from the
  // master's heads and from both cells' geodetic heights.
  h->heights = &own["geodetic_heads"].stack;
  h->heads = &own["hydraulic_heads"].stack;
  if (groundwater_flag == 1)
    for (const char* g : {"river_exfiltration", "river_infiltration"}) add_grid(g);
  // Sorting by address and removing duplicates means a grid reached twice, for example the input
  // grid that is also named in a list, is copied only once.
  std::sort(grids.begin(), grids.end());
  grids.erase(std::unique(grids.begin(), grids.end()), grids.end());
  hru_copy = std::move(h);
  return *hru_copy;
}

// Only own cells whose MasterHydrologicResponseUnits value is nodata receive values. Their
// HydrologicResponseUnits number picks the list entry whose row and column name the source cell,
// and every collected grid and levels 0 to L of every stack are overwritten from that cell.
void unsatzonmodellklasse::copy_hru_states() {
  const std::vector<hru_entry>& units = *modelobject::settings().hru_list;
  const hru_copy_links& h = hru_copy_grids();
  const grid_matrix& unit_of = *h.unit_of;
  const grid_matrix& master = *h.master;
  const std::vector<grid_matrix*>& grids = h.grids;
  const std::vector<stack_matrix*>& stacks = h.stacks;
  const stack_matrix& heights = *h.heights;
  stack_matrix& heads = *h.heads;
  const int L = layer_count;

  // A unit number beyond the list cannot be copied: the first such cell (in
  // row order) ends the run after the loop, on every process alike. Its
  // error names the cell itself.
  soil_cell_loop(row_shares::runtime).naming(nullptr).run([&](int r, int c) {
    if (master[r][c] != nodata) return;
    const double u = unit_of[r][c];
    // The negated test also rejects NaN. Valid numbers satisfy 1 <= u < list size, so a list of 4
    // entries accepts units 1 to 3, and a value of 2.7 truncates to entry 2.
    if (!(u >= 1) || u >= static_cast<double>(units.size()))
      fail_fatal(*diag, 17, "in modul ", name, ": the cell [", r, "][", c,
                 "] names a hydrologic response unit that is not in the unit list");
    const hru_entry& e = units[static_cast<size_t>(u)];
    for (grid_matrix* g : grids) (*g)[r][c] = (*g)[e.row][e.col];
    for (stack_matrix* s : stacks)
      for (int l = 0; l <= L; ++l) (*s)[r][c][l] = (*s)[e.row][e.col][l];
    member_hydraulic_heads(heads[e.row][e.col], heights[e.row][e.col], heights[r][c], L,
                           heads[r][c]);
  });
}

// Only the process owning the control cell, and only when buffers exist, appends one row to each
// buffer: q_bottom, theta and hhyd, then temperature when heat flow and a heat method are on, then
// one buffer per tracer.
void unsatzonmodellklasse::write_control_cell_rows(int64_t hour, int64_t day, int64_t month,
                                                   int64_t year) {
  if (cell_buffers.empty() || !owns_control_cell()) return;
  const int r = params.control_row;
  const int c = params.control_column;
  const int L = layer_count;
  // A full buffer is written at the end of every call, so none is full here;
  // the guard only keeps a row from going past the buffer.
  auto append = [&](size_t which, auto value_of) {
    control_cell_buffer& b = cell_buffers[which];
    if (b.fill >= b.capacity) return;
    // Rows are stored from 1 to capacity at offset fill × values_per_row, and row 0 stays unused.
    // Layer l goes to slot l for l below values_per_row, so slot 0 of a row is never written.
    ++b.fill;
    b.dates[static_cast<size_t>(b.fill)] = model_date{year, month, day, hour};
    double* row = &b.values[static_cast<size_t>(b.fill) * static_cast<size_t>(b.values_per_row)];
    for (int l = 1; l <= L && l < b.values_per_row; ++l) row[l] = value_of(l);
  };
  using cf = control_cell_file;
  const step_stacks& own_stacks = own_step_stacks();
  const stack_matrix& q_down = *own_stacks.q_down;
  const stack_matrix& theta = *own_stacks.theta;
  const stack_matrix& heads = *own_stacks.heads;
  append(control_cell_buffer_index(cf::q_bottom), [&](int l) { return q_down[r][c][l]; });
  append(control_cell_buffer_index(cf::theta), [&](int l) { return theta[r][c][l]; });
  append(control_cell_buffer_index(cf::hhyd), [&](int l) { return heads[r][c][l]; });
  const bool heat = params.heat_flow_control > 0;
  if (heat && params.heat_method > 0) {
    const stack_matrix& temperature = *own_stacks.temperature;
    append(control_cell_buffer_index(cf::temperature), [&](int l) { return temperature[r][c][l]; });
  }
  // Tracer buffers start after the temperature index when heat flow is on and at that index
  // otherwise. In the enum's order temperature is 6, so the first tracer writes to buffer 7 or
  // buffer 6.
  const size_t first_tracer = control_cell_buffer_index(cf::temperature) + (heat ? 1 : 0);
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const soil_entry& soil = soils[static_cast<size_t>((*own_stacks.soil_types)[r][c])];
  for (int t = 1; t <= tracer_count; ++t) {
    const size_t which = first_tracer + static_cast<size_t>(t) - 1;
    // A tracer without a buffer of its own is not written.
    if (which >= cell_buffers.size()) break;
    const stack_matrix& amount = own_stacks.tracer_storage[static_cast<size_t>(t)]->stack;
    // An evaporating tracer writes its stored amount unchanged; other tracers are converted with
    // the layer's water content and thickness.
    const bool evaporating = tracer_list[t].evaporating == 1;
    append(which, [&](int l) {
      return control_cell_tracer_value(evaporating, amount[r][c][l], theta[r][c][l],
                                       soil.thickness[static_cast<size_t>(l)]);
    });
  }
}

// The cached set is reused only while its tracer_storage size still equals the tracer count plus
// 1; otherwise it is rebuilt. A negative tracer_count counts as 0. The temperature pointer stays
// null without a Soil_Temperature_Stack, and entry 0 of tracer_storage stays null.
const unsatzonmodellklasse::step_stacks& unsatzonmodellklasse::own_step_stacks() {
  const size_t tracer_total = static_cast<size_t>(std::max(tracer_count, 0));
  if (step_stacks_linked && step_stacks_linked->tracer_storage.size() == tracer_total + 1)
    return *step_stacks_linked;
  auto s = std::make_unique<step_stacks>();
  s->theta = &own["theta"].stack;
  s->heads = &own["hydraulic_heads"].stack;
  s->q_down = &own["q_down"].stack;
  const auto temperature = own.find("Soil_Temperature_Stack");
  if (temperature != own.end()) s->temperature = &temperature->second.stack;
  s->tracer_storage.assign(tracer_total + 1, nullptr);
  for (int t = 1; t <= tracer_count; ++t)
    s->tracer_storage[static_cast<size_t>(t)] =
        &own["concstor_tracer_" + std::to_string(t) + "_" + name];
  s->soil_types = links["soil_types"];
  step_stacks_linked = std::move(s);
  return *step_stacks_linked;
}

// Services of the unsaturated zone outside its sub-steps: the getters of its
// runoff records, the start of a step (first temperature profile, the shift
// of the zone queues, cleared statistics), the lake part of "[lake_model]",
// the choice of the water-input grid, the water irrigation may pump, and a
// groundwater table delivered by the external coupling.
#include <algorithm>
#include <cerrno>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_column_services.h"
#include "tables/soiltable.h"

namespace {

// Gives other modules the unsaturated zone's runoff arrays, recession constants, storage name and
// river table through getters that return null while flow_control is 0. begin_step prepares each
// step in a fixed order: grid links resolved on the first call, the date and progress line, the
// pending first temperature profile, the evapotranspiration reset, the queue shift and cleared
// step sums. read_lake_parameters reads the lake switch and method once the pond switch is known,
// and may saturate lake cells and lower the elevation grid. The pumping and external-table methods
// walk owned cells and write per-column helper results into the module's own grids.
constexpr double MM_PER_METRE = 1000;  // [mm m-1]
// Ponding storage above which a lake cell starts saturated, by method [mm].
constexpr double LAKE_PONDING_METHOD_1 = 1.0;
constexpr double LAKE_PONDING_METHOD_2 = 0.3;

// Frames the error messages of the lake checks with blank lines and a line of equals signs.
constexpr const char* RULE = "\n\n=======================================\n";

}  // namespace

// Shared check of the four flow getters: null while the module is switched off, FATAL code 57
// naming the array when the outer vector or its element 0 was never filled, and otherwise the
// module's own array, which the caller may change.
subbasin_flow_arrays* unsatzonmodellklasse::checked_flow_arrays(subbasin_flow_arrays& arrays,
                                                                 const char* array_name) {
  if (flow_control == 0) return nullptr;
  if (arrays.empty())
    fail_fatal(*diag, 57, array_name,
               " not initialized (may be, tracer module not linked? -> programmers error!)");
  if (arrays[0].empty())
    fail_fatal(*diag, 57, array_name,
               "[0] not initialized (may be, tracer module not linked? -> programmers error!)");
  return &arrays;
}

// The name argument only labels the error text of the check.
subbasin_flow_arrays* unsatzonmodellklasse::get_qbb() {
  return checked_flow_arrays(flow_qbb, "QBb");
}
subbasin_flow_arrays* unsatzonmodellklasse::get_qg() { return checked_flow_arrays(flow_qg, "Qg"); }
subbasin_flow_arrays* unsatzonmodellklasse::get_qd() { return checked_flow_arrays(flow_qd, "QD"); }
subbasin_flow_arrays* unsatzonmodellklasse::get_qi() { return checked_flow_arrays(flow_qi, "QI"); }

// The per-subbasin recession constants, in minutes, are handed out by address, or as null while
// the module is switched off.
std::vector<double>* unsatzonmodellklasse::get_kelsqd() {
  return flow_control == 0 ? nullptr : &params.subbasins.kelsqd;
}
std::vector<double>* unsatzonmodellklasse::get_kelsqi() {
  return flow_control == 0 ? nullptr : &params.subbasins.kelsqi;
}
const std::string* unsatzonmodellklasse::get_storage_file_name() {
  return flow_control == 0 ? nullptr : &params.storage_file_name;
}
// An empty river table is reported as absent, just like a switched-off module.
riverflow_table* unsatzonmodellklasse::get_riverflow_table() {
  return flow_control == 0 || riverflow.empty() ? nullptr : &riverflow;
}

void unsatzonmodellklasse::begin_step(const model_date& step) {
  if (flow_control == 0) return;
  // Grids are looked up once, on the first step; an mpi_regions pointer set before is kept, and a
  // find_grid result of 0 leaves the pointer null.
  if (!first_step_links_done) {
    first_step_links_done = true;
    if (mpi_regions == nullptr) {
      const int i = find_grid("MPIRegions");
      mpi_regions = i > 0 ? (*store)[i].grid : nullptr;
    }
    const int head = find_grid("gw_head_1");
    groundwater_head = head > 0 ? (*store)[head].grid : nullptr;
  }
  cur_hour = step.hour;
  cur_day = step.day;
  cur_month = step.month;
  cur_year = step.year;
  // The progress line is written only on steps that progress_due selects for time_interval, and
  // ends with the section's variant tag.
  if (progress_due(step, time_interval)) {
    diag->set_width(20);
    diag_entry(*diag, name, " ", step.day, ".", step.month, ".", step.year, " ", step.hour,
               ". h ", "(time of meteo data)", params.variant_tag);
  }
  // start_heat raises the pending flag when no state was read; set_first_soil_temperatures lowers
  // it, so the profile is built on the first step only.
  if (params.heat_flow_control > 0 && temperature_start_pending) set_first_soil_temperatures();
  if (real_evapotranspiration.cleared_by_soil) clear_real_evapotranspiration();
  // Queues shift before the sums are cleared, and tracer statistics start at index 1, so tracer
  // slot 0 is never cleared here.
  shift_zone_queues(zone_queues);
  for (auto& s : statistics)
    if (s != nullptr) s->clear_step_sums();
  for (size_t t = 1; t < tracers.size(); ++t)
    if (tracers[t].statistic != nullptr) tracers[t].statistic->clear_step_sums();
}

// Resets the transpiration grids of every vegetation layer and the evaporation grid to 0 on owned
// cells only; other cells keep their values. Rows are clipped to both the module's rows and the
// grid's own rows, so a grid holding fewer rows is not addressed outside its range.
void unsatzonmodellklasse::clear_real_evapotranspiration() {
  const cell_ownership owner = soil_cells();
  std::vector<grid_matrix*> grids = real_evapotranspiration.transpiration;
  grids.push_back(real_evapotranspiration.evaporation);
  for (grid_matrix* g : grids) {
    if (g == nullptr || g->empty()) continue;
    const int first = std::max(first_row, g->first_row());
    const int last = std::min(last_row, g->last_row());
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (owner.owns(r, c)) (*g)[r][c] = 0;
  }
}

// Starts each owned column at level 0 with the lower-boundary temperature and blends its layers
// linearly between the air temperature at the surface and that boundary at the column's bottom;
// columns of other processes get nodata in levels 1..L.
void unsatzonmodellklasse::set_first_soil_temperatures() {
  const cell_ownership owner = soil_cells();
  const int L = layer_count;
  stack_matrix& temperature = own["Soil_Temperature_Stack"].stack;
  const stack_matrix& g = own["geodetic_heads"].stack;
  // A linked lower-boundary grid takes precedence; the own one exists only when none was linked.
  const grid_matrix* lower = links["T_Lower_Boundary_Condition"];
  if (lower == nullptr) lower = &own["T_Lower_Boundary_Condition"].grid;
  const grid_matrix& air = *links["temperature"];
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c) {
      double* t = temperature[r][c];
      if (!owner.owns(r, c)) {
        for (int l = 1; l <= L; ++l) t[l] = nodata;
        continue;
      }
      const double* z = g[r][c];
      const double bottom = (*lower)[r][c];
      t[0] = bottom;
      for (int l = 1; l <= L; ++l) {
        // Relative depth of the layer's middle in the column.
        const double w = (z[0] - (z[l - 1] + z[l]) / 2) / (z[0] - z[L]);
        // Example with L = 2, heights 100, 99 and 98 m, bottom 10 degC and air 2 degC: layer 1 has
        // w = 0.25 and gets 4 degC, layer 2 has w = 0.75 and gets 8 degC.
        t[l] = w * bottom + (1 - w) * air[r][c];
      }
    }
  temperature_start_pending = false;
}

bool unsatzonmodellklasse::lake_cell(int row, int col) const {
  // Lakes carry positive codes in every soil module: 0 and negative values
  // are no lake.
  return lake_codes != nullptr && (*lake_codes)[row][col] != nodata && (*lake_codes)[row][col] > 0;
}

// Lake cells need a lake_codes grid in the store, a non-zero switch, no HRU list with more than
// one entry and pond_switch 1. The method read next decides whether cells saturate above 1 mm or
// 0.3 mm of ponding, and whether the terrain grids change.
void unsatzonmodellklasse::read_lake_parameters(const std::string& section_text) {
  const cell_ownership owner = soil_cells();
  if (find_grid("lake_codes") == 0) {
    diag_entry(*diag, "INFO: no LAKE-grid was found in ", name, "\n",
               "Lake modelling is switched off for ", name, ".");
    return;
  }
  if (!open_control_file()) fail_fatal(*diag, 28, "error opening ", control_path);
  seek_section(section_text, true);
  std::FILE* file = control.get();
  read_value(file, "%d", lake_switch, "flow control parameter for ", section_buffer);
  const std::vector<hru_entry>* units = modelobject::settings().hru_list;
  // An HRU list with more than one entry switches lakes off, whatever the file says.
  if (units != nullptr && units->size() > 1) lake_switch = 0;
  if (lake_switch == 0) {
    close_control_file();
    return;
  }
  // pond_switch 0 and any value other than 1 both stop the run with code 215; the file is closed
  // before each failure.
  if (params.pond_switch == 0) {
    close_control_file();
    fail_unprefixed(*diag, 215, "ERROR:", RULE, "!!!! ERROR !!!! \n\n",
                    "Error in initialization method for ", section_text, ".\n",
                    "pond_use must be set in ", name, "\n", "for using the ", section_text, RULE);
  }
  if (params.pond_switch != 1) {
    // Other values build no ponding grids, which the lake cells need.
    close_control_file();
    fail_fatal(*diag, 215, "in modul ", name, ":\npond parameter ", params.pond_switch,
               " builds no ponding storage, which ", section_text,
               " needs: set it to 1 for lakes\n");
  }
  read_value(file, "%d", lake_init_method, "initialization method for ", section_buffer);
  // The stream is taken out of its holder so that a failing fclose can be reported as FATAL code
  // 11.
  std::FILE* f = control.release();
  if (f != nullptr && std::fclose(f) != 0)
    fail_fatal(*diag, 11, "error closing ", control_path,
               "after reading initialization method for ", section_text);
  lake_codes = (*store)[require_grid("lake_codes")].grid;
  if (lake_init_method != 1 && lake_init_method != 2)
    fail_fatal(*diag, 215, RULE, "!!!! ERROR !!!! \n\n ", "Error in initialization method for ",
               section_text, ".\n",
               "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
               "In either case, theta_soil will be set to saturation,\n",
               "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
               "will be set to 0.", RULE);

  const int L = layer_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const grid_matrix& soil_types = *links["soil_types"];
  stack_matrix& theta = own["theta"].stack;
  grid_matrix& distance = own["groundwater_distance"].grid;
  grid_matrix& level = own["groundwater_level"].grid;
  const grid_matrix& ponding = own["ponding_storage"].grid;
  const grid_matrix& max_ponding = *(*store)[require_grid("max_ponding_storage")].grid;
  grid_matrix& elevation = *(*store)[2].grid;
  grid_matrix* slope = (*store)[require_grid("slope_angle")].grid;
  const auto drain = own.find("drainage_level");
  const auto irrigation = own.find("irrigation_amounts");
  // Example: 0.5 mm of ponding saturates a lake cell under method 2 (above 0.3 mm) but not under
  // method 1 (above 1 mm).
  const double threshold = lake_init_method == 1 ? LAKE_PONDING_METHOD_1 : LAKE_PONDING_METHOD_2;
  long other_values = 0;
  for (int r = first_row; r <= last_row; ++r) {
    if (strips == nullptr || r >= static_cast<int>(strips->size())) continue;
    const row_strip& span = (*strips)[static_cast<size_t>(r)];
    for (int c = std::max(span.first, 1); c <= span.last; ++c) {
      if (!owner.owns(r, c)) continue;
      const double code = (*lake_codes)[r][c];
      // Owned cells whose code is not above 0 are counted for the warning, then skipped like cells
      // without a code.
      if (code != nodata && !(code > 0)) ++other_values;
      if (!lake_cell(r, c)) continue;
      // With readgrid 0 every lake cell saturates; with a read state only cells ponding above the
      // threshold do, and a negative readgrid saturates none.
      const bool saturate = readgrid == 0 || (readgrid > 0 && ponding[r][c] > threshold);
      if (saturate) {
        if (lake_init_method == 2) {
          if (drain != own.end()) drain->second.grid[r][c] = -1;
          (*slope)[r][c] = 0;
          if (irrigation != own.end()) irrigation->second.grid[r][c] = 0;
        }
        distance[r][c] = 0;
        level[r][c] = 1;
        const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
        // Layers 1..L-1 are set to saturation; layer L keeps its water content.
        for (int l = 1; l <= L - 1; ++l) theta[r][c][l] = soil.theta_sat[static_cast<size_t>(l)];
      }
      // Method 2 lowers every owned lake cell, saturated or not, by its ponding limit divided by
      // 1000, because convert_ponding_limit keeps that limit in mm: a limit of 300 mm lowers the
      // cell by 0.3.
      if (lake_init_method == 2) elevation[r][c] -= max_ponding[r][c] / MM_PER_METRE;
    }
  }
  // The count is summed over all processes, so the warning reports the whole grid.
  comm().all_sum(&other_values);
  if (other_values > 0)
    diag_entry(*diag, "WARNING: in modul ", name, ":\n", other_values,
               " cells of grid \"lake_codes\" hold 0 or a negative code: they are no lake cells\n");
  // Entry 2, the elevation grid lowered above, is passed to gather_grid only when method 2 changed
  // it.
  if (lake_init_method == 2) gather_grid(2);
}

void unsatzonmodellklasse::set_water_input(const std::vector<std::string>& names) {
  if (flow_control == 0) return;
  // Stores the store index that require_first_of returns for the list of names.
  input_grid_index = require_first_of(names);
}

// Fills Max_Pumping for owned cells inside the row strips from the soil type and the layer holding
// the groundwater level; other strip cells get nodata, and nothing happens without an irrigation
// table.
void unsatzonmodellklasse::compute_max_pumping() {
  const cell_ownership owner = soil_cells();
  if (flow_control == 0 || modelobject::settings().irrigation_table == nullptr) return;
  const int L = layer_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const grid_matrix& soil_types = *links["soil_types"];
  const grid_matrix& level = own["groundwater_level"].grid;
  grid_matrix& pumping = own["Max_Pumping"].grid;
  for (int r = first_row; r <= last_row; ++r) {
    if (strips == nullptr || r >= static_cast<int>(strips->size())) continue;
    const row_strip& span = (*strips)[static_cast<size_t>(r)];
    for (int c = std::max(span.first, 1); c <= span.last; ++c) {
      if (!owner.owns(r, c)) {
        pumping[r][c] = nodata;
        continue;
      }
      const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
      pumping[r][c] =
          max_pumping(soil, soil.layer_count, service_groundwater_layer(level[r][c], L));
    }
  }
}

// Imposes an externally delivered groundwater table on owned columns. Cells outside the zone get
// nodata in balance, baseflow and distance; owned cells without an external value get balance 0;
// all other owned cells have their water contents and level rebuilt by apply_external_table.
void unsatzonmodellklasse::apply_external_gw_table(int) {
  const cell_ownership owner = soil_cells();
  if (flow_control == 0) return;
  external_gw_table_applied = true;
  const int L = layer_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const grid_matrix& soil_types = *links["soil_types"];
  stack_matrix& theta = own["theta"].stack;
  const stack_matrix& z = own["geodetic_heads"].stack;
  grid_matrix& external = own["GWTableExtern"].grid;
  grid_matrix& balance = own["Balance"].grid;
  grid_matrix& baseflow = own["baseflow"].grid;
  grid_matrix& distance = own["groundwater_distance"].grid;
  grid_matrix& level = own["groundwater_level"].grid;
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!((*zone_grid)[r][c] > nodata)) {
        balance[r][c] = baseflow[r][c] = distance[r][c] = nodata;
        continue;
      }
      // Cells of other processes hold no state here.
      if (!owner.owns(r, c)) continue;
      if (!(external[r][c] > nodata)) {
        balance[r][c] = 0;
        continue;
      }
      const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
      const double* heights = z[r][c];
      // The helper gets the table as an absolute height, distance plus surface height: a surface
      // at 100 m with distance -2 passes 98. The distance is later rebuilt as the table minus the
      // surface height.
      const external_table_change change = apply_external_table(
          soil, L, heights, theta[r][c], service_groundwater_layer(level[r][c], L),
          distance[r][c] + heights[0], external[r][c]);
      external[r][c] = change.table;
      balance[r][c] = change.balance;
      level[r][c] = change.level;
      // Base flow of the cell is zeroed once the table has been imposed.
      baseflow[r][c] = 0;
      distance[r][c] = change.table - heights[0];
    }
}

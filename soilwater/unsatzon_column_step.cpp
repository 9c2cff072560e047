// The soil-column step of the unsaturated zone over one call: every own
// cell of the process that is not fully glacierized (and, with hydrologic
// response units, every unit master) runs its column (soilcolumn_step.h)
// on the threads, rows dealt out one at a time (cells cost unevenly), each thread
// with its own work arrays; the cell's inputs are read from the grids and
// its results written back to its own grid and stack elements. The river
// take is the one value shared between cells, and a cell-after-cell run
// takes in row order: with threads, a cell with a river link books its take
// on a ledger of its own, and a pass in row order afterwards lays each
// ledger onto the river's record, or computes the cell again where the
// takes before it could have limited its own. The notices of every cell
// (log lines of long iterations, dumps) wait for that pass too and are
// acted on in row order, so that the log, the dump counter and a stop under
// -closeAfterDump are those of a cell-after-cell run. An error of any cell
// stops the threads from taking more cells and is thrown after the pass
// unless a cell before it has ended the run. Tracers move with the water: their
// stores are the cell's tracer stacks, their direct-flow and lateral-flow
// values of the call go to "_CONC_QD_" and "_CONC_QI_" (masses of a
// non-evaporating tracer, concentrations of an evaporating one).
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "modelbase/cell_errors.h"
#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/model_log.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/parallel_cells.h"
#include "modelbase/units.h"
#include "settings/tracer_entry.h"
#include "soilwater/soilcolumn_finite.h"
#include "soilwater/soilcolumn_step.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_statistics.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"

namespace {

// The links of the module's or other modules' grids the step reads.
const grid_matrix* optional_grid(const std::map<std::string, const grid_matrix*>& links,
                                 const std::string& name) {
  const auto i = links.find(name);
  return i == links.end() ? nullptr : i->second;
}

struct iteration_log_context {
  int row = 0, col = 0;
  int64_t hour = 0, day = 0, month = 0;
  bool write = false;  // process 0
  DiagStream* diag = nullptr;
  run_files* files = nullptr;
};

// Appends the line of a water sub-step that needed more than 100 passes to
// the log of process 0; a log that cannot be opened ends the run (code 5),
// as does one that cannot be written (18).
void log_long_iteration(const iteration_log_context* c, int passes, double change) {
  if (!c->write) return;
  char line[160];
  std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                static_cast<int>(c->day), static_cast<int>(c->month), static_cast<int>(c->hour),
                c->row, c->col, passes, change);
  int code = 0;
  // One thread at a time appends to the log, and writes its entry whole.
#pragma omp critical(velmo_diag)
  try {
    model_log log(*c->files, *c->diag, 0);
    if (!log.is_open()) fail_fatal(*c->diag, 5, "error opening log-file ", log.name());
    log.write(line);
    log.close();
  } catch (int e) {
    code = e;
  }
  if (code != 0) throw code;
}

// The cell values of a grid that may be missing or hold no row there.
double value(const grid_matrix* m, int r, int c, double fallback) {
  return m != nullptr && (*m)[r] != nullptr ? (*m)[r][c] : fallback;
}
void add(grid_matrix* m, int r, int c, double v) {
  if (m != nullptr && (*m)[r] != nullptr) (*m)[r][c] += v;
}
void set(grid_matrix* m, int r, int c, double v) {
  if (m != nullptr && (*m)[r] != nullptr) (*m)[r][c] = v;
}

}  // namespace

// A river cell computed before its turn, and what its turn needs.
struct river_cell_ahead {
  int r = 0, c = 0;
  riverflow_record* record = nullptr;
  RiverLedger ledger;
  std::vector<double> start;          // the cell's grid and stack values before it ran
  std::vector<ColumnNotice> notices;  // acted on in its turn
  bool in_turn = false;               // the control cell: computed in its turn only
};

// One thread's river cells computed ahead in a call. The records and their
// arrays stay from call to call: after the first call a call allocates
// (and touches fresh memory) only where it has more river cells.
struct river_cell_pool {
  std::vector<river_cell_ahead> cells;
  size_t used = 0;
  river_cell_ahead& next() {
    if (used == cells.size()) cells.emplace_back();
    river_cell_ahead& cell = cells[used++];
    cell.start.clear();
    cell.notices.clear();
    cell.ledger.changes.clear();
    cell.ledger.start = cell.ledger.taken = cell.ledger.settled = cell.ledger.peak = 0;
    return cell;
  }
};

// The notices of a cell that is no river cell computed ahead, held until the
// row-order pass after the threads: the log lines and the dump counter then
// follow row order, whatever the thread count.
struct held_notices {
  int r = 0, c = 0;
  std::vector<ColumnNotice> notices;
};

// One thread's cells with notices in a call (most cells have none). The
// records stay from call to call, as the river cells' do.
struct notice_pool {
  std::vector<held_notices> cells;
  size_t used = 0;
  // Takes the cell's notices; the work keeps a cleared list for its next cell.
  void hold(int r, int c, std::vector<ColumnNotice>& notices) {
    if (used == cells.size()) cells.emplace_back();
    held_notices& cell = cells[used++];
    cell.r = r;
    cell.c = c;
    cell.notices.clear();
    cell.notices.swap(notices);
  }
};

// Grids of one call, by role; null where the grid does not exist.
struct column_step_links {
  grid_matrix *q_grid = nullptr, *q_ext = nullptr;
  stack_matrix *theta = nullptr, *heads = nullptr, *q_down = nullptr;
  const stack_matrix* geodetic = nullptr;
  grid_matrix *distance = nullptr, *level = nullptr, *theta_gw = nullptr, *baseflow = nullptr;
  grid_matrix *pond = nullptr, *directflow = nullptr, *interflow = nullptr;
  grid_matrix *recharge = nullptr, *percolation = nullptr, *uprise = nullptr;
  grid_matrix *drainage_flow = nullptr, *river_in = nullptr, *river_out = nullptr;
  grid_matrix *macropore = nullptr, *irrigation = nullptr, *excess = nullptr;
  grid_matrix *infiltration = nullptr, *substeps = nullptr, *sb1 = nullptr, *mean_root = nullptr;
  grid_matrix *sb2 = nullptr, *root = nullptr, *etr2etp = nullptr;
  grid_matrix* storage_coefficient = nullptr;
  const grid_matrix *sbhigh = nullptr, *tangens_beta = nullptr, *drainage_level = nullptr;
  grid_matrix* real_evaporation = nullptr;
  const grid_matrix *soil_types = nullptr, *input = nullptr, *potential_evaporation = nullptr;
  const grid_matrix *silting = nullptr, *snow = nullptr, *pond_max = nullptr, *lake = nullptr;
  const grid_matrix *clay = nullptr, *drainage_distance = nullptr, *master = nullptr;
  const grid_matrix *river_depth = nullptr, *river_width = nullptr, *river_links = nullptr;
  const grid_matrix* kolmation = nullptr;
  std::vector<const grid_matrix*> landuse, coverage, root_depth, potential;  // 1..V (0 unused)
  std::vector<grid_matrix*> real_transpiration;                              // 0..V
  // Control-cell values of the other-data file.
  std::vector<const grid_matrix*> other_data;               // albedo, SurfaceEvaporationResistance
  std::vector<std::vector<const grid_matrix*>> layer_data;  // per vegetation layer, six grids
  // Per tracer 1..T (0 unused): stores, input and silting-up concentrations,
  // the first aquifer layer's concentration, the runoff values of the call.
  std::vector<stack_matrix*> tracer_store;
  std::vector<const grid_matrix*> tracer_input, tracer_silting;
  std::vector<grid_matrix*> tracer_aquifer, conc_direct, conc_lateral;
  const grid_matrix* aquifer_thickness = nullptr;
  // Heat transfer: temperatures, boundaries, frozen-soil results and the
  // conductivity factors of every soil type [type][layer].
  stack_matrix* temperature = nullptr;
  const grid_matrix *air = nullptr, *lower = nullptr, *lower_flux = nullptr;
  grid_matrix *thaw = nullptr, *frozen = nullptr;
  std::vector<std::vector<ConductivityFactors>> conductivity;
  // The process's dump counter, shared by its threads.
  DumpControl dump;
  // Per thread the river cells computed ahead, and all of them in row order.
  std::vector<river_cell_pool> river_pools;
  std::vector<river_cell_ahead*> river_cells;
  // Per thread the other cells' notices, and all of them in row order.
  std::vector<notice_pool> notice_pools;
  std::vector<held_notices*> held;
};

// What one call fixes for all its cells.
struct column_call {
  column_step_links& g;
  ColumnStepSettings s;  // s.tracers and s.heat_settings point into this record
  HeatSettings heat;
  std::vector<SoluteTracer> solute_tracers;
  const soil_table_t& soils;
  const std::vector<landuse_entry>* landuses = nullptr;
  int64_t hour = 0, day = 0, month = 0, year = 0;
  bool hru = false;          // hydrologic response units: only unit masters run
  bool groundwater = false;  // the groundwater model is active
  bool first_call = false;   // the old table of the first sub-step from the water contents
  int moved_tracers = 0;     // tracers with their stores
};

// One thread's work arrays and the inputs and state of its current cell;
// the column's input points into this record.
struct column_thread {
  column_thread(int n, int veg, int tracers)
      : work(n, veg, tracers),
        vegetation(static_cast<size_t>(veg) + 1),
        tracer_in(static_cast<size_t>(tracers)),
        tracer_stores(static_cast<size_t>(tracers)),
        aquifer(static_cast<size_t>(tracers)),
        landuse_codes(static_cast<size_t>(veg) + 1) {}
  ColumnWork work;
  std::vector<VegetationInput> vegetation;
  std::vector<TracerInput> tracer_in;
  std::vector<double*> tracer_stores;
  std::vector<double> aquifer;
  double river_tracers[10] = {};  // [1..9] of infiltrating river water
  std::vector<double> landuse_codes;
  ColumnInput in;
  ColumnState state;
  RiverTake take;
  HeatColumnInput heat_in;
  DumpCell dump_cell;         // what a dump file names of the cell; only dumps read it
  bool with_aquifer = false;  // the tracers meet the first aquifer layer
};

void unsatzonmodellklasse::link_column_step() {
  auto l = std::make_shared<column_step_links>();
  auto mine = [this](const char* n) -> grid_matrix* {
    const auto i = own.find(n);
    return i == own.end() || i->second.grid.empty() ? nullptr : &i->second.grid;
  };
  auto mine_stack = [this](const char* n) -> stack_matrix* {
    const auto i = own.find(n);
    return i == own.end() ? nullptr : &i->second.stack;
  };
  auto stored = [this](const std::string& n) -> const grid_matrix* {
    const auto i = links.find(n);
    if (i != links.end() && i->second != nullptr) return i->second;
    const int index = find_grid(n);
    return index > 0 ? (*store)[index].grid : nullptr;
  };
  l->theta = mine_stack("theta");
  l->heads = mine_stack("hydraulic_heads");
  l->q_down = mine_stack("q_down");
  l->geodetic = mine_stack("geodetic_heads");
  l->q_grid = mine("q_down");
  l->q_ext = mine("q_downext");
  l->distance = mine("groundwater_distance");
  l->level = mine("groundwater_level");
  l->theta_gw = mine("Theta_in_GWLEVEL");
  l->baseflow = mine("baseflow");
  l->pond = mine("ponding_storage");
  l->directflow = mine("directflow");
  l->interflow = mine("interflow");
  l->recharge = mine("groundwater_recharge");
  l->percolation = mine("Percolation");
  l->uprise = mine("Capillar_Uprise");
  l->drainage_flow = mine("drainage_flow");
  l->river_in = mine("river_infiltration");
  l->river_out = mine("river_exfiltration");
  l->macropore = mine("macropore_infiltration");
  l->irrigation = mine("irrigation_amounts");
  l->excess = mine("infiltration_excess");
  l->infiltration = mine("total_infiltration");
  l->substeps = mine("number_of_substeps");
  l->sb1 = mine("SB_1_grid");
  l->mean_root = mine("MeanThetaInRootZone");
  l->sb2 = mine("SB_2_grid");
  l->root = mine("ROOTgrid");
  l->sbhigh = mine("SBHIGH_grid");
  l->tangens_beta = mine("tangens_beta");
  l->drainage_level = mine("drainage_level");
  if (modelobject::settings().irrigation_table != nullptr && etr2etp_index != 0)
    l->etr2etp = (*store)[std::abs(etr2etp_index)].grid;
  const int coefficient = find_grid("gw_storage_coeff_1");
  if (coefficient > 0) l->storage_coefficient = (*store)[coefficient].grid;
  l->real_evaporation = real_evapotranspiration.evaporation;
  l->soil_types = stored("soil_types");
  l->input = input_grid_index > 0 ? (*store)[input_grid_index].grid : nullptr;
  l->potential_evaporation = stored("potential_evaporation");
  l->silting = silting_up_storage_linked ? optional_grid(links, "SurfStorSiltingUp")
                                         : optional_grid(links, "DirectRunoffSiltingUp");
  l->snow = optional_grid(links, "snowstorage_solid");
  if (params.pond_switch == 1) l->pond_max = stored("max_ponding_storage");
  l->lake = lake_codes;
  if (params.clay_switch == 1) l->clay = stored("clay_depth");
  if (params.drainage_switch == 1) l->drainage_distance = stored("drainage_distance");
  l->master = optional_grid(links, "MasterHydrologicResponseUnits");
  if (groundwater_flag == 1 && params.surface_interaction != 0) {
    l->river_depth = stored("river_depth");
    l->river_width = stored("river_width");
    l->river_links = stored("river_links");
    l->kolmation = stored("kolmation");
  }
  const size_t v = static_cast<size_t>(vegetation_layers);
  l->landuse.assign(v + 1, nullptr);
  l->coverage.assign(v + 1, nullptr);
  l->root_depth.assign(v + 1, nullptr);
  l->potential.assign(v + 1, nullptr);
  l->real_transpiration.assign(v + 1, nullptr);
  for (size_t k = 0; k <= v; ++k) {
    const std::string i = std::to_string(k);
    l->potential[k] = stored("pot_transpiration" + i);
    l->real_transpiration[k] = k < real_evapotranspiration.transpiration.size()
                                   ? real_evapotranspiration.transpiration[k]
                                   : nullptr;
    if (k == 0) continue;
    l->landuse[k] = stored("landuse" + i);
    l->coverage[k] = stored("vegetation_coverage_degree" + i);
    l->root_depth[k] = stored("root_depth" + i);
  }
  l->other_data = {stored("albedo"), stored("SurfaceEvaporationResistance")};
  l->layer_data.assign(v + 1, {});
  for (size_t k = 1; k <= v; ++k) {
    const std::string i = std::to_string(k);
    for (const char* n :
         {"leaf_area_index", "vegetation_coverage_degree", "SurfaceCanopyResistance",
          "SurfaceIntercepResistance", "root_depth", "RoughnessLength"})
      l->layer_data[k].push_back(stored(n + i));
  }
  const size_t tracer_total = static_cast<size_t>(std::max(tracer_count, 0));
  l->tracer_store.assign(tracer_total + 1, nullptr);
  l->tracer_input.assign(tracer_total + 1, nullptr);
  l->tracer_silting.assign(tracer_total + 1, nullptr);
  l->tracer_aquifer.assign(tracer_total + 1, nullptr);
  l->conc_direct.assign(tracer_total + 1, nullptr);
  l->conc_lateral.assign(tracer_total + 1, nullptr);
  for (size_t t = 1; t <= tracer_total; ++t) {
    const std::string i = std::to_string(t);
    l->tracer_store[t] = mine_stack(("concstor_tracer_" + i + "_" + name).c_str());
    l->tracer_input[t] = optional_grid(links, "tracer_input_" + i);
    l->tracer_silting[t] = optional_grid(links, "tracer_silting_" + i);
    if (groundwater_flag == 1 && t < aquifer_tracer_storage.size())
      l->tracer_aquifer[t] = aquifer_tracer_storage[t];
    l->conc_direct[t] = mine(("_CONC_QD_" + i + "_").c_str());
    l->conc_lateral[t] = mine(("_CONC_QI_" + i + "_").c_str());
  }
  if (groundwater_flag == 1) l->aquifer_thickness = stored("aquifer_thickness_1");
  if (params.heat_flow_control > 0) {
    l->temperature = mine_stack("Soil_Temperature_Stack");
    l->air = stored("temperature");
    l->lower = stored("T_Lower_Boundary_Condition");
    if (heat_flux_lower_boundary) l->lower_flux = stored("HeatFlux_Lower_Boundary_Condition");
    l->thaw = mine("ThawDepthTMod");
    l->frozen = mine("frozenSoilInGroundwater");
    l->conductivity =
        conductivity_factor_table(*modelobject::settings().soil_table, params.dTModLamWat);
  }
  step_links = std::move(l);
}

void unsatzonmodellklasse::gather_column(const column_call& call, int r, int c, column_thread& t) {
  const column_step_links& g = call.g;
  const ColumnStepSettings& s = call.s;
  const int veg = s.vegetation_layers;
  const soil_entry& soil = call.soils[static_cast<size_t>((*g.soil_types)[r][c])];
  const double code = (*zone_grid)[r][c];
  const size_t sub = static_cast<size_t>(own_zone_index[static_cast<size_t>(code)]);
  t.in = ColumnInput{};
  t.take = RiverTake{};
  t.heat_in = HeatColumnInput{};
  t.dump_cell = DumpCell{};
  ColumnInput& in = t.in;
  in.soil = &soil;
  in.z = (*g.geodetic)[r][c];
  in.water_input = value(g.input, r, c, 0);
  in.potential_evaporation = value(g.potential_evaporation, r, c, 0);
  in.silting = value(g.silting, r, c, 0);
  in.snow_solid = value(g.snow, r, c, 0);
  in.snow_fraction = params.subbasins.SnowRunoff_fraction[sub];
  in.pond_max = value(g.pond_max, r, c, 0);
  in.pond = g.pond_max != nullptr && in.pond_max > 0 && g.pond != nullptr;
  in.lake_cell = g.lake != nullptr && (*g.lake)[r][c] != nodata;
  in.q0 = params.subbasins.Q0[sub];
  in.kelsqlat = params.subbasins.kelsqlat[sub];
  in.fixed_baseflow = (*g.baseflow)[r][c];
  in.drainage_density = params.subbasins.drainage_density[sub];
  in.tangens_beta = value(g.tangens_beta, r, c, 0);
  in.clay_depth = value(g.clay, r, c, 0);
  in.k_sat_clay = params.k_sat_clay;
  in.tile_drainage = g.drainage_distance != nullptr;
  in.drainage_level = static_cast<int>(value(g.drainage_level, r, c, 0));
  in.drainage_distance = value(g.drainage_distance, r, c, 0);
  const double thaw = value(permafrost_thaw_depth, r, c, nodata);
  in.permafrost = permafrost_thaw_depth != nullptr && thaw > nodata;
  in.thaw_depth = thaw;
  in.reduced_k_sat = params.reduced_k_sat;
  in.table_from_state = call.first_call;
  in.river.cellsize = cellsize;
  if (g.river_depth != nullptr) {
    in.river.depth = (*g.river_depth)[r][c];
    in.river.width = (*g.river_width)[r][c];
    in.river.kolmation = (*g.kolmation)[r][c];
    in.river.excluded =
        lake_switch > 1 || (lake_switch == 1 && in.lake_cell && value(g.pond, r, c, 0) >= 1.0);
    const double link = (*g.river_links)[r][c];
    if (params.surface_interaction >= 2 && link > 0) {
      const int link_code = static_cast<int>(link);
      const int index = link_code >= 1 && link_code <= own_max_zone_code &&
                                static_cast<size_t>(link_code) < own_zone_index.size()
                            ? own_zone_index[static_cast<size_t>(link_code)]
                            : 0;
      if (index < 1 || index > own_max_zone_code ||
          static_cast<size_t>(index) >= riverflow.size()) {
        fail_fatal(*diag, 199,
                   "\n\n -------- error! ---------------------------------------------\n\nThere is "
                   "a river link \"",
                   link_code,
                   "\" from the river link grid\nwhich is not valid for the current routing "
                   "structure -> there is no routing \ndescription for a river with code ",
                   link_code, "\n",
                   "Please check your River link grid if there are cells defined as routing link ",
                   link_code, " and replace those values by nodata (-9999).\n",
                   "-------------------------------------------------------------\n\n");
      }
      t.take.record = &riverflow[static_cast<size_t>(index)];
      in.river.take = &t.take;
    }
  }
  for (int k = 1; k <= veg; ++k) {
    const size_t kk = static_cast<size_t>(k);
    VegetationInput& v = t.vegetation[kk];
    const double use = value(g.landuse[kk], r, c, nodata);
    v.landuse =
        use > nodata && call.landuses != nullptr && static_cast<size_t>(use) < call.landuses->size()
            ? &(*call.landuses)[static_cast<size_t>(use)]
            : nullptr;
    v.potential = value(g.potential[kk], r, c, 0);
    v.coverage = value(g.coverage[kk], r, c, 0);
    v.root_depth = value(g.root_depth[kk], r, c, 0);
  }
  in.vegetation = t.vegetation.data();
  const int soil_type = static_cast<int>((*g.soil_types)[r][c]);
  if (s.heat) {
    HeatColumnInput& heat_in = t.heat_in;
    heat_in.factors = g.conductivity[static_cast<size_t>(soil_type)].data();
    heat_in.t_air = (*g.air)[r][c];
    heat_in.t_lower = (*g.lower)[r][c];
    heat_in.flux_boundary = g.lower_flux != nullptr;
    heat_in.lower_flux = value(g.lower_flux, r, c, 0);
    heat_in.solid_snow = in.snow_solid > 0;
    heat_in.n_factor = surface_n_factor(veg >= 1 ? t.vegetation[1].landuse : nullptr, call.heat,
                                        static_cast<int>(call.day), static_cast<int>(call.month),
                                        static_cast<int>(call.year), heat_in.t_air);
    in.heat = &heat_in;
  }
  if (g.dump.dumpmode) {
    for (int k = 1; k <= veg; ++k)
      t.landuse_codes[static_cast<size_t>(k)] =
          value(g.landuse[static_cast<size_t>(k)], r, c, nodata);
    t.dump_cell = DumpCell{r,
                           c,
                           soil_type,
                           t.landuse_codes.data(),
                           static_cast<int>(call.hour),
                           static_cast<int>(call.day),
                           static_cast<int>(call.month),
                           static_cast<int>(call.year)};
    in.dump_cell = &t.dump_cell;
  }

  const int moved_tracers = call.moved_tracers;
  t.with_aquifer = call.groundwater && moved_tracers > 0 && g.tracer_aquifer[1] != nullptr;
  for (int tr = 1; tr <= moved_tracers; ++tr) {
    const size_t ti = static_cast<size_t>(tr);
    TracerInput& ti_in = t.tracer_in[ti - 1];
    ti_in.input = value(g.tracer_input[ti], r, c, 0);
    ti_in.has_silting = g.tracer_silting[ti] != nullptr;
    ti_in.silting = value(g.tracer_silting[ti], r, c, 0);
    t.tracer_stores[ti - 1] = (*g.tracer_store[ti])[r][c];
    if (t.with_aquifer) t.aquifer[ti - 1] = value(g.tracer_aquifer[ti], r, c, 0);
  }
  in.tracer = t.tracer_in.data();
  std::fill(std::begin(t.river_tracers), std::end(t.river_tracers), 0.0);
  in.river.tracer_count = moved_tracers;
  in.river.infiltration_tracers = t.river_tracers;
  in.aquifer_thickness = value(g.aquifer_thickness, r, c, 0);

  ColumnState& state = t.state;
  state = ColumnState{};
  state.tracer = t.tracer_stores.data();
  state.aquifer = t.with_aquifer ? t.aquifer.data() : nullptr;
  state.theta = (*g.theta)[r][c];
  state.h = (*g.heads)[r][c];
  state.q = (*g.q_down)[r][c];
  state.groundwater_distance = (*g.distance)[r][c];
  state.groundwater_level = (*g.level)[r][c];
  state.theta_gw = (*g.theta_gw)[r][c];
  state.pond = value(g.pond, r, c, 0);
  if (s.heat) state.temperature = (*g.temperature)[r][c];
}

void unsatzonmodellklasse::scatter_column(const column_call& call, int r, int c,
                                          const column_thread& t, const ColumnResult& res) const {
  const column_step_links& g = call.g;
  const ColumnStepSettings& s = call.s;
  const ColumnWork& work = t.work;
  const ColumnState& state = t.state;
  const int veg = s.vegetation_layers;
  (*g.distance)[r][c] = state.groundwater_distance;
  (*g.level)[r][c] = state.groundwater_level;
  (*g.theta_gw)[r][c] = state.theta_gw;
  if (t.in.pond) set(g.pond, r, c, state.pond);
  set(g.directflow, r, c, res.directflow);
  set(g.interflow, r, c, res.interflow);
  set(g.recharge, r, c, res.recharge);
  set(g.percolation, r, c, res.percolation);
  set(g.uprise, r, c, res.uprise);
  set(g.drainage_flow, r, c, res.drainage);
  if (call.groundwater) {
    set(g.river_in, r, c, res.river_in);
    set(g.river_out, r, c, res.river_out);
  }
  set(g.macropore, r, c, res.macropore);
  set(g.excess, r, c, res.excess);
  set(g.infiltration, r, c, res.infiltration);
  for (int k = 0; k <= veg; ++k)
    add(g.real_transpiration[static_cast<size_t>(k)], r, c,
        work.transpiration[static_cast<size_t>(k)]);
  add(g.real_evaporation, r, c, res.evaporation);
  if (params.method == 3) set(g.substeps, r, c, res.substeps);
  set(g.sb1, r, c, res.sb1);
  set(g.mean_root, r, c, res.has_root_suction ? res.mean_suction_root : nodata);
  set(g.sb2, r, c, res.sb2);
  set(g.root, r, c, res.root);
  set(g.storage_coefficient, r, c, res.storage_coefficient);
  (*g.baseflow)[r][c] = res.baseflow;
  if (s.heat) {
    set(g.thaw, r, c, res.thaw_depth);
    if (call.groundwater) set(g.frozen, r, c, res.frozen_below_table);
  }
  for (int tr = 1; tr <= call.moved_tracers; ++tr) {
    const size_t ti = static_cast<size_t>(tr);
    set(g.conc_direct[ti], r, c, work.tracer_direct[ti - 1]);
    set(g.conc_lateral[ti], r, c, work.tracer_lateral[ti - 1]);
    if (t.with_aquifer) set(g.tracer_aquifer[ti], r, c, t.aquifer[ti - 1]);
  }
  if (g.etr2etp != nullptr) {
    double actual = 0, potential = 0;
    for (int k = 1; k <= veg; ++k) {
      actual += work.transpiration[static_cast<size_t>(k)];
      potential += t.vegetation[static_cast<size_t>(k)].potential / s.calls_per_step;
    }
    const bool stressed = res.sb1 < value(g.sbhigh, r, c, 0) && veg >= 1 && potential > 0;
    (*g.etr2etp)[r][c] = stressed ? actual / potential : 1.0;
  }
}

void unsatzonmodellklasse::record_control_cell(const column_call& call, int r, int c,
                                               const column_thread& t, const ColumnResult& res) {
  const column_step_links& g = call.g;
  const ColumnWork& work = t.work;
  const int n = call.s.layers;
  const int veg = call.s.vegetation_layers;
  auto append = [&](control_cell_file which, auto fill) {
    control_cell_buffer& b = cell_buffers[control_cell_buffer_index(which)];
    if (b.fill >= b.capacity) return;
    ++b.fill;
    b.dates[static_cast<size_t>(b.fill)] = model_date{call.year, call.month, call.day, call.hour};
    double* row = &b.values[static_cast<size_t>(b.fill) * static_cast<size_t>(b.values_per_row)];
    fill(row);
  };
  const double f = call.s.call_seconds / res.substeps * MM_PER_M;
  append(control_cell_file::etr, [&](double* v) {
    double evaporation = 0;
    for (int k = 1; k <= n; ++k) evaporation += work.cell_evaporation[k];
    v[0] = evaporation * f;
    for (int k = 1; k <= n; ++k) v[k] = work.cell_transpiration[k] * f;
  });
  append(control_cell_file::interflow, [&](double* v) {
    for (int k = 1; k <= n; ++k) v[k] = work.last_interflow[k] * f;
  });
  append(control_cell_file::otherdata, [&](double* v) {
    const grid_matrix* grids[] = {g.directflow, g.interflow, g.baseflow};
    int i = 1;
    for (const grid_matrix* m : grids) v[i++] = value(m, r, c, nodata);
    v[i++] = res.last_infiltration;
    const grid_matrix* rest[] = {g.river_in,    g.river_out, g.recharge,      g.uprise,
                                 g.percolation, g.macropore, g.drainage_flow, g.pond,
                                 g.excess,      g.distance,  g.level,         g.root};
    for (const grid_matrix* m : rest) v[i++] = value(m, r, c, nodata);
    for (const grid_matrix* m : g.other_data) v[i++] = value(m, r, c, nodata);
    for (int k = 1; k <= veg; ++k)
      for (const grid_matrix* m : g.layer_data[static_cast<size_t>(k)])
        v[i++] = value(m, r, c, nodata);
  });
}

namespace {

// Zeroes the results of an own cell before its column runs; a fully
// glacierized cell runs none and keeps zeros throughout.
// "irrigation_amounts" is the irrigation module's: it holds the step's
// irrigation (pumped groundwater the base flow gives up) and a running
// irrigation's state, so the column keeps it.
void zero_column_results(const column_call& call, int r, int c, bool glacierized) {
  const column_step_links& g = call.g;
  grid_matrix* zero_first[] = {g.directflow, g.interflow,     g.recharge,    g.percolation,
                               g.uprise,     g.drainage_flow, g.river_in,    g.river_out,
                               g.macropore,  g.excess,        g.infiltration};
  for (grid_matrix* m : zero_first) set(m, r, c, 0);
  if (!glacierized) return;
  for (int k = 0; k <= call.s.vegetation_layers; ++k)
    set(g.real_transpiration[static_cast<size_t>(k)], r, c, 0);
  set(g.real_evaporation, r, c, 0);
  if (g.pond_max != nullptr) set(g.pond, r, c, 0);
  if (call.s.method == 3) set(g.substeps, r, c, 0);
  set(g.baseflow, r, c, 0);
  for (int tr = 1; tr <= call.moved_tracers; ++tr) {
    set(g.conc_direct[static_cast<size_t>(tr)], r, c, 0);
    set(g.conc_lateral[static_cast<size_t>(tr)], r, c, 0);
  }
}

// What the column left to report, in the order it arose: the log line of a
// long iteration, a dump file with its entries (which may end the run).
void act_on_notices(column_call& call, const std::vector<ColumnNotice>& notices,
                    const iteration_log_context& log) {
  for (const ColumnNotice& notice : notices) {
    if (notice.kind == ColumnNotice::Kind::long_iteration)
      log_long_iteration(&log, notice.passes, notice.change);
    else
      act_on_dump(call.g.dump, notice.dump);
  }
}

// Every grid and stack value of cell (r, c) that its column may change, in
// a fixed order: what a second run of the cell starts from.
template <class F>
void for_each_cell_value(const column_step_links& g, int r, int c, F&& f) {
  grid_matrix* const grids[] = {g.q_grid,
                                g.q_ext,
                                g.distance,
                                g.level,
                                g.theta_gw,
                                g.baseflow,
                                g.pond,
                                g.directflow,
                                g.interflow,
                                g.recharge,
                                g.percolation,
                                g.uprise,
                                g.drainage_flow,
                                g.river_in,
                                g.river_out,
                                g.macropore,
                                g.irrigation,
                                g.excess,
                                g.infiltration,
                                g.substeps,
                                g.sb1,
                                g.mean_root,
                                g.sb2,
                                g.root,
                                g.etr2etp,
                                g.storage_coefficient,
                                g.real_evaporation,
                                g.thaw,
                                g.frozen};
  auto grid = [&](grid_matrix* m) {
    if (m != nullptr && (*m)[r] != nullptr) f((*m)[r][c]);
  };
  for (grid_matrix* m : grids) grid(m);
  for (const std::vector<grid_matrix*>* list :
       {&g.real_transpiration, &g.tracer_aquifer, &g.conc_direct, &g.conc_lateral})
    for (grid_matrix* m : *list) grid(m);
  auto stack = [&](stack_matrix* m) {
    if (m == nullptr || m->empty() || (*m)[r] == nullptr) return;
    double* v = (*m)[r][c];
    for (int l = 0; l <= m->levels(); ++l) f(v[l]);
  };
  for (stack_matrix* m : {g.theta, g.heads, g.q_down, g.temperature}) stack(m);
  for (stack_matrix* m : g.tracer_store) stack(m);
}

// Margin of the room test [-], relative to the flows compared: far above
// the rounding of a cell's changes of taken, so that a cell found clear
// could not have been limited by any rounding of a cell-after-cell run.
constexpr double ROOM_MARGIN = 1e-9;

// Whether the cell's result computed ahead is the one of its turn: the
// record holds the taken value the cell started from (the same operations
// then give the same bits), or the cell never wanted more than the river
// has left at its turn, so no limit of its own acted either way.
bool result_holds(const river_cell_ahead& cell) {
  const RiverLedger& ledger = cell.ledger;
  const double before = cell.record->taken;
  if (before == ledger.start || ledger.peak <= 0) return true;
  const double flow = cell.record->flowm3s;
  const double room = flow - before;
  return ledger.peak <= room - ROOM_MARGIN * (std::fabs(flow) + std::fabs(before) + ledger.peak);
}

}  // namespace

void unsatzonmodellklasse::run_column(column_call& call, int r, int c, column_thread& t,
                                      river_cell_pool* ahead, notice_pool* held,
                                      const finite_check& finite) {
  const column_step_links& g = call.g;
  const double fraction =
      glacier_fraction != nullptr ? std::clamp((*glacier_fraction)[r][c], 0.0, 1.0) : 0.0;
  zero_column_results(call, r, c, fraction >= 1);
  if (fraction < 1) {
    gather_column(call, r, c, t);
    const bool control_cell =
        !call.hru && r == params.control_row && c == params.control_column && !cell_buffers.empty();
    river_cell_ahead* early = nullptr;
    if (ahead != nullptr && t.take.record != nullptr) {
      early = &ahead->next();
      early->r = r;
      early->c = c;
      early->record = t.take.record;
      for_each_cell_value(g, r, c, [&](double& v) { early->start.push_back(v); });
      early->in_turn = control_cell;
      early->ledger.start = early->ledger.taken = t.take.record->taken;
      t.take.ledger = &early->ledger;
    }
    if (early == nullptr || !early->in_turn) {
      const ColumnResult res = soil_column_cell_step(call.s, t.in, t.state, t.work);
      non_finite_value bad;
      if (first_non_finite(res, t.state, call.s.layers, bad))
        finite.fail(bad.what, bad.layer, bad.value, "see the soil and land-use values of the cell");
      if (early != nullptr)
        early->notices = t.work.notices;
      else if (!t.work.notices.empty() && held != nullptr)
        held->hold(r, c, t.work.notices);
      else if (!t.work.notices.empty())
        act_on_notices(call, t.work.notices,
                       iteration_log_context{r, c, call.hour, call.day, call.month, rank == 0,
                                             diag, call.g.dump.files});
      scatter_column(call, r, c, t, res);
      if (early == nullptr && control_cell) record_control_cell(call, r, c, t, res);
    }
  }
  surface_flux(g, r, c);
}

void unsatzonmodellklasse::surface_flux(const column_step_links& g, int r, int c) const {
  if (g.q_down != nullptr && (*g.q_down)[r] != nullptr) {
    const double surface = (*g.q_down)[r][c][0];
    set(g.q_grid, r, c, surface);
    set(g.q_ext, r, c, surface);
  }
}

void unsatzonmodellklasse::settle_in_row_order(column_call& call, cell_loop& cells) {
  column_step_links& g = call.g;
  cell_failures& failures = cells.failures();
  auto before = [](auto* a, auto* b) { return a->r != b->r ? a->r < b->r : a->c < b->c; };
  std::sort(g.river_cells.begin(), g.river_cells.end(), before);
  std::sort(g.held.begin(), g.held.end(), before);
  auto log_context = [&](int r, int c) {
    return iteration_log_context{r, c, call.hour, call.day, call.month, rank == 0, diag,
                                 g.dump.files};
  };
  // The held notices of the cells ahead of `key` in row order; false once a
  // cell earlier in row order has failed (nothing after it is acted on).
  size_t next_held = 0;
  auto act_held_before = [&](int64_t key) {
    for (; next_held < g.held.size(); ++next_held) {
      const held_notices& cell = *g.held[next_held];
      const int64_t cell_key = cell_failures::cell_key(cell.r, cell.c, ncols);
      if (cell_key >= key) return true;
      if (!failures.attempt(
              cell_key, [&] { act_on_notices(call, cell.notices, log_context(cell.r, cell.c)); }))
        return false;
    }
    return true;
  };
  std::optional<column_thread> slot;
  for (river_cell_ahead* each : g.river_cells) {
    river_cell_ahead& cell = *each;
    const int64_t key = cell_failures::cell_key(cell.r, cell.c, ncols);
    if (!act_held_before(key)) return;
    const bool done = failures.attempt(key, [&] {
      if (!cell.in_turn && result_holds(cell)) {
        for (const double change : cell.ledger.changes) cell.record->taken += change;
        act_on_notices(call, cell.notices, log_context(cell.r, cell.c));
        return;
      }
      size_t at = 0;
      for_each_cell_value(g, cell.r, cell.c, [&](double& v) { v = cell.start[at++]; });
      if (!slot) slot.emplace(layer_count, vegetation_layers, call.moved_tracers);
      run_column(call, cell.r, cell.c, *slot, nullptr, nullptr, cells.check());
    });
    if (!done) return;
  }
  act_held_before(cell_failures::NONE);
}

void unsatzonmodellklasse::soil_column_step(int64_t hour, int64_t day, int64_t month,
                                            int64_t year) {
  if (flow_control == 0) return;
  if (!step_links) link_column_step();
  column_step_links& g = *step_links;
  column_call call{
      g, {}, {}, {}, *modelobject::settings().soil_table, modelobject::settings().landuse_table};
  call.hour = hour;
  call.day = day;
  call.month = month;
  call.year = year;
  const int n = layer_count;
  const int veg = vegetation_layers;
  call.hru = g.master != nullptr;
  call.groundwater = groundwater_flag == 1;

  ColumnStepSettings& s = call.s;
  s.layers = n;
  s.method = params.method;
  s.min_step = params.dParameterMinStep;
  s.max_error = params.max_error;
  s.max_iterations = params.max_iterations;
  s.calls_per_step = std::max(substeps, 1);
  s.call_seconds = time_interval * 60 / s.calls_per_step;
  s.step_seconds = time_interval * 60;
  s.surface_interaction = params.surface_interaction;
  s.groundwater_model = call.groundwater;
  s.external_table = external_gw_table_applied;
  s.lake_switch = lake_switch;
  s.silting_storage = silting_up_storage_linked;
  s.vegetation_layers = veg;
  call.first_call = first_column_step;
  first_column_step = false;
  // The tracers of the call; a tracer without its store is not moved.
  for (int t = 1; t <= tracer_count && tracer_list != nullptr; ++t) {
    if (g.tracer_store[static_cast<size_t>(t)] == nullptr) break;
    const tracer_entry& e = tracer_list[t];
    call.solute_tracers.push_back(
        SoluteTracer{e.radioactive == 1, e.evaporating == 1, e.max_conc, get_decay_factor(t)});
    ++call.moved_tracers;
  }
  s.tracer_count = call.moved_tracers;
  s.tracers = call.solute_tracers.data();
  HeatSettings& heat = call.heat;
  heat.method = params.heat_method;
  heat.lambda_water = params.dTModLamWat;
  heat.lambda_ice = params.dTModLamIce;
  heat.c_water = params.dTModCWater;
  heat.c_ice20 = params.dTModCIce20;
  heat.c_ice0 = params.dTModCIce0;
  heat.latent = params.dTModLatHeat;
  heat.rho_water = params.dTModRhoWater;
  heat.frozen_share = params.dTModSEForStat;
  heat.shortest = params.dTModShortestStep;
  heat.longest = params.dTModLongestStep;
  heat.nf_freezing = params.dTModNFactorFreezing;
  heat.nf_thawing = params.dTModNFactorThawing;
  s.heat = g.temperature != nullptr && g.air != nullptr && g.lower != nullptr;
  s.heat_settings = &heat;
  g.dump.dumpmode = dumpmode;
  g.dump.close_after_dump = close_after_dump;
  g.dump.repair_after_dump = repair_after_dump;
  g.dump.max_files = max_dump_files;
  g.dump.diag = diag;
  g.dump.files = &files();
  s.dump = &g.dump;

  // With more than one thread a river cell runs ahead of its turn on a
  // ledger; the row-order pass afterwards gives every take as a
  // cell-after-cell run does, whatever the thread count.
  const bool ahead = omp_get_max_threads() > 1;
  if (ahead && g.river_pools.size() < static_cast<size_t>(omp_get_max_threads()))
    g.river_pools.resize(static_cast<size_t>(omp_get_max_threads()));
  for (river_cell_pool& pool : g.river_pools) pool.used = 0;
  // Every cell's notices wait for the row-order pass after the threads.
  if (g.notice_pools.size() < static_cast<size_t>(omp_get_max_threads()))
    g.notice_pools.resize(static_cast<size_t>(omp_get_max_threads()));
  for (notice_pool& pool : g.notice_pools) pool.used = 0;
  // The own cells that follow no hydrologic response unit, the module
  // computing cells of a divided grid only; every column of the strips
  // gets its surface flux, computed or not.
  cell_loop cells = soil_cell_loop(row_shares::one_at_a_time);
  cells.followers_of(g.master)
      .threaded(true)
      .checking("soil column")
      .naming("the soil column of the cell");
  struct column_slot {
    column_thread t;
    river_cell_pool* ahead;
    notice_pool* held;
  };
  if (strips != nullptr)
    cells.each(
        per_thread{[&] {
          const size_t thread = static_cast<size_t>(omp_get_thread_num());
          return column_slot{column_thread(n, veg, call.moved_tracers),
                             ahead ? &g.river_pools[thread] : nullptr, &g.notice_pools[thread]};
        }},
        [&](int r, int c, column_slot& slot, const finite_check& finite) {
          run_column(call, r, c, slot.t, slot.ahead, slot.held, finite);
        },
        [&](int r, int c) { surface_flux(g, r, c); });
  g.river_cells.clear();
  for (river_cell_pool& pool : g.river_pools)
    for (size_t i = 0; i < pool.used; ++i) g.river_cells.push_back(&pool.cells[i]);
  g.held.clear();
  for (notice_pool& pool : g.notice_pools)
    for (size_t i = 0; i < pool.used; ++i) g.held.push_back(&pool.cells[i]);
  if (!g.river_cells.empty() || !g.held.empty()) settle_in_row_order(call, cells);
  // Whatever a column throws, the entry says which cell it was.
  cells.agree();
}

// A cell computation of a module that gives a value that is not a finite
// number (here from an input of NaN or infinity, as a broken module upstream
// would hand it) stops the run with code 58 on every process, before the
// value reaches a grid, a statistic or a state file; the entry names the
// module, the quantity and the cell first in row order: the same cell on any
// number of processes and threads, written by process 0 whichever process
// holds it, and every process throws the code at once. A grid of six rows divided as the
// settings object divides it: the northern rows lie on the highest rank, so
// the two bad cells of a case lie on different processes where there are
// two or more. (The soil column's own cases: tests/soilwater.)
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/water_inputs.h"
#include "meteo/meteoint.h"
#include "settings/derived_setup_fixture.h"
#include "snow/snowmod.h"
#include "support/thrown_code.h"
#include "tables/landuse.h"
#include "vertical/etpetr.h"
#include "vertical/interzep.h"

namespace mpi_cell_loop_failures {

namespace {

constexpr int ROWS = 6;
constexpr int COLS = 4;
constexpr int NON_FINITE_CODE = 58;

struct bad_input {
  int row;
  int col;
  double value;
};

struct run_outcome {
  int code;
  std::string console;  // of this process
};

const char* const STATIONS =
    "stations\nYY MM DD HH 400 520 610 700\nYY MM DD HH 50 250 450 150\n"
    "YY MM DD HH 50 150 650 450\nYY MM DD HH a b c d\n2001 1 1 0 1 2 3 4\n";

std::string ones() {
  std::string rows;
  for (int r = 1; r <= ROWS; ++r) {
    for (int c = 1; c <= COLS; ++c) rows += "1 ";
    rows += "\n";
  }
  return text_grid_of(rows, COLS, ROWS);
}

// Input grids of every row on every process, each cell its own value.
struct input_grids {
  memory_handling memory;
  std::deque<grid_matrix> grids;

  // varied false: base in every cell (class codes).
  grid_matrix& add(grid_store& store, const std::string& name, double base, bool varied = true) {
    grid_matrix& g = grids.emplace_back(memory.matrix(0, ROWS + 1, 0, COLS, ROWS));
    for (int r = 0; r <= ROWS + 1; ++r)
      for (int c = 0; c <= COLS; ++c) g[r][c] = varied ? base * (1 + 0.01 * (r * COLS + c)) : base;
    const int i = store.first_free(1);
    store[i].grid = &g;
    store[i].grid_name = name;
    store[i].file_name = name + ".asc";
    return g;
  }
};

// One module: its section, its inputs (the one the bad values go into
// first) and one step. Every process reports its entries to a console of its
// own (the settings' stream echoes only on process 0).
struct module_case {
  const char* label;
  const char* module;  // the module's name in the entries
  const char* source;  // what the entry says gives the value
  std::string (*section)();
  void (*add_inputs)(input_grids& g, grid_store& store);
  const char* bad_grid;
  int (*step)(DiagStream* diag, grid_store& store, statistics_registry& registry,
              const settings_context& ctx);
};

std::string interception_section() {
  return "[interception_model]\n1 flow\n60 interval\n2 method for\ntf.asc\n0\ntf.stat 0\n"
         "ie.asc\n0\nie.stat 0\nis.asc\n0\nis.stat 0\n0.3 default layer\n0 readgrid\n";
}

void interception_inputs(input_grids& g, grid_store& store) {
  g.add(store, "precipitation", 2);
  g.add(store, "landuse1", 1, false);
  g.add(store, "leaf_area_index1", 2);
  g.add(store, "vegetation_coverage_degree1", 0.5);
  g.add(store, "GlacierizedCells", 0);
  for (int l = 0; l <= 1; ++l) {
    g.add(store, "pot_transpiration" + std::to_string(l), 0.2);
    g.add(store, "potential_InterceptionEvap" + std::to_string(l), 0.1);
    g.add(store, "real_transpiration" + std::to_string(l), 0);
  }
}

int interception_step(DiagStream* diag, grid_store& store, statistics_registry& registry,
                      const settings_context& ctx) {
  std::vector<landuse_entry> table(2);
  table[1].IntercepCap = 0.2;
  settings_context with_table = ctx;
  with_table.landuse_table = &table;
  int status = -1;
  auto module = std::make_unique<interzeptionsmodellklasse>(
      status, diag, &registry, 200, "interception_model", &store, with_table);
  if (status != 0) return status;
  module->set_water_input(
      water_input_names(water_consumer::interception, false, module->section_method()));
  const int code = thrown_code([&] { module->time_step(12, 1, 6, 2001); });
  module->release();
  return code;
}

std::string evapotranspiration_section() {
  return "[evapotranspiration]\n1 flow control\n60 time interval\n1 Methode fuer\n"
         "1 1 1 1 1 1 1 1 1 1 1 1\n"
         "0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29\n0.6 fk\npot.asc grid\n"
         "0 write\npot.txt 0 stat\netr.asc grid\n0 write\netr.txt 0 stat\nevap.asc grid\n"
         "0 write\nevap.txt 0 stat\nevr.asc grid\n0 write\nevr.txt 0 stat\nsnev.asc grid\n"
         "0 write\nsnev.txt 0 stat\neip.asc grid\n0 write\neip.txt 0 stat\nrgex.txt 0 stat\n"
         "0.25 0.5 0.25 0 a0..a3\n0.072 -0.808 1.749 -0.239 CS\n0.75 0.05 tau\n1000 H\n"
         "0 0 0 0 0 0 0 0 0 0 0 0 amplitudes\n0.5 0 fractions\n\n[snow_model]\n0\n1440\n";
}

void evapotranspiration_inputs(input_grids& g, grid_store& store) {
  g.add(store, "temperature", 14);
  g.add(store, "temperature_night", 9);
  g.add(store, "landuse1", 1, false);
  g.add(store, "wind_speed", 1.5);
  g.add(store, "leaf_area_index1", 2);
  g.add(store, "root_depth1", 0.5);
  g.add(store, "vegetation_coverage_degree1", 0.6);
  g.add(store, "SurfaceCanopyResistance1", 50);
  g.add(store, "SurfaceIntercepResistance1", 30);
  g.add(store, "RoughnessLength1", 0.05);
  g.add(store, "SurfaceEvaporationResistance", 150);
  g.add(store, "albedo", 0.15);
  g.add(store, "global_radiation", 300);
  g.add(store, "air_humidity", 0.5);
}

int evapotranspiration_step(DiagStream* diag, grid_store& store, statistics_registry& registry,
                            const settings_context& ctx) {
  int status = -1;
  auto module = std::make_unique<verdunstungsmodellklasse>(status, diag, &registry, 200,
                                                           "evapotranspiration", &store, ctx);
  if (status != 0) return status;
  const int code =
      thrown_code([&] { module->compute_potential_evapotranspiration(12, 21, 6, 2001); });
  module->release();
  return code;
}

std::string snow_section() {
  std::string s =
      "[snow_model]\n1 flow control\n60 time interval\n1 method for\n1 transzone\n0 T0R\n0 T0\n"
      "0.1 CWH\n0.5 CRFR\n3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.4 ALBsnow_min\n"
      "0.9 ALBsnow_max\n";
  auto grid = [&](const char* n) { s += std::string(n) + ".asc name\n0 writegrid\n"; };
  auto stat = [&](const char* n) { s += std::string(n) + ".txt 0 statistics\n"; };
  for (const char* n : {"rain", "snow", "days", "age"}) {
    grid(n);
    stat(n);
  }
  stat("albedo");
  for (const char* n : {"outflow", "melt"}) {
    grid(n);
    stat(n);
  }
  grid("solid");
  grid("liquid");
  stat("total");
  grid("total");
  return s + "0 readgrid for storage grids\n[interception_model]\n0\n60\n";
}

void snow_inputs(input_grids& g, grid_store& store) {
  g.add(store, "precipitation", 3);
  g.add(store, "temperature", 2);
  g.add(store, "temperature_night", -1);
  for (const char* n :
       {"zonegrid_soilmodel", "albedo", "landuse1", "wind_speed", "vapor_pressure",
        "slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4", "slope_angle",
        "deposition_index", "cloudiness", "air_humidity", "AspectCorrectedGlobalRadiation"})
    g.add(store, n, std::string(n) == "zonegrid_soilmodel" ? 1 : 0.2, false);
}

int snow_step(DiagStream* diag, grid_store& store, statistics_registry& registry,
              const settings_context& ctx) {
  int status = -1;
  auto module =
      std::make_unique<schneemodellklasse>(status, diag, &registry, 200, "snow_model", &store, ctx);
  if (status != 0) return status;
  module->set_water_input(water_input_names(water_consumer::snow, false, 0));
  const int code = thrown_code([&] { module->time_step(12, 1, 2, 2001); });
  module->release();
  return code;
}

// Four stations; the scaling grid multiplies the interpolated value after
// the limits.
std::string interpolation_section() {
  return "[temperature]\n1 method\n$dir//st.txt\nregr.txt name of the regression file\n"
         "result.asc name of the result grid in\n0 grid write code\n1 scaling\n"
         "t.sta 0 name of the statistic result file in\n9999 nodata value in\n2 idw-weight\n"
         "0.5 fraction\n5000 maximum distance\n0 slope\n1 anisotropy b/a\n-100 l\n-90 u\n"
         "100 l\n90 u\n0 SzenUse\n";
}

void interpolation_inputs(input_grids& g, grid_store& store) {
  g.add(store, "ScalingGrid_temperature", 1);
}

int interpolation_step(DiagStream* diag, grid_store& store, statistics_registry& registry,
                       const settings_context& ctx) {
  int free_index = 1;
  while (store[free_index].grid_name) ++free_index;
  int status = -1;
  auto input = std::make_unique<meteointerpol>(status, diag, &registry, 200, "temperature", &store,
                                               ctx, free_index);
  if (status != 0) return status;
  const int code = thrown_code([&] { input->interpolate(0, 1, 1, 2001); });
  input->release();
  return code;
}

const module_case MODULES[] = {
    {"interpolation", "temperature", "interpolation", interpolation_section, interpolation_inputs,
     "ScalingGrid_temperature", interpolation_step},
    {"interception", "interception_model", "interception", interception_section,
     interception_inputs, "precipitation", interception_step},
    {"evapotranspiration", "evapotranspiration", "potential evapotranspiration",
     evapotranspiration_section, evapotranspiration_inputs, "temperature", evapotranspiration_step},
    {"snow", "snow_model", "snow cover", snow_section, snow_inputs, "precipitation", snow_step},
};

run_outcome run_with_bad_inputs(const module_case& m, const std::vector<bad_input>& bad) {
  control_parts parts;
  parts.transition = "1000\n" + m.section();
  settings_setup run(parts, {{"zones.asc", ones()}, {"dem.asc", ones()}, {"st.txt", STATIONS}});
  EXPECT_EQ(run.code, 0) << run.cap.console();
  if (run.code != 0) return {run.code, run.cap.console()};
  const settings_context ctx = run.settings->export_settings();
  input_grids inputs;
  m.add_inputs(inputs, run.store);
  grid_matrix& target = *run.store[run.settings->find_grid(m.bad_grid, 1)].grid;
  for (const bad_input& b : bad) target[b.row][b.col] = b.value;
  captured_diag own;
  const int code = m.step(own.diag.get(), run.store, run.registry, ctx);
  MPI_Barrier(MPI_COMM_WORLD);
  return {code, own.console()};
}

std::string cell_text(const module_case& m, int row, int col) {
  return std::string("in modul ") + m.module + ": the error above arose in the cell at row " +
         std::to_string(row) + ", column " + std::to_string(col) + "\n";
}

TEST(CellLoopFailures, FirstNonFiniteCellInRowOrderStopsEveryProcess) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct row {
    const char* name;
    std::vector<bad_input> bad;
    int first_row, first_col;  // the cell first in row order
  } rows[] = {
      {"NaN in row 2, infinity in row 5", {{5, 1, INF}, {2, 3, NaN}}, 2, 3},
      {"two cells of row 5", {{5, 4, NaN}, {5, 2, NaN}}, 5, 2},
  };
  const int threads = omp_get_max_threads();
  for (const module_case& m : MODULES) {
    for (const row& r : rows) {
      for (const int team : {1, 4}) {
        SCOPED_TRACE(std::string(m.label) + ", " + r.name + ", threads " + std::to_string(team));
        omp_set_num_threads(team);
        const run_outcome out = run_with_bad_inputs(m, r.bad);
        omp_set_num_threads(threads);
        EXPECT_EQ(out.code, NON_FINITE_CODE) << out.console;
        // The entry stands on process 0, which alone writes the diagnostics
        // file, whichever process holds the cell, and only there.
        const bool named =
            out.console.find(std::string("in modul ") + m.module + ":\nthe " + m.source +
                             " gives ") != std::string::npos &&
            out.console.find(cell_text(m, r.first_row, r.first_col)) != std::string::npos;
        EXPECT_EQ(named, world_rank() == 0) << out.console;
        int processes_naming = named ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &processes_naming, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        EXPECT_EQ(processes_naming, 1);
        for (const bad_input& b : r.bad) {
          if (b.row == r.first_row && b.col == r.first_col) continue;
          EXPECT_EQ(out.console.find(cell_text(m, b.row, b.col)), std::string::npos) << out.console;
        }
      }
    }
  }
}

}  // namespace

}  // namespace mpi_cell_loop_failures

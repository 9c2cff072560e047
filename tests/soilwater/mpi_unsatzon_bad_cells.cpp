// A soil column whose call gives a value that is not a finite number (here
// from a water input of NaN or infinity, as a broken module upstream would
// hand it) stops the run with code 58 on every process, and the entry names
// the module and the cell first in row order: the same cell whether the grid
// lies with one process or is divided into bands over all of them, and
// whether one thread or four compute the band. So does a cell that follows
// a hydrologic response unit not in the unit list (code 17), which the copy
// of the units' values finds. Six rows of two cells; with a division the
// northern rows lie on the highest rank, so the bad cells of a case lie on
// different processes where there are two or more.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "modelbase/diagstream.h"
#include "soilwater/module_fixture.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_wiring.h"
#include "support/diag_xml.h"
#include "support/thrown_code.h"

namespace mpi_unsatzon_bad_cells {

namespace {

constexpr int ROWS = 6;
constexpr int NON_FINITE_CODE = 58;
constexpr int UNKNOWN_UNIT_CODE = 17;

struct bad_input {
  int row;
  int col;
  double value;  // [mm per step] water input of the cell, or the unit it follows
};

// What the bad cells get in step 2.
enum class fault {
  water_input,     // the value as the cell's water input
  unit_follower,  // the cell follows the unit numbered value
};

struct run_outcome {
  int code;
  std::string console;  // of this process
  std::string xml;      // its diagnostics file
};

// Three steps of the module over a grid divided into `bands` (1: all on
// process 0), with the bad cells changed in step 2. One unit, whose master
// is cell (1, 1); until step 2 every cell is a master of its own.
run_outcome run_with_bad_inputs(int bands, const std::vector<bad_input>& bad,
                                fault what = fault::water_input) {
  const int rank = world_rank();
  auto owner = [bands](int row) { return bands - 1 - (row - 1) * bands / ROWS; };
  module_fixture f(ROWS);
  int first = 0, last = -1;
  for (int r = 1; r <= ROWS; ++r)
    if (owner(r) == rank) {
      if (first == 0) first = r;
      last = r;
    }
  f.settings.first_row = first;
  f.settings.last_row = last;
  grid_matrix dem = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  for (int r = 1; r <= ROWS; ++r)
    for (int c = 1; c <= 3; ++c) dem[r][c] = 1000 + 10 * r + c;
  f.publish(2, "dem", &dem);
  f.publish_regions();
  grid_matrix times = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  grid_matrix area = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  grid_matrix rain = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  for (int r = 1; r <= ROWS; ++r)
    for (int c = 1; c <= 3; ++c) {
      f.regions[r][c] = owner(r);
      f.soil_zone_grid[r][c] = c == 3 ? NODATA : 1;
      times[r][c] = 3600.0;
      area[r][c] = 1;
      rain[r][c] = 5;
    }
  int next = 4 + static_cast<int>(f.inputs.size());
  f.publish(next++, "zonegrid_soilmodel", &f.soil_zone_grid);
  f.publish(next++, "flow_times", &times);
  f.publish(next++, "RelCellArea", &area);
  std::vector<hru_entry> units(2);
  units[1].row = 1;
  units[1].col = 1;
  grid_matrix unit_of = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  grid_matrix masters = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  if (what == fault::unit_follower) {
    f.settings.hru_list = &units;
    for (int r = 1; r <= ROWS; ++r)
      for (int c = 1; c <= 3; ++c) unit_of[r][c] = 1;
    f.publish(next++, "HydrologicResponseUnits", &unit_of);
    f.publish(next++, "MasterHydrologicResponseUnits", &masters);
  }
  unsatzon_section_text s;
  s.codes = "1";
  s.value_rows = {"3", "5", "0.5", "4", "1", "0.1"};
  f.write_control(s.text());
  MPI_Barrier(MPI_COMM_WORLD);
  int status = -1;
  unsatzonmodellklasse unsat(status, f.diag(), nullptr, 0, "unsatzon_model", &f.store, f.settings,
                             1);
  EXPECT_EQ(status, 0) << f.console();
  unsat.init_tracers(status, 0, nullptr, nullptr, 0);
  EXPECT_EQ(status, 0) << f.console();
  f.publish(next++, "precipitation", &rain);
  wire_unsat_as_the_application(unsat);
  const int code = thrown_code([&] {
    for (int step = 1; step <= 3; ++step) {
      if (step == 2)
        for (const bad_input& b : bad) {
          if (what == fault::water_input) {
            rain[b.row][b.col] = b.value;
          } else {
            masters[b.row][b.col] = NODATA;
            unit_of[b.row][b.col] = b.value;
          }
        }
      const model_date date{2020, 6, 1, step};
      unsat.begin_step(date);
      unsat.run_substep(date, 1);
      unsat.end_step(date);
    }
  });
  MPI_Barrier(MPI_COMM_WORLD);
  return {code, f.console(), f.cd.xml()};
}

std::string cell_text(int row, int col) {
  return "in modul unsatzon_model: the error above arose in the soil column of the cell at row " +
         std::to_string(row) + ", column " + std::to_string(col) + "\n";
}

struct bad_case {
  const char* name;
  std::vector<bad_input> bad;
  int first_row, first_col;  // the cell first in row order
};

// Each case on one process under one thread and four, then divided over
// every process under four: the run ends with code on every process, and
// process 0 alone, which writes the diagnostics file, names the cell first
// in row order (first_named), whichever process holds it; no process names
// another bad cell (named).
template <class FirstNamed, class Named>
void expect_first_cell_named(const std::vector<bad_case>& cases, fault what, int code,
                             FirstNamed first_named, Named named) {
  const int threads = omp_get_max_threads();
  const std::pair<int, int> runs[] = {{1, 1}, {1, 4}, {world_size(), 4}};
  for (const bad_case& k : cases) {
    for (const auto& [bands, team] : runs) {
      SCOPED_TRACE(std::string(k.name) + ", bands " + std::to_string(bands) + ", threads " +
                   std::to_string(team));
      omp_set_num_threads(team);
      const run_outcome out = run_with_bad_inputs(bands, k.bad, what);
      omp_set_num_threads(threads);
      EXPECT_EQ(out.code, code) << out.console;
      const bool named_here = first_named(out, k.first_row, k.first_col);
      EXPECT_EQ(named_here, world_rank() == 0) << out.console << out.xml;
      int processes_naming = named_here ? 1 : 0;
      MPI_Allreduce(MPI_IN_PLACE, &processes_naming, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_EQ(processes_naming, 1);
      for (const bad_input& b : k.bad) {
        if (b.row == k.first_row && b.col == k.first_col) continue;
        EXPECT_FALSE(named(out, b.row, b.col)) << out.console << out.xml;
      }
    }
  }
}

TEST(UnsatzonBadCells, FirstNonFiniteCellInRowOrderStopsEveryProcess) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  const std::vector<bad_case> cases = {
      {"NaN in rows 2 and 5", {{5, 2, NaN}, {2, 1, NaN}}, 2, 1},
      {"infinity before NaN in one row", {{4, 2, NaN}, {4, 1, INF}}, 4, 1},
      {"in the last row only", {{6, 2, INF}}, 6, 2},
  };
  auto named = [](const run_outcome& out, int row, int col) {
    return out.console.find(cell_text(row, col)) != std::string::npos;
  };
  auto first_named = [&](const run_outcome& out, int row, int col) {
    return out.console.find("in modul unsatzon_model:\nthe soil column gives ") !=
               std::string::npos &&
           named(out, row, col);
  };
  expect_first_cell_named(cases, fault::water_input, NON_FINITE_CODE, first_named, named);
}

std::string unit_text(int row, int col) {
  return "in modul unsatzon_model: the cell [" + std::to_string(row) + "][" + std::to_string(col) +
         "] names a hydrologic response unit that is not in the unit list";
}

// The copy of the units' values finds the cells; its entry names the cell
// itself, at the fatal level (0).
TEST(UnsatzonBadCells, FirstCellOfAnUnknownUnitInRowOrderStopsEveryProcess) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<bad_case> cases = {  // the unit each bad cell follows
      {"rows 2 and 5", {{5, 2, 3}, {2, 1, 0}}, 2, 1},
      {"two cells of row 4", {{4, 2, 2}, {4, 1, NaN}}, 4, 1},
      {"in the last row only", {{6, 2, -1}}, 6, 2},
  };
  auto first_named = [](const run_outcome& out, int row, int col) {
    return out.xml.find(diag_line(0, escape_diag_text(unit_text(row, col)))) != std::string::npos;
  };
  auto named = [](const run_outcome& out, int row, int col) {
    return out.xml.find(escape_diag_text(unit_text(row, col))) != std::string::npos;
  };
  expect_first_cell_named(cases, fault::unit_follower, UNKNOWN_UNIT_CODE, first_named, named);
}

}  // namespace

}  // namespace mpi_unsatzon_bad_cells

// A restart state that no soil can hold, read on several processes: the grid
// of six rows of three cells (column 3 outside the zone grid) dealt out in
// bands, the water-content stack holding two values below 0. Every process
// stops with code 13, and the entry names the first of them in row order,
// whichever process owns it, the same as one process does.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "modelbase/grid_object_fixture.h"
#include "settings/tracer_entry.h"
#include "soilwater/module_fixture.h"
#include "soilwater/unsatzon.h"

namespace mpi_unsatzon_restart_check {

namespace {

constexpr int ROWS = 6;
constexpr int LAYERS = 10;

int owner(int row, int size) { return (row - 1) * size / ROWS; }

struct bad_theta {
  int row, col, layer;
  double value;
};

// Runs the set-up with readgrid 1 over a theta stack of 0.3 with the given
// values replaced; returns the status and process 0's console.
int set_up_with(const std::vector<bad_theta>& bad, std::string& console) {
  const int rank = world_rank();
  const int size = world_size();
  module_fixture f(ROWS);
  int first = 0, last = -1;
  for (int r = 1; r <= ROWS; ++r)
    if (owner(r, size) == rank) {
      if (first == 0) first = r;
      last = r;
    }
  f.settings.first_row = first;
  f.settings.last_row = last;
  grid_matrix dem = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  for (int r = 1; r <= ROWS; ++r)
    for (int c = 1; c <= 3; ++c) dem[r][c] = 1000;
  f.publish(2, "dem", &dem);
  f.publish_regions();
  for (int r = 1; r <= ROWS; ++r)
    for (int c = 1; c <= 3; ++c) {
      f.regions[r][c] = owner(r, size);
      f.soil_zone_grid[r][c] = c == 3 ? NODATA : 1;
    }
  f.publish(4 + static_cast<int>(f.inputs.size()), "zonegrid_soilmodel", &f.soil_zone_grid);
  grid_matrix helper = f.grids.matrix(1, ROWS, 0, 3, ROWS);
  for (int r = 1; r <= ROWS; ++r) {
    helper[r][1] = rank == 0 ? owner(r, size) : (owner(r, size) == rank ? 1 : 0);
    helper[r][2] = 3;
  }
  f.publish(5 + static_cast<int>(f.inputs.size()), "MPIHelper", &helper);

  // Every process writes the files into its own folder, as one process.
  captured_diag quiet;
  grid_store scratch;
  grid_object writer(*quiet.diag, scratch, 3, ROWS);
  writer.set_process(0, 1);
  unsatzon_section_text s;
  s.codes = "1";
  s.value_rows = {"2", "3", "0.5", "4", "1", "0.1"};
  s.readgrid = "1";
  s.grid_names.assign(24, "");
  auto stack_file = [&](size_t at, const char* file, double value, bool with_bad) {
    stack_matrix m = writer.matrix_3d(1, ROWS, 1, 3, LAYERS, ROWS);
    for (int r = 1; r <= ROWS; ++r)
      for (int c = 1; c <= 3; ++c)
        for (int l = 0; l <= LAYERS; ++l) m[r][c][l] = value;
    if (with_bad)
      for (const bad_theta& b : bad) m[b.row][b.col][b.layer] = b.value;
    writer.write_stack(f.cd.dir.file(file), m, LAYERS, true, false);
    s.grid_names[at] = f.cd.dir.file(file);
  };
  stack_file(3, "theta.stk", 0.3, true);
  stack_file(4, "hh.stk", 5, false);
  stack_file(5, "hgeo.stk", 5, false);
  grid_matrix zero = writer.matrix(1, ROWS, 1, 3, ROWS);
  writer.write_grid(f.cd.dir.file("zero.asc"), zero, true, false);
  s.grid_name = f.cd.dir.file("zero.asc");
  f.write_control(s.text());
  MPI_Barrier(MPI_COMM_WORLD);
  int status = -1;
  {
    unsatzonmodellklasse unsat(status, f.diag(), nullptr, 0, "unsatzon_model", &f.store,
                               f.settings, 1);
  }
  console = f.console();
  MPI_Barrier(MPI_COMM_WORLD);
  return status;
}

TEST(UnsatzonRestartCheckProcesses, FirstOffendingValueInRowOrderOnEveryProcessCount) {
  struct row {
    const char* what;
    std::vector<bad_theta> bad;
    const char* where;  // empty: accepted
  } rows[] = {
      // Row 4 lies in the band of process 1 of 3 and 2 of 4, row 6 in the
      // last band.
      {"two cells below 0", {{6, 1, 1, -0.7}, {4, 2, 3, -0.5}},
       " holds -0.5 at row 4, column 2, layer 3, but the water content must lie between 0 and "
       "theta_sat (0.43)"},
      {"above saturation in the last row", {{6, 2, 10, 0.9}},
       " holds 0.9 at row 6, column 2, layer 10, but the water content must lie between 0 and "
       "theta_sat (0.43)"},
      {"only outside the zone grid", {{5, 3, 2, -0.5}}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string console;
    const int status = set_up_with(r.bad, console);
    if (std::string(r.where).empty()) {
      EXPECT_EQ(status, 0) << console;
      continue;
    }
    EXPECT_EQ(status, 13) << console;
    if (world_rank() != 0) continue;
    EXPECT_NE(console.find("the restart state "), std::string::npos) << console;
    EXPECT_NE(console.find(std::string("theta.stk") + r.where), std::string::npos) << console;
  }
}

}  // namespace

}  // namespace mpi_unsatzon_restart_check

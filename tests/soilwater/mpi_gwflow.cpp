// The groundwater module on a divided grid (rows not divisible by the
// process count, two zones, holes in the zone grid, two layers with
// leakage, fixed heads and inflows, alpha below 1, a decaying tracer) gives
// on any number of processes and four threads exactly the heads, flows,
// balances, baseflow and concentrations of one undivided module on one
// thread, and the same control-point and statistics files.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "settings/derived_setup_fixture.h"
#include "settings/tracer_entry.h"
#include "soilwater/gwflow.h"
#include "support/gathered_grid.h"
#include "tables/soiltable.h"

namespace mpi_gwflow {

namespace {

constexpr int ROWS = 37;
constexpr int COLS = 97;

// Cells that are no-data in the zone grid: a 3 by 3 block over rows 10 to 12 and columns 20 to 22,
// and the first five cells of the last row. The comparison below skips the same cells.
bool hole(int r, int c) { return (r >= 10 && r <= 12 && c >= 20 && c <= 22) || (r == 37 && c <= 5); }

// Columns 1 to 48 get zone 1, columns 49 to 97 get zone 2, and holes are written as -9999.
// text_grid_of receives the rows with the column and row counts.
std::string zone_text() {
  std::string rows;
  for (int r = 1; r <= ROWS; ++r) {
    for (int c = 1; c <= COLS; ++c) rows += hole(r, c) ? "-9999 " : (c <= 48 ? "1 " : "2 ");
    rows += "\n";
  }
  return text_grid_of(rows, COLS, ROWS);
}

// As the grid file holds it.
double surface(int r, int c) { return std::stod(std::to_string(100 + 0.05 * c + 0.03 * r)); }

// Each surface value is written with std::to_string, which keeps six decimals, and surface() reads
// back that same text. So the elevation model read from dem.asc and the one the reference builds
// from surface() hold identical doubles.
std::string dem_text() {
  std::string rows;
  for (int r = 1; r <= ROWS; ++r) {
    for (int c = 1; c <= COLS; ++c) rows += std::to_string(surface(r, c)) + " ";
    rows += "\n";
  }
  return text_grid_of(rows, COLS, ROWS);
}

// Each add allocates a matrix over rows 0 to ROWS+1 and columns 0 to COLS, border included, and
// fills every cell from value(r, c). It then puts the grid in the store's first free slot under
// name, with file name name.asc. The unique_ptrs keep each matrix at one address while the vector
// grows, because the store keeps only a raw pointer to it.
struct inputs {
  memory_handling memory;
  std::vector<std::unique_ptr<grid_matrix>> grids;

  template <class Value>
  void add(grid_store& store, const std::string& name, Value value) {
    grids.push_back(std::make_unique<grid_matrix>(memory.matrix(0, ROWS + 1, 0, COLS, ROWS)));
    grid_matrix& g = *grids.back();
    for (int r = 0; r <= ROWS + 1; ++r)
      for (int c = 0; c <= COLS; ++c) g[r][c] = value(r, c);
    const int i = store.first_free(1);
    store[i].grid = &g;
    store[i].grid_name = name;
    store[i].file_name = name + ".asc";
  }

  // whole: the store of the undivided module, with its own zone grid,
  // elevation model and division grid (all cells process 0's).
  void add_all(grid_store& store, bool whole) {
    // Makes a cell function that ignores row and column and gives v everywhere.
    auto constant = [](double v) { return [v](int, int) { return v; }; };
    // The reference store gets its own zone grid: NODATA in rows 0 and ROWS+1, in column 0 and in
    // the holes, and otherwise the zones of zones.asc.
    if (whole) {
      add(store, "zonegrid", [](int r, int c) {
        return r < 1 || r > ROWS || c < 1 || hole(r, c) ? NODATA : (c <= 48 ? 1.0 : 2.0);
      });
      add(store, "[elevation_model]", [](int r, int c) { return surface(r, c); });
      add(store, "MPIRegions", constant(0));
    }
    add(store, "groundwater_recharge", constant(0));
    // The table lies between 1 and 1.2 m below the surface, in steps of 0.02 m. (r * 7 + c * 3) %
    // 11 runs from 0 to 10; for r = 1, c = 1 it gives 10, so -1.2.
    add(store, "groundwater_distance",
        [](int r, int c) { return -1 - 0.02 * ((r * 7 + c * 3) % 11); });
    add(store, "soil_types", constant(1));
    add(store, "baseflow", constant(0));
    add(store, "aquifer_thickness_1", constant(1));
    add(store, "gw_k_x_1", constant(1e-4));
    add(store, "gw_k_y_1", constant(2e-4));
    add(store, "gw_storage_coeff_1", constant(0.1));
    add(store, "gw_boundary_fix_h_1", constant(NODATA));
    add(store, "gw_boundary_fix_q_1", constant(NODATA));
    add(store, "aquifer_thickness_2", constant(15));
    // The factor c % 3 gives 1, 1.1 or 1.2; for example, column 2 gets 2.2e-4.
    add(store, "gw_k_x_2", [](int, int c) { return 2e-4 * (1 + 0.1 * (c % 3)); });
    // The factor r % 4 gives 1, 1.2, 1.4 or 1.6 by row, so rows in every band differ.
    add(store, "gw_k_y_2", [](int r, int) { return 1e-4 * (1 + 0.2 * (r % 4)); });
    add(store, "gw_storage_coeff_2", constant(0.01));
    // Column 1 of layer 2 is held at 95 m in every row, about 5 m below the surface there.
    add(store, "gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 95.0 : NODATA; });
    // The inflow cells lie on the diagonals where r + c is a multiple of 13, for example (1, 12)
    // and (2, 11), so they fall into every band.
    add(store, "gw_boundary_fix_q_2",
        [](int r, int c) { return (r + c) % 13 == 0 ? 2e-7 : NODATA; });
    add(store, "gw_kolmation_1", constant(1e-6));
    // One cell is fully glaciated and one is 0.4 glaciated; all other cells are 0.
    add(store, "GlacierizedCells", [](int r, int c) {
      return r == 5 && c == 60 ? 1.0 : (r == 6 && c == 61 ? 0.4 : 0.0);
    });
  }
};

// The prefix keeps the divided and the reference outputs apart in one directory. It goes only on
// the control point file and on the head files; the qx, qy and bal names are the same for both
// modules. The section sets alpha 0.7, two layers and the control point at row 20, column 30.
std::string section_text(const std::string& prefix) {
  std::string s =
      "[groundwater_flow]\n1 flow control parameter for\n60 time interval for\n1 method in\n"
      "80 maxiter in\n1e-7 maxerror_allowed in\n0.7 alpha in\n0 sor-parameter in\n"
      "0 grid read parameter in\n2 number of layers in\n"
      "20 30 control_row/column for control point fluxes in\n" +
      prefix + "cp.txt name of the control point file  \n";
  // Each layer gets four output entries, each followed by code 0.
  for (int k = 1; k <= 2; ++k)
    s += prefix + "h" + std::to_string(k) + ".asc name\n0 code\nqx.asc name\n0 code\nqy.asc name\n"
         "0 code\nbal.asc name\n0 code\n";
  return s;
}

// Entry 0 stays default-constructed and only entry 1 describes the tracer. path is the output
// prefix, so its statistics files land next to the other outputs of the same module.
std::vector<tracer_entry> tracer_of(const std::string& path) {
  std::vector<tracer_entry> list(2);
  tracer_entry& e = list[1];
  e.name = "tri";
  e.radioactive = 1;
  e.half_time = 5;
  e.gwini = 3;
  e.path = path;
  e.statext = "sta";
  e.gridext = "asc";
  e.statcode = 2001;
  return list;
}

TEST(GwflowMpi, DividedGridGivesTheUndividedResults) {
  control_parts parts;
  settings_setup run(parts, {{"zones.asc", zone_text()}, {"dem.asc", dem_text()}});
  ASSERT_EQ(run.code, 0) << run.cap.console();
  std::vector<soil_entry> soils(2);
  soils[1].total_depth = 1.5;
  settings_context ctx = run.settings->export_settings();
  ctx.soil_table = &soils;
  const std::string dir = run.dir->path() + "/";
  // Only rank 0 writes the control files. The barrier after this block makes every process wait
  // until they exist before any module reads its file.
  if (run.rank == 0) {
    settings_setup::write(dir + "gw_div.ctl", section_text("div_"));
    settings_setup::write(dir + "gw_ref.ctl", section_text("ref_"));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ctx.control_file = dir + "gw_div.ctl";
  ctx.output_directory = &dir;

  inputs divided_inputs;
  // false: no zone grid, elevation model or division grid are added here, so the divided module
  // uses the ones the setup provides.
  divided_inputs.add_all(run.store, false);
  std::vector<tracer_entry> div_tracers = tracer_of(dir + "div_");
  int status = -1;
  auto module = std::make_unique<gwflowclass>(status, run.cap.diag.get(), &run.registry, 200,
                                              "groundwater_flow", &run.store, ctx, 2,
                                              ctx.zone_table);
  ASSERT_EQ(status, 0) << run.cap.console();
  module->init_tracers(status, 1, div_tracers.data(), &run.registry, 200);
  ASSERT_EQ(status, 0) << run.cap.console();
  module->set_initialized(1);

  // Row 0 gets strip {0, -1}, and every row from 1 to ROWS gets {1, COLS}, the whole row.
  grid_store whole_store;
  inputs whole_inputs;
  std::vector<row_strip> whole_strips(ROWS + 1, row_strip{1, COLS});
  whole_strips[0] = row_strip{0, -1};
  // The reference starts from the divided context and overrides the row range, communicator, halo
  // functions, strips and control file.
  settings_context whole_ctx = ctx;
  whole_ctx.first_row = 1;
  whole_ctx.last_row = ROWS;
  // Process 0 computes the reference alone: its cell loops agree with no
  // other process.
  whole_ctx.comm = communicator(MPI_COMM_SELF);
  whole_ctx.halo_send = nullptr;
  whole_ctx.halo_receive = nullptr;
  whole_ctx.strips = &whole_strips;
  whole_ctx.control_file = dir + "gw_ref.ctl";
  std::vector<tracer_entry> ref_tracers = tracer_of(dir + "ref_");
  std::unique_ptr<gwflowclass> reference;
  // Other ranks keep reference null, so they skip its steps and compare against a null expected
  // grid.
  if (run.rank == 0) {
    whole_inputs.add_all(whole_store, true);
    reference = std::make_unique<gwflowclass>(status, run.cap.diag.get(), nullptr, 0,
                                              "groundwater_flow", &whole_store, whole_ctx, 2,
                                              whole_ctx.zone_table);
    ASSERT_EQ(status, 0) << run.cap.console();
    reference->init_tracers(status, 1, ref_tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << run.cap.console();
    reference->set_initialized(1);
  }
  for (int step = 0; step < 3; ++step) {
    const model_date date{2001, 1, 1, step};
    // The divided module runs on four threads and the reference on one, so equality also covers
    // the thread count.
    omp_set_num_threads(4);
    module->begin_step(date);
    for (int k = 1; k <= 2; ++k) module->run_substep(date, k);
    module->end_step(date);
    if (reference) {
      omp_set_num_threads(1);
      reference->begin_step(date);
      for (int k = 1; k <= 2; ++k) reference->run_substep(date, k);
      reference->end_step(date);
    }
    for (const char* name :
         {"gw_head_1", "gw_head_2", "gw_head_old_2", "gw_flow_x_1", "gw_flow_y_2", "gw_flow_x_2",
          "gw_balance1", "gw_balance2", "gw_leakage_1", "baseflow",
          "concstor_tracer_1_layer_1_groundwater_flow",
          "concstor_tracer_1_layer_2_groundwater_flow"}) {
      // Every rank calls gathered_differences with its own part of the module; only rank 0 has an
      // expected grid.
      const grid_matrix* expected =
          reference ? whole_store[reference->find_grid(name, 1)].grid : nullptr;
      const int differences = gathered_differences(
          *module, expected, name, ROWS, COLS,
          [&](int r, int c) { return hole(r, c) || (r == ROWS && c <= 5); });
      EXPECT_EQ(differences, 0) << name << " step " << step;
    }
  }
  omp_set_num_threads(2);
  // Outputs are flushed before the files are read. The barrier below lets rank 0 read them only
  // after every process has flushed.
  module->flush_outputs();
  module->free_tracer_statistics();
  module->release();
  if (reference) {
    reference->flush_outputs();
    reference->free_tracer_statistics();
    reference->release();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (run.rank == 0) {
    const std::string div_cp = read_file(dir + "div_cp.txt");
    // Equality of two empty or cut-short files would also pass, so the line count 1 + 3 * 2 is
    // checked first.
    EXPECT_EQ(std::count(div_cp.begin(), div_cp.end(), '\n'), 1 + 3 * 2);
    EXPECT_EQ(div_cp, read_file(dir + "ref_cp.txt"));
    for (int k = 1; k <= 2; ++k) {
      // For k = 1 the name is trigrou1.sta, read under the div_ and the ref_ prefixes.
      const std::string stat = "tri" + std::string("grou") + std::to_string(k) + ".sta";
      const std::string div_stat = read_file(dir + "div_" + stat);
      // An empty divided file would otherwise pass as equal to an empty reference file.
      EXPECT_FALSE(div_stat.empty());
      EXPECT_EQ(div_stat, read_file(dir + "ref_" + stat)) << stat;
    }
  }
  // Every rank destroys its module before the last barrier, so no process leaves the test while
  // another still uses it.
  module.reset();
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

}  // namespace mpi_gwflow

// The groundwater module on a grid whose rows the division splits between
// processes. Method 2 (direct row solve): a run of cells that crosses the
// boundary of two processes must be solved as one system, as on one
// process. Method 1 (red-black over-relaxation): the heads and the figures
// of its report (the oscillating cells' count, sum and largest change) must
// not depend on the division either. The gathered heads and flows of the
// divided module, on any number of processes and four threads, must equal
// bit for bit those of the same module undivided on one thread. The grids
// hold what ends a run (fixed heads inside rows, cells under a glacier,
// partly glaciated cells that have no face with flow, holes in the zone
// grid, and with flow control 3 a change of zone), so that runs end on both
// sides of a boundary as well as across it; the groundwater table changes
// from step to step, so that cells oscillate. The last case is a grid of
// two rows, in which four processes share one row among three of them.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "settings/derived_setup_fixture.h"
#include "soilwater/gwflow.h"
#include "support/gathered_grid.h"
#include "tables/soiltable.h"

namespace mpi_gwflow_split_rows {

namespace {

struct split_case {
  const char* what;
  int rows, cols;
  int flow_control;
  int method;
  double base;  // [m] surface level, rising by 0.05 m a column and 0.03 m a row
};

constexpr split_case CASES[] = {
    {"method 2, 37 x 97, flow control 1", 37, 97, 1, 2, 100},
    {"method 2, 37 x 97, flow control 3: no coupling across the zones", 37, 97, 3, 2, 100},
    {"method 2, 2 x 97: on four processes the first row has three owners", 2, 97, 1, 2, 100},
    // Heads near 0 m: the changes of oscillating cells are no multiples of
    // one unit, so their sum is rounded, differently in another order.
    {"method 1, 37 x 97, heads near sea level", 37, 97, 1, 1, 1},
    {"method 1, 2 x 97, heads near sea level", 2, 97, 1, 1, 1},
};

// The groundwater table of a step relative to the surface [m], so that the
// top layer's heads change from step to step.
double table_depth(int r, int c, int step) {
  return -1 - 0.02 * ((r * 7 + c * 3 + step * 5) % 11);
}

// Keeps the oscillation figures of every layer and sub-step: count, sum and
// largest change.
class probed_gwflow : public gwflowclass {
 public:
  using gwflowclass::gwflowclass;
  int64_t count_oscillations(const grid_matrix& h, const grid_matrix& h0,
                             const grid_matrix& hp) override {
    const int64_t n = gwflowclass::count_oscillations(h, h0, hp);
    figures.push_back({static_cast<double>(n), osc_sum, osc_max});
    return n;
  }
  std::vector<std::array<double, 3>> figures;
};

struct case_grids {
  split_case k;

  bool hole(int r, int c) const {
    return (r >= 10 && r <= 12 && c >= 20 && c <= 22) || (r == k.rows && c <= 5);
  }
  double zone(int c) const { return c <= 48 ? 1 : 2; }
  // As the grid file holds it.
  double surface(int r, int c) const {
    return std::stod(std::to_string(k.base + 0.05 * c + 0.03 * r));
  }

  std::string zone_text() const {
    std::string rows;
    for (int r = 1; r <= k.rows; ++r) {
      for (int c = 1; c <= k.cols; ++c) rows += hole(r, c) ? "-9999 " : (c <= 48 ? "1 " : "2 ");
      rows += "\n";
    }
    return text_grid_of(rows, k.cols, k.rows);
  }
  std::string dem_text() const {
    std::string rows;
    for (int r = 1; r <= k.rows; ++r) {
      for (int c = 1; c <= k.cols; ++c) rows += std::to_string(surface(r, c)) + " ";
      rows += "\n";
    }
    return text_grid_of(rows, k.cols, k.rows);
  }
};

// The module's input grids, every row on every process.
struct inputs {
  memory_handling memory;
  std::vector<std::unique_ptr<grid_matrix>> grids;
  int rows = 0, cols = 0;
  grid_matrix* distance = nullptr;  // "groundwater_distance"

  template <class Value>
  void add(grid_store& store, const std::string& name, Value value) {
    grids.push_back(std::make_unique<grid_matrix>(memory.matrix(0, rows + 1, 0, cols, rows)));
    grid_matrix& g = *grids.back();
    for (int r = 0; r <= rows + 1; ++r)
      for (int c = 0; c <= cols; ++c) g[r][c] = value(r, c);
    if (name == "groundwater_distance") distance = &g;
    const int i = store.first_free(1);
    store[i].grid = &g;
    store[i].grid_name = name;
    store[i].file_name = name + ".asc";
  }

  // whole: the store of the undivided module, with its own zone grid,
  // elevation model and division grid (all cells process 0's).
  void add_all(grid_store& store, const case_grids& g, bool whole) {
    rows = g.k.rows;
    cols = g.k.cols;
    auto constant = [](double v) { return [v](int, int) { return v; }; };
    if (whole) {
      add(store, "zonegrid", [&](int r, int c) {
        return r < 1 || r > rows || c < 1 || g.hole(r, c) ? NODATA : g.zone(c);
      });
      add(store, "[elevation_model]", [&](int r, int c) { return g.surface(r, c); });
      add(store, "MPIRegions", constant(0));
    }
    add(store, "groundwater_recharge", constant(0));
    add(store, "groundwater_distance", [](int r, int c) { return table_depth(r, c, 0); });
    add(store, "soil_types", constant(1));
    add(store, "baseflow", constant(0));
    add(store, "aquifer_thickness_1", constant(1));
    add(store, "gw_k_x_1", [](int, int c) { return 1e-4 * (1 + 0.3 * (c % 4)); });
    add(store, "gw_k_y_1", constant(2e-4));
    add(store, "gw_storage_coeff_1", constant(0.1));
    const double base = g.k.base;
    add(store, "gw_boundary_fix_h_1",
        [&](int r, int c) { return (r + 2 * c) % 41 == 0 ? base - 0.5 : NODATA; });
    add(store, "gw_boundary_fix_q_1",
        [](int r, int c) { return (r + c) % 17 == 0 ? 1e-7 : NODATA; });
    add(store, "aquifer_thickness_2", constant(15));
    add(store, "gw_k_x_2", [](int, int c) { return 2e-4 * (1 + 0.1 * (c % 3)); });
    add(store, "gw_k_y_2", [](int r, int) { return 1e-4 * (1 + 0.2 * (r % 4)); });
    add(store, "gw_storage_coeff_2", constant(0.01));
    add(store, "gw_boundary_fix_h_2", [&](int r, int c) {
      return c == 1 ? base - 5 : ((r * 5 + c) % 29 == 0 ? base - 3.5 : NODATA);
    });
    add(store, "gw_boundary_fix_q_2",
        [](int r, int c) { return (r + c) % 13 == 0 ? 2e-7 : NODATA; });
    add(store, "gw_kolmation_1", constant(1e-6));
    add(store, "GlacierizedCells", [](int r, int c) {
      return (r * 3 + c) % 37 == 0 ? 1.0 : ((r + c) % 53 == 0 ? 0.4 : 0.0);
    });
  }
};

std::string section_text(const split_case& k, const std::string& prefix) {
  std::string s = "[groundwater_flow]\n" + std::to_string(k.flow_control) +
                  " flow control parameter for\n60 time interval for\n" +
                  std::to_string(k.method) +
                  " method in\n80 maxiter in\n1e-7 maxerror_allowed in\n0.7 alpha in\n"
                  "0 sor-parameter in\n0 grid read parameter in\n2 number of layers in\n"
                  "1 30 control_row/column for control point fluxes in\n" +
                  prefix + "cp.txt name of the control point file  \n";
  for (int layer = 1; layer <= 2; ++layer)
    s += prefix + "h" + std::to_string(layer) +
         ".asc name\n0 code\nqx.asc name\n0 code\nqy.asc name\n0 code\nbal.asc name\n0 code\n";
  return s;
}

// The largest number of processes that share one row of the division, and
// the number of rows shared at all (process 0, which holds all rows).
std::pair<size_t, int> shared_rows(const grid_matrix& regions, int rows, int cols) {
  size_t most = 0;
  int shared = 0;
  for (int r = 1; r <= rows; ++r) {
    std::set<double> owners;
    for (int c = 1; c <= cols; ++c)
      if (regions[r][c] >= 0) owners.insert(regions[r][c]);
    most = std::max(most, owners.size());
    if (owners.size() > 1) ++shared;
  }
  return {most, shared};
}

void run_case(const split_case& k, int index) {
  const case_grids g{k};
  control_parts parts;
  settings_setup run(parts, {{"zones.asc", g.zone_text()}, {"dem.asc", g.dem_text()}});
  ASSERT_EQ(run.code, 0) << run.cap.console();
  int processes = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &processes);
  if (run.rank == 0 && processes > 1) {
    const auto [most, shared] = shared_rows(run.grid("MPIRegions"), k.rows, k.cols);
    // Otherwise the case would not test a split row.
    EXPECT_GT(shared, 0);
    if (k.rows == 2 && processes == 4) {
      EXPECT_EQ(most, 3u);
    }
  }
  std::vector<soil_entry> soils(2);
  soils[1].total_depth = 1.5;
  settings_context ctx = run.settings->export_settings();
  ctx.soil_table = &soils;
  const std::string dir = run.dir->path() + "/";
  const std::string div = "div" + std::to_string(index) + "_";
  const std::string ref = "ref" + std::to_string(index) + "_";
  if (run.rank == 0) {
    settings_setup::write(dir + "gw_div.ctl", section_text(k, div));
    settings_setup::write(dir + "gw_ref.ctl", section_text(k, ref));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ctx.control_file = dir + "gw_div.ctl";
  ctx.output_directory = &dir;

  inputs divided_inputs;
  divided_inputs.add_all(run.store, g, false);
  int status = -1;
  auto module = std::make_unique<probed_gwflow>(status, run.cap.diag.get(), &run.registry, 200,
                                              "groundwater_flow", &run.store, ctx, 2,
                                              ctx.zone_table);
  ASSERT_EQ(status, 0) << run.cap.console();
  module->set_initialized(1);

  grid_store whole_store;
  inputs whole_inputs;
  std::vector<row_strip> whole_strips(static_cast<size_t>(k.rows) + 1, row_strip{1, k.cols});
  whole_strips[0] = row_strip{0, -1};
  settings_context whole_ctx = ctx;
  whole_ctx.first_row = 1;
  whole_ctx.last_row = k.rows;
  // Process 0 computes the reference alone: its cell loops agree with no
  // other process.
  whole_ctx.comm = communicator(MPI_COMM_SELF);
  whole_ctx.halo_send = nullptr;
  whole_ctx.halo_receive = nullptr;
  whole_ctx.strips = &whole_strips;
  whole_ctx.control_file = dir + "gw_ref.ctl";
  std::unique_ptr<probed_gwflow> reference;
  if (run.rank == 0) {
    whole_inputs.add_all(whole_store, g, true);
    reference = std::make_unique<probed_gwflow>(status, run.cap.diag.get(), nullptr, 0,
                                              "groundwater_flow", &whole_store, whole_ctx, 2,
                                              whole_ctx.zone_table);
    // Not ASSERT: the other processes would wait for this one.
    EXPECT_EQ(status, 0) << run.cap.console();
    if (status == 0)
      reference->set_initialized(1);
    else
      reference.reset();
  }
  for (int step = 0; step < 3; ++step) {
    const model_date date{2001, 1, 1, step};
    for (inputs* in : {&divided_inputs, &whole_inputs})
      if (in->distance != nullptr)
        for (int r = 0; r <= k.rows + 1; ++r)
          for (int c = 0; c <= k.cols; ++c) (*in->distance)[r][c] = table_depth(r, c, step);
    omp_set_num_threads(4);
    module->begin_step(date);
    for (int sub = 1; sub <= 2; ++sub) module->run_substep(date, sub);
    module->end_step(date);
    if (reference) {
      omp_set_num_threads(1);
      reference->begin_step(date);
      for (int sub = 1; sub <= 2; ++sub) reference->run_substep(date, sub);
      reference->end_step(date);
    }
    for (const char* name :
         {"gw_head_1", "gw_head_2", "gw_flow_x_1", "gw_flow_x_2", "gw_flow_y_2", "baseflow"}) {
      const grid_matrix* expected =
          reference ? whole_store[reference->find_grid(name, 1)].grid : nullptr;
      const int differences = gathered_differences(*module, expected, name, k.rows, k.cols,
                                                   [&](int r, int c) { return g.hole(r, c); });
      EXPECT_EQ(differences, 0) << name << " step " << step;
    }
  }
  if (reference) {
    EXPECT_EQ(module->figures.size(), reference->figures.size());
    double oscillating = 0;
    for (size_t i = 0; i < std::min(module->figures.size(), reference->figures.size()); ++i) {
      oscillating += reference->figures[i][0];
      for (size_t f = 0; f < 3; ++f)
        EXPECT_EQ(module->figures[i][f], reference->figures[i][f])
            << "layer and sub-step " << i << ", figure " << f;
    }
    // Otherwise the sums would not be tested.
    EXPECT_GT(oscillating, 0);
  }
  omp_set_num_threads(2);
  module->flush_outputs();
  module->release();
  if (reference) {
    reference->flush_outputs();
    reference->release();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (run.rank == 0) {
    const std::string cp = read_file(dir + div + "cp.txt");
    EXPECT_EQ(std::count(cp.begin(), cp.end(), '\n'), 1 + 3 * 2);
    EXPECT_EQ(cp, read_file(dir + ref + "cp.txt"));
  }
  module.reset();
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(GwflowSplitRowsMpi, DividedRowsGiveTheUndividedHeadsAndReports) {
  int index = 0;
  for (const split_case& k : CASES) {
    SCOPED_TRACE(k.what);
    run_case(k, index++);
  }
}

}  // namespace

}  // namespace mpi_gwflow_split_rows

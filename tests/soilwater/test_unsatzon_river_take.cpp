// River takes of the soil-column step when the river's flow limits them: the
// basin fixture's twelve zone cells in six rows all take from the record of
// subbasin 1, whose flow covers only part of what they want. A
// cell-after-cell run gives the water in row order; any number of threads
// must give the same bits (state, grids, the record's taken value), and the
// takes of a step together never exceed the flow.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstddef>
#include <string>
#include <vector>

#include "soilwater/unsatzon_basin_fixture.h"

namespace test_unsatzon_river_take {

namespace {

struct river_run {
  std::vector<double> taken;   // [m3 s-1] the record's taken value after each step
  std::vector<double> runoff;  // the fixture's per-step runoff values of subbasin 1
  std::vector<double> state;   // the module's grids and stacks after the last step
  std::vector<double> infiltration;  // "river_infiltration" of the zone cells after the last step
};

// Steps with the given river flow [m3 s-1] at a speed that holds the water
// 0.5 m deep in the 4 m wide river, the record reset every step as the
// routing does.
// control_cell: "row column" of the control cell ("0 0": none).
river_run run_steps(int threads, double flow, int steps, const std::string& control_cell) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  unsatzon_basin run("", control_cell, "0", true);
  river_run out;
  riverflow_table* table = run.unsat->get_riverflow_table();
  EXPECT_NE(table, nullptr);
  if (table == nullptr) return out;
  for (int t = 1; t <= steps; ++t) {
    riverflow_record& rec = (*table)[1];
    rec.flowm3s = flow;
    rec.speed = flow / (0.5 * 4);
    rec.taken = 0;
    run.step(t, out.runoff);
    out.taken.push_back(rec.taken);
  }
  out.state = run.soil_state();
  const grid_matrix& infiltration = *run.f.store[run.entry("river_infiltration")].grid;
  for (int r = 1; r <= unsatzon_basin::ROWS; ++r)
    for (int c = 1; c <= 2; ++c) out.infiltration.push_back(infiltration[r][c]);
  omp_set_num_threads(before);
  return out;
}

// Per flow, whether the takes of a step fill the river: a flow far below
// what the cells want, one that the first cells fill (once with a river
// cell as the control cell, which appends its rows in its turn), and one
// that covers every cell's take.
struct flow_case {
  double flow;  // [m3 s-1]
  bool limited;
  const char* control_cell;
};

TEST(UnsatzonRiverTake, TakesFollowRowOrderOnAnyThreadCountAndStayWithinTheFlow) {
  constexpr int STEPS = 4;
  for (const flow_case& k : {flow_case{0.004, true, "0 0"}, flow_case{0.02, true, "0 0"},
                             flow_case{0.02, true, "3 1"}, flow_case{5, false, "0 0"}}) {
    SCOPED_TRACE("flow " + std::to_string(k.flow) + ", control cell " + k.control_cell);
    const river_run one = run_steps(1, k.flow, STEPS, k.control_cell);
    ASSERT_EQ(one.taken.size(), static_cast<size_t>(STEPS));
    for (const double taken : one.taken) {
      EXPECT_LE(taken, k.flow);
      EXPECT_EQ(taken > 0.999 * k.flow, k.limited) << taken;
    }
    // Takes in several rows.
    EXPECT_GT(one.infiltration[2], 0);
    EXPECT_GT(one.infiltration.back(), 0);
    for (const int threads : {2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const river_run many = run_steps(threads, k.flow, STEPS, k.control_cell);
      EXPECT_EQ(many.taken, one.taken);
      EXPECT_EQ(many.runoff, one.runoff);
      EXPECT_EQ(many.infiltration, one.infiltration);
      EXPECT_EQ(many.state, one.state);
    }
  }
}

}  // namespace

}  // namespace test_unsatzon_river_take

// The module table: one row per module slot, every walk a strict order, the
// orders the set-up, time loop and release must keep, and a real run on the
// example basin in which every row's object is built and then deleted.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/modapuzr.h"
#include "app/module_table.h"
#include "submodel/teilmod.h"
#include "support/test_support.h"

namespace test_module_table {

namespace {

namespace fs = std::filesystem;
using S = module_slot;

struct column {
  const char* name;
  int module_row::*position;
  std::vector<S> order;  // the slots in their walking order
};

// The orders that other parts depend on: the collective constructors
// (set-up), the storage-content file (storage writer), the output files
// (flushes), and the SIGFPE handler, which must reach every module that
// reports floating-point errors.
const std::vector<column>& columns() {
  static const std::vector<column> all = {
      {"set_up", &module_row::set_up,
       {S::tracer_settings, S::superposition, S::precipitation_correction,
        S::radiation_correction, S::evapotranspiration, S::snow, S::interception, S::silting_up,
        S::unsat, S::surface_routing, S::irrigation, S::groundwater, S::routing,
        S::special_output}},
      {"substep", &module_row::substep,
       {S::unsat, S::surface_routing, S::evapotranspiration, S::groundwater, S::special_output}},
      {"fpe_flag", &module_row::fpe_flag,
       {S::radiation_correction, S::evapotranspiration, S::snow, S::interception, S::unsat,
        S::irrigation, S::groundwater, S::routing}},
      {"end_date", &module_row::end_date,
       {S::radiation_correction, S::superposition, S::evapotranspiration, S::snow,
        S::interception, S::silting_up, S::irrigation, S::unsat, S::surface_routing,
        S::groundwater, S::routing, S::settings, S::special_output}},
      {"interrupt_flush", &module_row::interrupt_flush,
       {S::radiation_correction, S::superposition, S::evapotranspiration, S::snow,
        S::interception, S::silting_up, S::irrigation, S::unsat, S::surface_routing,
        S::groundwater, S::routing, S::settings, S::special_output}},
      {"final_flush", &module_row::final_flush,
       {S::superposition, S::evapotranspiration, S::snow, S::interception, S::irrigation,
        S::silting_up, S::unsat, S::surface_routing, S::groundwater, S::routing,
        S::special_output, S::settings}},
      {"tracer_statistics", &module_row::tracer_statistics,
       {S::snow, S::interception, S::silting_up, S::irrigation, S::groundwater,
        S::superposition}},
      {"storage_writer", &module_row::storage_writer,
       {S::routing, S::unsat, S::silting_up, S::surface_routing}},
      {"release", &module_row::release,
       {S::interception, S::irrigation, S::snow, S::evapotranspiration, S::radiation_correction,
        S::superposition, S::precipitation_correction, S::groundwater, S::tracer_settings,
        S::special_output, S::settings}},
      {"deletion", &module_row::deletion,
       {S::tracer_settings, S::routing, S::groundwater, S::irrigation, S::silting_up,
        S::surface_routing, S::unsat, S::interception, S::snow, S::evapotranspiration,
        S::radiation_correction, S::superposition, S::precipitation_correction,
        S::special_output, S::settings}},
  };
  return all;
}

std::vector<S> slots_of(const std::vector<const module_row*>& rows) {
  std::vector<S> slots;
  for (const module_row* r : rows) slots.push_back(r->slot);
  return slots;
}

TEST(ModuleTable, EverySlotHasExactlyOneCompleteRow) {
  const module_table_rows& table = ModellApplication::module_table();
  std::set<std::string> names;
  for (std::size_t i = 0; i < MODULE_SLOT_COUNT; ++i) {
    const module_row& r = table[i];
    SCOPED_TRACE("row " + std::to_string(i));
    // A slot added to the enumeration without a row leaves a zeroed row.
    EXPECT_EQ(static_cast<std::size_t>(r.slot), i);
    ASSERT_NE(r.name, nullptr);
    ASSERT_NE(r.section, nullptr);
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    EXPECT_NE(r.object, nullptr);
    EXPECT_NE(r.module, nullptr);
    EXPECT_NE(r.remove, nullptr);
    // Every object is built (the settings object before the meteorological
    // inputs, outside the walk), ended exactly once and deleted.
    EXPECT_EQ(r.build != nullptr, r.set_up > 0) << r.name;
    EXPECT_EQ(r.set_up == 0, r.slot == S::settings) << r.name;
    EXPECT_NE(r.release > 0, r.storage_writer > 0) << r.name << " released twice or never";
    EXPECT_GT(r.deletion, 0) << r.name;
    // A row that takes part in a flush or a step says how.
    EXPECT_EQ(r.flush != nullptr, r.interrupt_flush > 0 || r.final_flush > 0) << r.name;
    EXPECT_EQ(r.step_part != nullptr, r.step > 0) << r.name;
    if (r.step_again > 0) {
      EXPECT_GT(r.step, 0) << r.name;
    }
  }
}

TEST(ModuleTable, EveryWalkKeepsItsOrder) {
  const module_table_rows& table = ModellApplication::module_table();
  for (const column& c : columns()) {
    SCOPED_TRACE(c.name);
    // Positions 1..k without a gap or a tie, so that no two rows share one.
    std::vector<int> positions;
    for (const module_row& r : table)
      if (r.*c.position > 0) positions.push_back(r.*c.position);
    std::sort(positions.begin(), positions.end());
    for (std::size_t i = 0; i < positions.size(); ++i)
      EXPECT_EQ(positions[i], static_cast<int>(i) + 1);
    EXPECT_EQ(slots_of(walk(table, c.position)), c.order);
  }
}

TEST(ModuleTable, StepWalkSwapsSnowAndInterceptionOnTheFlag) {
  struct row {
    bool interception_before_snow;
    std::vector<std::pair<S, int>> calls;
  };
  const std::vector<row> rows = {
      {false,
       {{S::radiation_correction, 1}, {S::evapotranspiration, 1}, {S::irrigation, 1},
        {S::evapotranspiration, 2}, {S::snow, 1}, {S::interception, 1}, {S::silting_up, 1}}},
      {true,
       {{S::radiation_correction, 1}, {S::evapotranspiration, 1}, {S::irrigation, 1},
        {S::evapotranspiration, 2}, {S::interception, 1}, {S::snow, 1}, {S::silting_up, 1}}},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.interception_before_snow ? "interception first" : "snow first");
    std::vector<std::pair<S, int>> calls;
    for (const module_call& c :
         step_walk(ModellApplication::module_table(), rw.interception_before_snow))
      calls.emplace_back(c.row->slot, c.call);
    EXPECT_EQ(calls, rw.calls);
  }
}

// A whole set-up and release on a scratch copy of the example basin.
class ModuleTableRun : public ::testing::Test {
 protected:
  void SetUp() override {
    omp_set_num_threads(1);
    const fs::path source = fs::path(VELMO_TEST_DATA).parent_path().parent_path() / "examples" /
                            "basin";
    for (const auto& item : fs::directory_iterator(source))
      if (item.is_regular_file())
        fs::copy_file(item.path(), fs::path(dir.path()) / item.path().filename());
    fs::create_directories(fs::path(dir.path()) / "output");
    previous = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(previous); }

  scratch_dir dir;
  fs::path previous;
  captured_diag out{4};
};

TEST_F(ModuleTableRun, EveryRowIsBuiltOnceAndDeletedAtTheEnd) {
  const module_table_rows& table = ModellApplication::module_table();
  ModellApplication app;
  std::vector<std::string> args = {"velmo", "basin.ctl"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  app.init(out.diag.get(), static_cast<int>(argv.size()), argv.data(), 1);

  std::set<const modelobject*> objects;
  for (const module_row& r : table) {
    SCOPED_TRACE(r.name);
    const modelobject* object = r.object(app);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(objects.insert(object).second) << "two rows share one object";
    // The walks over sub-model operations reach only sub-models.
    if (r.substep > 0 || r.fpe_flag > 0 || r.tracer_statistics > 0 || r.storage_writer > 0) {
      EXPECT_NE(r.module(app), nullptr);
    }
  }

  EXPECT_EQ(app.run(), 0);
  app.ClearMemory();
  for (const module_row& r : table) EXPECT_EQ(r.object(app), nullptr) << r.name;
}

}  // namespace

}  // namespace test_module_table

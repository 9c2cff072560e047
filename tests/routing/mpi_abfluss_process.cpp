// Channel routing lives on process 0: every other process builds the module
// inactive and keeps the value it read as the routing activity elsewhere.
// The zone table it is built from is the unsaturated zone's, the same on
// every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "routing/abfluss_fixture.h"
#include "soilwater/module_fixture.h"
#include "soilwater/unsatzon.h"

namespace mpi_abfluss_process {

namespace {

TEST(AbflussProcesses, RoutingIsActiveOnProcessZeroOnly) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  module_fixture f;
  // Codes 7, 3, 7 rank into two zones, 3 -> 1 and 7 -> 2.
  f.soil_zone_grid[1][1] = 7;
  f.soil_zone_grid[1][2] = 3;
  f.soil_zone_grid[1][3] = 7;
  f.publish_regions();
  unsatzon_section_text section;
  section.codes = "3 7";
  routing_section routing_text;
  routing_text.flow_control = 2;
  routing_text.descriptions = {"TG 3 (A= 1, f= 1)"};
  f.write_control(section.text() + routing_text.text());
  int status = -1;
  unsatzonmodellklasse unsat(status, f.diag(), nullptr, 0, "unsatzon_model", &f.store,
                             f.settings, 1);
  ASSERT_EQ(status, 0);
  const zone_table_view own = unsat.get_zone_table();
  ASSERT_NE(own.zone_index, nullptr);
  EXPECT_EQ(own.zone_count, 2);
  EXPECT_EQ(own.max_zone_code, 7);
  EXPECT_EQ((*own.zone_index)[7], 2);

  abflussmodellklasse routing(status, f.diag(), nullptr, 0, "routing_model", &f.store,
                              f.settings, 0, nullptr, own, unsat.get_readgrid());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(routing.get_flow_control(), rank == 0 ? 2 : 0);
  // Process 0 counts as routing elsewhere; the others keep the 2 they read.
  EXPECT_EQ(routing.get_routing_active_elsewhere(), rank == 0 ? 1 : 2);
  EXPECT_EQ(count_of(f.console(), "file abfluss, compiled at "), rank == 0 ? 1 : 0);
}

// Descriptions that would create water are refused where routing runs, on
// process 0, with 41 and the codes; the other processes build the module
// inactive, and the application's end of a thrown code ends them all.
TEST(AbflussProcesses, DescriptionsThatCreateWaterStopProcessZero) {
  const std::string v = channel_values();
  struct row {
    const char* what;
    std::vector<std::string> descriptions;
    const char* entry;
  } rows[] = {
      {"cycle", {"TG 3 (A= 1, f= 1)", "OL 7 " + v, "TG 7 (A= 1, f= 1)", "OL 3 " + v},
       "in a cycle (tributary -> subbasin it flows into): 3 -> 7 -> 3"},
      {"listed twice", {"TG 7 (A= 1, f= 1)", "OL 3 " + v, "OL 3 " + v},
       "subbasin 7: tributary 3 is listed twice in its routing description"},
      {"reach factor 0", {"TG 3 (A= 1, f= 0)"}, "subbasin 3: the reach factor AN"},
  };
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    module_fixture f;
    f.soil_zone_grid[1][1] = 7;
    f.soil_zone_grid[1][2] = 3;
    f.soil_zone_grid[1][3] = 7;
    f.publish_regions();
    unsatzon_section_text section;
    section.codes = "3 7";
    routing_section routing_text;
    routing_text.descriptions = r.descriptions;
    f.write_control(section.text() + routing_text.text());
    int status = -1;
    unsatzonmodellklasse unsat(status, f.diag(), nullptr, 0, "unsatzon_model", &f.store,
                               f.settings, 1);
    ASSERT_EQ(status, 0);
    abflussmodellklasse routing(status, f.diag(), nullptr, 0, "routing_model", &f.store,
                                f.settings, 0, nullptr, unsat.get_zone_table(),
                                unsat.get_readgrid());
    EXPECT_EQ(status, rank == 0 ? 41 : 0);
    EXPECT_EQ(count_of(f.console(), r.entry), rank == 0 ? 1 : 0) << f.console();
  }
}

}  // namespace

}  // namespace mpi_abfluss_process

// Set-up of the groundwater module: its section with the optional pond-flag
// line and the control point, the lake part, the grids it publishes with
// their starting values, and the tracers' storages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gwflow_fixture.h"
#include "modelbase/diagstream.h"

namespace test_gwflow_setup {

namespace {

using gwtest::gw_run;
using gwtest::gw_section;

// Whether the line after the section head is the pond flag is decided only by its first character.
// A digit makes it the flag. Anything else means no flag, and the line is read as the head-file
// line.
TEST(GwflowSetup, PondFlagLineIsKnownByItsFirstCharacter) {
  const struct {
    std::string line;      // the pond-flag line ("" none)
    std::string head;      // first head file name
    bool ponding_grid;     // "ponding_storage" in the store
    int flag;
    bool used;
    const char* message;
  } cases[] = {
      {"1 use ponds", "h.asc", true, 1, true,
       ": Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
      {"1", "h.asc", false, 1, false,
       ": Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
      {"0 no ponds", "h.asc", true, 0, false,
       ": Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
      {"", "h.asc", true, 0, false,
       ": no POND-Grid will be used because Use-Pond-Flag is not present"},
      // A blank first: absent, and the line's first word is the head file.
      {"", " 1", true, 0, false,
       ": no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  for (const auto& c : cases) {
    gw_run run(3, 4, 1, 10);
    // When the flag is 1, the ponding grid's presence in the store decides whether ponds are used.
    // A flag of 0 or no flag turns ponds off even with the grid present.
    if (c.ponding_grid) run.add("ponding_storage", 0);
    gw_section s;
    s.layers = 1;
    s.pond_line = c.line;
    s.head_file = c.head;
    ASSERT_EQ(run.build(s), 0) << run.console();
    EXPECT_EQ(run.module->pond_flag(), c.flag) << c.line;
    EXPECT_EQ(run.module->pond_grid_used(), c.used) << c.line;
    EXPECT_NE(run.console().find("in modul groundwater_flow" + std::string(c.message)),
              std::string::npos)
        << run.console();
    // A blank first character marks the flag as absent. The head file is then the line's first
    // word, "1", without the blank.
    const std::string head = c.head == " 1" ? "1" : c.head;
    EXPECT_EQ(*run.store[run.L(1).index[0]].file_name, head);
    // The old-head file name puts "_old" before the extension, "h.asc" to "h_old.asc". A name with
    // no extension gets it at the end, "1" to "1_old".
    EXPECT_EQ(*run.store[run.L(1).index[1]].file_name, head == "1" ? "1_old" : "h_old.asc");
  }
}

// A 0 in either coordinate means no control point: the status is 0 and no file is made. Otherwise
// the row must lie in 1..3 (else status 8) and the column in 1..4 (else status 9).
TEST(GwflowSetup, ControlPointRowsAndColumns) {
  const struct {
    std::string control;
    int status;
    bool owner;
    const char* message;
  } cases[] = {
      {"0 0", 0, false, ""},
      {"0 3", 0, false, ""},
      {"2 0", 0, false, ""},
      {"3 4", 0, true, ""},
      {"4 1", 8,
       false, "in modul groundwater_flow:\nrow index (4) for output-cell must be between 1 "
              "and 3 (Input as row col) or 0 0 "},
      {"1 5", 9,
       false, "in modul groundwater_flow:\ncolumn index (5) for output-cell must be "
              "between 1 and 4 (Input as row col) "},
  };
  for (const auto& c : cases) {
    gw_run run(3, 4, 1, 10);
    gw_section s;
    s.layers = 1;
    s.control = c.control;
    EXPECT_EQ(run.build(s), c.status) << c.control;
    // An empty message is always found, so this check only bites for the error cases.
    EXPECT_NE(run.console().find(c.message), std::string::npos) << run.console();
    if (c.status != 0) continue;
    EXPECT_EQ(run.module->owns_control_point(), c.owner);
    EXPECT_EQ(std::filesystem::exists(run.file("cp.txt")), c.owner) << c.control;
  }
}

TEST(GwflowSetup, GridsInEntryOrderWithTheirStartValues) {
  // The head and thickness checks show 100 as the surface elevation and 1.5 as the soil profile's
  // depth.
  gw_run run(2, 3, 2, 10, 100, 1.5, 10);
  run.add("ponding_storage", 40);  // [mm]
  grid_matrix& distance = run.grid("groundwater_distance");
  distance[1][1] = -2;
  // A distance this small counts as at the surface. The 40 mm of ponding is added as metres: 100 +
  // 0.0005 + 40 / 1000 = 100.0405.
  distance[1][2] = 0.0005;  // at the surface: ponding added
  distance[1][3] = -0.5;
  run.grid("aquifer_thickness_1")[2][3] = NODATA;
  gw_section s;
  s.pond_line = "1";
  ASSERT_EQ(run.build(s), 0) << run.console();
  const int first = run.L(1).index[0];
  // Two per layer first, then nine per layer.
  const char* expected[] = {
      "gw_head_1",          "gw_head_old_1",        "gw_head_2",
      "gw_head_old_2",      "gw_head_old_old_1",    "gw_head_old_old_1",
      "gw_transmissivity_x_1", "gw_transmissivity_y_1", "gw_flow_x_1",
      "gw_flow_y_1",        "gw_balance1",          "gw_leakage_1",
      "aquifer_upper_limit1", "gw_head_old_old_2",  "gw_head_old_old_2"};
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i)
    EXPECT_EQ(run.store[first + i].grid_name.value_or(""), expected[i]) << i;
  // A layer's index list holds its head and old head, then its nine grids, so index[10] is the
  // upper limit. Layer 2's nine grids start at first + 4 + 9, and the last of them is at first + 4
  // + 17.
  EXPECT_EQ(run.L(2).index[10], first + 4 + 17);
  // Layer 1 thickness is the soil profile's depth, nodata where not given.
  const grid_matrix& b1 = run.grid("aquifer_thickness_1");
  // Taken from the profile depth. The NODATA cell stays NODATA instead of being filled.
  EXPECT_DOUBLE_EQ(b1[1][1], 1.5);
  EXPECT_EQ(b1[2][3], NODATA);
  // Start heads: elevation + distance (+ ponding / 1000 at the surface), all layers.
  for (int k = 1; k <= 2; ++k) {
    // 100 + (-2) = 98 in every layer, not only the top one.
    EXPECT_DOUBLE_EQ(run.L(k).head[1][1], 98);
    EXPECT_DOUBLE_EQ(run.L(k).head[1][2], 100.0005 + 0.04);
    EXPECT_DOUBLE_EQ(run.L(k).head[1][3], 99.5);
    EXPECT_DOUBLE_EQ(run.L(k).head_old[1][3], 99.5);
  }
  // Tops: the surface, then 100 - 1.5.
  EXPECT_DOUBLE_EQ(run.L(1).upper_limit[1][1], 100);
  // The second layer's top is the surface less layer 1's thickness, 100 - 1.5.
  EXPECT_DOUBLE_EQ(run.L(2).upper_limit[1][1], 98.5);
  // Start transmissivity (thickness + distance) k: (10 - 2) 1e-4 in layer 2.
  EXPECT_DOUBLE_EQ(run.L(2).trans_x[1][1], 8e-4);
}

TEST(GwflowSetup, InactiveModulesPublishNothing) {
  // With spin-up on, a flow control of 1 is still turned off. Either way no grid is put in the
  // store: its first free slot lies just past the fixture's own grids.
  for (int spinup : {0, 1}) {
    gw_run run(2, 2, 1, 10);
    run.settings.spinup_switch = spinup;
    gw_section s;
    s.layers = 1;
    s.flow_control = spinup == 1 ? 1 : 0;
    ASSERT_EQ(run.build(s), 0);
    EXPECT_EQ(run.module->get_flow_control(), 0);
    EXPECT_EQ(run.store.first_free(1), static_cast<int>(run.grids.size()) + 1);
    run.step(2);  // returns at once
  }
}

// With a single layer the build needs no colmation grid. With two layers, hiding the first layer's
// colmation grid stops the build with status 33.
TEST(GwflowSetup, OneLayerNeedsNoColmationAndMissingGridsStop) {
  gw_run run(2, 2, 1, 10);
  gw_section s;
  s.layers = 1;
  ASSERT_EQ(run.build(s), 0) << run.console();
  gw_run two(2, 2, 2, 10);
  two.hide("gw_kolmation_1");
  gw_section s2;
  EXPECT_EQ(two.build(s2), 33);
}

// Lakes are checked only when a "lake_codes" grid exists. They need the pond flag set to 1 (else
// 214), a ponding grid (else 28), and an initialisation method the module accepts. Method 2 is
// taken and method 3 gives 214. A lake flow control of 0 skips all of it.
TEST(GwflowSetup, LakePart) {
  const struct {
    std::string pond_line;
    bool ponding_grid;
    std::string lake;  // "[lake_model]" lines
    int status;
    const char* message;
  } cases[] = {
      {"0", true, "0 flow control parameter for\n", 0, ""},
      {"0", true, "1 flow control parameter for\n1 initialization method for\n", 214,
       "pond_use must be set in groundwater_flow\nfor using the [lake_model]"},
      {"1", false, "1 flow control parameter for\n1 initialization method for\n", 28,
       "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
      {"1", true, "1 flow control parameter for\n3 initialization method for\n", 214,
       "Lake initialization method (3) not valid.\n"},
      {"1", true, "1 flow control parameter for\n2 initialization method for\n", 0, ""},
  };
  for (const auto& c : cases) {
    gw_run run(2, 2, 1, 10);
    run.add("lake_codes", 0);
    if (c.ponding_grid) run.add("ponding_storage", 0);
    gw_section s;
    s.layers = 1;
    s.pond_line = c.pond_line;
    s.after = "[lake_model]\n" + c.lake;
    EXPECT_EQ(run.build(s), c.status) << c.lake;
    EXPECT_NE(run.console().find(c.message), std::string::npos) << run.console();
  }
  // Without a "lake_codes" grid the build still succeeds and reports lake modelling as off.
  gw_run none(2, 2, 1, 10);
  gw_section s;
  s.layers = 1;
  ASSERT_EQ(none.build(s), 0);
  EXPECT_NE(none.console().find("no LAKE-grid was found in groundwater_flow\nLake "
                                "modelling is switched off for groundwater_flow.\n"),
            std::string::npos);
}

TEST(GwflowSetup, TracerStoragesStartFromTheStoredWater) {
  gw_run run(2, 2, 2, 10, 100, 1.5, 10);
  // Tracers are numbered from 1, so entry 0 is unused.
  run.tracer_list.resize(3);
  for (int t = 1; t <= 2; ++t) {
    tracer_entry& e = run.tracer_list[static_cast<size_t>(t)];
    e.name = t == 1 ? "chloride" : "oxygen18";
    e.path = run.output_dir;
    e.statext = "sta";
    e.gridext = "asc";
    e.gwini = 2;
    e.evaporating = t == 2 ? 1 : 0;
  }
  run.tracer_list[1].radioactive = 1;
  run.tracer_list[1].half_time = 10;
  run.layer_grid("gw_storage_coeff_", 2, 0.2);
  gw_section s;
  ASSERT_EQ(run.build(s, 1, 2), 0) << run.console();
  // Not evaporating: thickness * S * 1000 * gwini; evaporating: gwini.
  const int i11 = run.module->find_grid("concstor_tracer_1_layer_1_groundwater_flow");
  const int i12 = run.module->find_grid("concstor_tracer_1_layer_2_groundwater_flow");
  const int i22 = run.module->find_grid("concstor_tracer_2_layer_2_groundwater_flow");
  // All three are found only if each index is non-zero: find_grid gives 0 for an unknown name, as
  // the check after free_tracer_statistics shows.
  ASSERT_GT(i11 * i12 * i22, 0);
  // Layer 1: thickness 1.5 × coefficient 0.1 × 1000 × gwini 2 = 300.
  EXPECT_DOUBLE_EQ((*run.store[i11].grid)[1][1], 1.5 * 0.1 * 1000 * 2);
  // Layer 2: thickness 10 × coefficient 0.2 set above × 1000 × 2 = 4000.
  EXPECT_DOUBLE_EQ((*run.store[i12].grid)[1][1], 10 * 0.2 * 1000 * 2);
  // The evaporating tracer takes gwini as it stands.
  EXPECT_DOUBLE_EQ((*run.store[i22].grid)[1][1], 2);
  // The file name is the tracer path, the first three letters of the tracer, the layer, the first
  // four letters of the module, then the grid extension: "chl" + "2" + "grou" + ".asc".
  EXPECT_EQ(*run.store[i12].file_name, run.output_dir + "chl2grou.asc");
  EXPECT_GT(run.module->find_grid("concflux_tracer_2_groundwater_flow"), 0);
  // The shared entry keeps whatever another module wrote.
  EXPECT_EQ(run.tracer_list[1].decay_factor, 0);
  // Freeing the statistics takes the tracer grids out of the store again.
  run.module->free_tracer_statistics();
  EXPECT_EQ(run.module->find_grid("concstor_tracer_1_layer_1_groundwater_flow"), 0);
}

}  // namespace

}  // namespace test_gwflow_setup

// Glacier, firn, permafrost and lake settings of the snow module: the set-up
// values against hand calculations and the published volume-area relation,
// the checks of "[ice_firn]" and "[permafrost]" with their codes, and the
// grids, records and statistics the set-up builds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "snow/snow_fixture.h"
#include "snow/snowmod_glacier.h"

namespace test_snow_glacier {

namespace {

// Each row pairs a value from a set-up helper with its hand result, and a tolerance of 0 demands
// exact equality. The firn level is the gradient times the height above the base, 2 x (2600 -
// 2500) = 200, and 0 below the base. An area of 0.005 is raised to 0.01 before the volume is
// taken. With scaling 10 that volume, 0.019055, lies below 0.0543, so the reference volume is
// raised to 0.0543 and the reference area is derived back from it.
TEST(SnowGlacierSettings, SetUpValuesAgainstHandCalculations) {
  struct row {
    const char* what;
    double value, expected, tolerance;
  } rows[] = {
      // Base 2500 m, gradient 2 (not divided by 100).
      {"firn at 2600 m", initial_firn_level(2, 2600, 2500), 200, 0},
      {"firn at 2400 m", initial_firn_level(2, 2400, 2500), 0, 0},
      // 28.5 * 0.01^1.36 = 28.5 * 10^-2.72 = 28.5 * 0.00190546.
      {"area raised to 0.01", initial_glacier_size(0.005, 28.5, 1.36).area, 0.01, 0},
      {"volume 28.5 A^1.36", initial_glacier_size(0.005, 28.5, 1.36).volume, 0.054306, 1e-6},
      {"reference volume", initial_glacier_size(0.005, 28.5, 1.36).old_volume, 0.054306, 1e-6},
      {"volume 10 A^1.36", initial_glacier_size(0.005, 10, 1.36).volume, 0.019055, 1e-6},
      {"reference volume at least 0.0543", initial_glacier_size(0.005, 10, 1.36).old_volume, 0.0543,
       0},
      // (0.0543 / 10)^(1 / 1.36) = exp(ln(0.00543) / 1.36).
      {"reference area", initial_glacier_size(0.005, 10, 1.36).old_area, 0.021598, 1e-6},
      // Chen & Ohmura (1990): V = 28.5 A^1.357, within 2 %.
      {"Chen & Ohmura", initial_glacier_size(2, 28.5, 1.36).volume / (28.5 * std::pow(2, 1.357)), 1,
       0.02},
  };
  // Streaming the row name means a failing row reports which hand calculation it broke.
  for (const row& r : rows) EXPECT_NEAR(r.value, r.expected, r.tolerance) << r.what;

  // A positive share, here 1.2, counts once in glacier_sum and marks the record glacierized, while
  // the nodata value -9999 counts once in free_sum.
  subbasin_glacier_record record;
  add_glacier_share(1.2, record);
  add_glacier_share(-9999, record);
  EXPECT_TRUE(record.glacierized);
  EXPECT_EQ(record.glacier_sum, 1);
  EXPECT_EQ(record.free_sum, 1);

  // The suffix goes before the extension of the file name, and a dot in a directory name such as
  // a.b is not taken for it. A name with no dot yields an empty result; the bad-sections table
  // below expects status 103 for such a statistics name.
  EXPECT_EQ(snow_on_ice_statistics_name("qglac.txt"), "qglac_qsgl_.txt");
  EXPECT_EQ(snow_on_ice_statistics_name("/out/a.b/glac.txt"), "/out/a.b/glac_qsgl_.txt");
  EXPECT_EQ(snow_on_ice_statistics_name("glac"), "");
}

using glacier_edit = std::function<void(snow_fixture&, ice_firn_text&)>;

// Glacier shares and codes of the 2 x 3 grid, elevations 2600 m in row 1 and
// 2400 m in row 2, subbasins 1 (column 1 and 2) and 2 (column 3).
void glacier_grids(snow_fixture& f, bool dynamic) {
  // Dynamic methods read their shares from GlacierizedCells and static methods read them from
  // ice_firn, so the grid is published under the name the chosen method reads.
  grid_matrix& share = f.publish(dynamic ? "GlacierizedCells" : "ice_firn");
  grid_matrix& codes = f.publish("GlacierCodes");
  const double shares[2][3] = {{0.5, 1, 0}, {0.25, 0, 0}};
  // Code 7 covers all three cells with a positive share. Cell (1,3) has share 0 and no code, so
  // the glacier starts in a single subbasin.
  const double code_values[2][3] = {{7, 7, -9999}, {7, -9999, -9999}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      // Static methods see whole cells: any positive share becomes 1, giving 1, 1, 0 in row 1 and
      // 1, 0, 0 in row 2.
      share[r][c] = dynamic ? shares[r - 1][c - 1] : (shares[r - 1][c - 1] > 0 ? 1 : 0);
      codes[r][c] = code_values[r - 1][c - 1];
      // Row 1 lies 100 m above the firn base of 2500 m and row 2 lies below it, which yields 200
      // mm of firn per level in row 1 and 0 in row 2.
      f.grid("[elevation_model]")[r][c] = r == 1 ? 2600 : 2400;
      // Columns 1 and 2 form subbasin 1 and column 3 forms subbasin 2, so every cell of glacier 7
      // lies in subbasin 1.
      f.grid("zonegrid_soilmodel")[r][c] = c < 3 ? 1 : 2;
    }
}

// The glacier text, plus any further section text, is placed after the snow section before the
// control file is written. The build's code is returned through status.
std::unique_ptr<schneemodellklasse> build_with_glaciers(snow_fixture& f, const ice_firn_text& g,
                                                        int& status, const std::string& more = "") {
  snow_section_text s;
  s.after = g.text() + more;
  f.write(s);
  return f.build(status);
}

// Each row applies one edit to the default grids and glacier text, then expects a status code and
// a fragment of the console output. Code 80 stands for refused ice_firn lines, 33 for a grid the
// method needs but cannot find, 103 for a statistics name without a dot, and 84 for a glacier that
// spans subbasins.
TEST(SnowGlacierSettings, BadSectionsStopWithTheirCode) {
  struct row {
    const char* what;
    glacier_edit change;
    int status;
    const char* message;
  } rows[] = {
      {"glacier method 3", [](snow_fixture&, ice_firn_text& g) { g.method = "3"; }, 80,
       "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
      {"GlacierizedCells with method 1 and no ice_firn",
       [](snow_fixture& f, ice_firn_text&) { f.store[f.index_of("ice_firn")].grid_name = "x"; }, 33,
       "ice_firn"},
      {"static statistics name without a dot",
       [](snow_fixture&, ice_firn_text& g) { g.total_statistic = "glac"; }, 103, "glac"},
      {"glacier cell without a code",
       [](snow_fixture& f, ice_firn_text& g) {
         // The dynamic method requires a code on every glacierized cell; cell (2,1) keeps its
         // share of 0.25 but loses its code.
         g.method = "11";
         f.grid("GlacierCodes")[2][1] = -9999;
       },
       80, "GlacierCodes (must be an integer ID for each separate glacier) at row 2 and col 1"},
      {"no glacierized cell",
       [](snow_fixture& f, ice_firn_text& g) {
         // With row 1 set to 0 and (2,1) set to nodata, no cell keeps a positive share.
         g.method = "12";
         for (int c = 1; c <= 3; ++c) f.grid("GlacierizedCells")[1][c] = 0;
         f.grid("GlacierizedCells")[2][1] = -9999;
       },
       80, "There are no glacierized cells in GlacierizedCells-grid"},
      {"codes only outside the subbasins",
       [](snow_fixture& f, ice_firn_text& g) {
         // Only (1,3), which carries no glacier code, stays inside a subbasin, so every coded cell
         // falls on nodata zone cells.
         g.method = "11";
         for (int r = 1; r <= 2; ++r)
           for (int c = 1; c <= 3; ++c) f.grid("zonegrid_soilmodel")[r][c] = -9999;
         f.grid("zonegrid_soilmodel")[1][3] = 1;
       },
       80, "contains nodata values only"},
      {"firn line unreadable",
       [](snow_fixture&, ice_firn_text& g) {
         // The firn line needs three values, and only two are given.
         g.method = "11";
         g.line25 = "3 2500";
       },
       80, "Could not read the three parameters firn_levels (int),"},
      {"no firn level",
       [](snow_fixture&, ice_firn_text& g) {
         // The first value is the number of firn levels, and 0 is below the minimum of 1.
         g.method = "13";
         g.line25 = "0 2500 2";
       },
       80, "firn levels must be at least 1"},
      {"month before day is refused",
       [](snow_fixture&, ice_firn_text& g) {
         g.method = "11";
         // The values are read as day then month, so "9 30" becomes day 9 and month 30, and month
         // 30 is refused; the message quotes both values.
         g.line26 = "9 30";
       },
       80, "GMBEvalDay (int 1...31) 9 and GMBEvalMonth (int 1..12) 30"},
      {"day 0",
       [](snow_fixture&, ice_firn_text& g) {
         g.method = "11";
         g.line26 = "0 9";
       },
       80, "GMBEvalDay (int 1...31) 0"},
      {"volume-area line unreadable",
       [](snow_fixture&, ice_firn_text& g) {
         g.method = "11";
         // The volume-area line needs four values, and only three are given.
         g.line27 = "28.5 1.36 3";
       },
       80, "Could not read the four parameters VAscaling, VAexponent, numElevBands"},
      {"elevation bands beyond any relief",
       [](snow_fixture&, ice_firn_text& g) {
         g.method = "11";
         // The band count is checked against the limit of 10000 before any band is built.
         g.line27 = "28.5 1.36 2000000000 0";
       },
       80, "numElevBands 2000000000: more than 10000 elevation bands"},
      {"a glacier in two subbasins",
       [](snow_fixture& f, ice_firn_text& g) {
         // Cell (1,3) lies in subbasin 2 and now carries code 7, while the first cell found for
         // glacier 7 lies in subbasin 1.
         g.method = "11";
         f.grid("GlacierizedCells")[1][3] = 0.5;
         f.grid("GlacierCodes")[1][3] = 7;
       },
       84,
       "glacier 7 is located in more than one subbasin:\nFirst cell was found in subbasin 1,"
       "\nwhereas the cell in row 1 and col 3 belongs to subbasin 2."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    snow_fixture f;
    ice_firn_text g;
    glacier_grids(f, true);
    f.store[f.index_of("GlacierizedCells")].grid_name = "GlacierizedCells";
    // Static methods take "ice_firn": the same shares under that name too.
    f.publish("ice_firn")[1][1] = 1;
    // The edit runs after the base grids are set, so it overrides them.
    r.change(f, g);
    int status = -1;
    auto m = build_with_glaciers(f, g, status);
    EXPECT_EQ(status, r.status) << f.console();
    EXPECT_NE(f.console().find(r.message), std::string::npos) << f.console();
  }
}

// Static set-up with the default glacier text, using the 0/1 shares from glacier_grids.
TEST(SnowGlacierSettings, StaticGlaciersRecordsStatisticsAndGrids) {
  snow_fixture f;
  glacier_grids(f, false);
  ice_firn_text g;
  int status = -1;
  auto m = build_with_glaciers(f, g, status);
  ASSERT_EQ(status, 0) << f.console();
  ASSERT_TRUE(m->has_glacier_part());
  // The snow-on-ice statistics path is the configured statistics name with _qsgl_ inserted before
  // its extension.
  EXPECT_EQ(m->get_glacier_statistic_file(2), f.cd.dir.path() + "/glac_qsgl_.txt");
  // Subbasin 1: shares 1, 1, 1, 0 in columns 1, 2; subbasin 2: 0, 0.
  const auto& records = m->get_glacier_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[1].glacierized);
  EXPECT_EQ(records[1].glacier_sum, 3);
  EXPECT_EQ(records[1].free_sum, 1);
  EXPECT_FALSE(records[2].glacierized);
  EXPECT_EQ(records[2].free_sum, 2);
  // Lines 13 to 15 in every subbasin.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(m->glacier_outflows(0)[static_cast<size_t>(i)], 1.5);
    EXPECT_EQ(m->glacier_outflows(1)[static_cast<size_t>(i)], 0);
    EXPECT_EQ(m->glacier_outflows(2)[static_cast<size_t>(i)], 2.25);
  }
  // The ice melt grid is created for the whole grid and starts at 0, even off the glaciers.
  EXPECT_EQ(f.grid("melt_from_ice")[2][3], 0);
  // Static methods keep no firn stack.
  EXPECT_FALSE(f.has("firn_WE_stack"));
  // The seasonal factors of the ice: mean 0.2 at day 80 (18 March: 18 + 2 * 31).
  EXPECT_NEAR(m->seasonal_aice(18, 3), 0.2, 1e-12);
  m->release();
}

// When the optional pair for new glaciers is missing, the values 1000 and 0.25 are used instead
// and a warning is printed.
TEST(SnowGlacierSettings, DynamicGlaciersFirnListAndOptionalLine) {
  struct row {
    const char* what;
    std::string line53;
    double max_pack, new_share;
    bool warning;
  } rows[] = {{"line 53 given", "800 0.5", 800, 0.5, false},
              {"line 53 missing", "", 1000, 0.25, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    snow_fixture f;
    glacier_grids(f, true);
    ice_firn_text g;
    g.method = "11";
    g.line53 = r.line53;
    int status = -1;
    auto m = build_with_glaciers(f, g, status);
    ASSERT_EQ(status, 0) << f.console();
    const glacier_parameters& p = m->get_glacier_parameters();
    EXPECT_EQ(p.maxSnowPackToCreateGlacier, r.max_pack);
    EXPECT_EQ(p.relSizeNewGlacier, r.new_share);
    EXPECT_EQ(f.console().find("Could not read the two optional parameters") != std::string::npos,
              r.warning);
    // The evaluation date of the mass balance comes from the default text: day 30, month 9.
    EXPECT_EQ(p.eval_day, 30);
    EXPECT_EQ(p.eval_month, 9);
    EXPECT_TRUE(m->holds_full_grid());
    // Firn: 200 per level at 2600 m, 0 at 2400 m, nodata off the glaciers.
    const grid_matrix& firn = f.grid("firn_WE_stack");
    // The firn total is the sum of the levels: 3 x 200 = 600 at 2600 m, 0 at 2400 m, and nodata on
    // the cell without a glacier.
    EXPECT_EQ(firn[1][1], 600);
    EXPECT_EQ(firn[2][1], 0);
    EXPECT_EQ(firn[1][3], -9999);
    // The per-level stack is indexed from level 1 to level 3.
    const stack_matrix& levels = *f.store[f.index_of("firn_WE_stack")].stack;
    for (int l = 1; l <= 3; ++l) EXPECT_EQ(levels[1][2][l], 200);
    // One glacier: 0.5 + 1 + 0.25 of 100 m cells = 0.0175 km2.
    const auto& list = m->get_glacier_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].code, 7);
    // Three cells carry code 7, and the area 0.0175 km2 is (0.5 + 1 + 0.25) x 0.01 km2 per cell of
    // 100 m.
    EXPECT_EQ(list[0].cells, 3);
    EXPECT_NEAR(list[0].size.area, 0.0175, 1e-12);
    // The "Old" grids start as copies of the current shares and codes.
    EXPECT_EQ(f.grid("GlacierizedCellsOld")[1][1], 0.5);
    EXPECT_EQ(f.grid("GlacierCodesOld")[2][1], 7);
    ASSERT_NE(m->get_glacier_statistic(5), nullptr);
    m->release();
  }
}

// Permafrost method 1 reads the whole section, while method 2 stops the build with code 80.
TEST(SnowGlacierSettings, PermafrostUsesGivenDaysAndMakesTheOthers) {
  const std::string section =
      "[permafrost]\n1 Permafrost-Method for\n3 Min_Snow_Age_Refreeze for\n10 Max_SWE_SnowFree "
      "for\n@DIR@/thaw.txt 0 name of thaw depth statistics file\n1e-7 reduced k_sat (in m/s)\n";
  struct row {
    const char* what;
    std::string text;
    int status;
  } rows[] = {{"method 1", section, 0},
              {"method 2", "[permafrost]\n2 Permafrost-Method for\n", 80}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    snow_fixture f;
    f.publish("ThawCoeffPermaFrost");
    f.publish("PermafrostThawDepth");
    f.publish("root_depth1");
    grid_matrix& free_days = f.publish("SnowFreeDaysGrid");
    snow_section_text s;
    s.after = r.text;
    f.write(s);
    int status = -1;
    auto m = f.build(status);
    EXPECT_EQ(status, r.status) << f.console();
    // A failed build leaves no module to inspect.
    if (r.status != 0) continue;
    EXPECT_TRUE(m->has_permafrost());
    EXPECT_EQ(m->get_permafrost().Max_SWE_SnowFree, 10);
    // Equal addresses show that the published SnowFreeDaysGrid is used as given, while the missing
    // SnowCoverDaysGrid is created and starts at 0.
    EXPECT_EQ(&f.grid("SnowFreeDaysGrid"), &free_days);
    EXPECT_EQ(f.grid("SnowCoverDaysGrid")[2][2], 0);
    m->release();
  }
}

// read_lake_parameters reports failure by throwing an int code, which is caught here as the
// status. Lakes without a ponding grid throw 28 yet still set flow control to 1. A list of
// hydrologic response units gives flow control 0 without the switched-off message, which appears
// only when no lake grid exists.
TEST(SnowGlacierSettings, LakeSection) {
  struct row {
    const char* what;
    bool lake_grid, ponding, units;
    int status, lake_flow_control;
  } rows[] = {
      {"no lake grid", false, false, false, 0, 0},
      {"lakes with ponding", true, true, false, 0, 1},
      {"lakes without ponding", true, false, false, 28, 1},
      {"hydrologic response units switch lakes off", true, false, true, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    snow_fixture f;
    snow_section_text s;
    s.after = "[lake_model]\n1 flow control parameter for\n";
    f.write(s);
    std::vector<hru_entry> units(2);
    if (r.units) {
      // Response units take effect only with a non-null list and both unit grids published.
      f.settings.hru_list = &units;
      f.publish("HydrologicResponseUnits");
      f.publish("MasterHydrologicResponseUnits");
    }
    if (r.lake_grid) f.publish("lake_codes");
    if (r.ponding) f.publish("ponding_storage_top");
    int status = -1;
    auto m = f.build(status);
    ASSERT_EQ(status, 0) << f.console();
    int thrown = 0;
    try {
      // The lake section is read in a separate call after the build.
      m->read_lake_parameters("[lake_model]");
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, r.status);
    EXPECT_EQ(m->get_lake_flow_control(), r.lake_flow_control);
    EXPECT_EQ(
        f.console().find("Lake modelling is switched off for snow_model.") != std::string::npos,
        !r.lake_grid);
    m->release();
  }
}

}  // namespace

}  // namespace test_snow_glacier

// The precipitation correction: station values corrected with temperature
// and wind at each station, the refit of the regression layers, grid mode
// cell by cell, and the point value that the station mode relies on.
// Coefficients: Tg 0.5, cr 1.05, br 0.01, cs 1.1, bs 0.07, so that a value
// of 10 with wind 3 becomes 10 (0.03 + 1.05) = 10.8 as rain and
// 10 (0.21 + 1.1) = 13.1 as snow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meteo/precicorr.h"
#include "meteo/step_fixture.h"

namespace test_precicorr {

namespace {

const std::string COEFFICIENTS =
    "0.5 Grenztemperatur fuer\n1.05 Konstante Regen fuer\n0.01 Anstieg Regen "
    "fuer\n"
    "1.1 Konstante Schnee fuer\n0.07 Anstieg Schnee fuer\n";

// Stations A (1000, 2000), B (1200, 2100), C (1000, 2100), D (1200, 2000).
const std::string TEMPERATURES =
    station_file_text("400 550 500", "1000 1200 1000", "2000 2100 2100",
                      "2001 1 1 0 4 -2 0.5\n2001 1 1 1 4 -2 0.5\n");
const std::string WIND =
    station_file_text("450", "1100", "2050", "2001 1 1 0 3\n2001 1 1 1 3\n");
const std::string PRECIPITATION = station_file_text(
    "400 550 500 600", "1000 1200 1000 1200", "2000 2100 2100 2000",
    "2001 1 1 0 10 10 10 -99999\n2001 1 1 1 10 10 10 -99999\n");

// The deleter calls release before delete, so each test that built a correction runs release on
// every way out, including a failed ASSERT.
struct release_correction {
  void operator()(precicorrclass *p) const {
    p->release();
    delete p;
  }
};

// The inputs and names vectors start with a null pointer and an empty name so that index 0 is
// unused and the real inputs sit at 1..n; the count passed to the constructor is therefore
// names.size() - 1.
struct correction_setup {
  step_fixture f;
  // Holds ownership of every built input while inputs keeps only raw pointers to them, so owned
  // must outlive the correction.
  std::vector<input_ptr> owned;
  std::vector<meteointerpol *> inputs{nullptr};
  std::vector<std::string> names{""};
  std::unique_ptr<precicorrclass, release_correction> correction;
  // Stays -1 until the constructor writes its result, so a build that stopped early fails the
  // test's ASSERT on status.
  int status = -1;

  // sections: input name -> section text; built in the given order.
  void build(const std::vector<std::pair<std::string, step_section>> &sections,
             int do_it) {
    // The control file holds the correction section with its do_it flag and the five coefficients,
    // then one section per input, in the order given.
    std::string control = "[precipitation_correction]\n" +
                          std::to_string(do_it) + " do_it fuer\n" +
                          COEFFICIENTS;
    for (const auto &[name, s] : sections)
      control += "[" + name + "]\n" + with_dir(f, s.text());
    f.write_control(control);
    // Inputs are built in the same order their sections were written; a failed ASSERT here returns
    // from build alone, leaving correction empty and status at -1.
    for (const auto &[name, s] : sections) {
      int st = -1;
      owned.push_back(f.build(name, st));
      ASSERT_EQ(st, 0) << f.console();
      inputs.push_back(owned.back().get());
      names.push_back(name);
    }
    // Built last, once every input exists; it gets the input and name vectors with their
    // placeholder at index 0.
    correction.reset(new precicorrclass(
        status, f.cd.diag.get(), &inputs, &names,
        static_cast<int>(names.size()) - 1, &f.store, f.ctx));
  }
};

// A method-4 section reading one station file, with bounds of ±1e9 so that no value is cut before
// the correction sees it.
step_section thiessen_from(const std::string &file) {
  step_section s;
  s.method = 4;
  s.files = "$D/" + file + "\n";
  s.statistics = file + ".sta 0";
  s.lower = -1e9;
  s.upper = 1e9;
  return s;
}

// A is at 4 degrees (rain, 10.8), B at -2 (snow, 13.1), and C at 0.5, equal to the threshold Tg,
// which counts as snow; the wind is 3 at every station.
TEST(PrecipitationCorrection, StationValuesByTemperatureAndWind) {
  struct row {
    const char *what;
    int do_it;
    bool with_temperature;
    std::vector<double> expected; // A, B, C, D
  };
  // D's -99999 shows as -10000 in every row, and the correction leaves it there.
  const row rows[] = {
      {"A rain, B snow, C at the threshold snow, D invalid left",
       1,
       true,
       {10.8, 13.1, 13.1, -10000}},
      {"do_it 0 changes nothing", 0, true, {10, 10, 10, -10000}},
      {"no temperature anywhere: rain", 1, false, {10.8, 10.8, 10.8, -10000}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    correction_setup c;
    c.f.write("t.txt", TEMPERATURES);
    c.f.write("u.txt", WIND);
    c.f.write("p.txt", PRECIPITATION);
    std::vector<std::pair<std::string, step_section>> sections;
    // Without the temperature section every station is treated as rain, giving 10 (0.01 3 + 1.05)
    // = 10.8.
    if (r.with_temperature)
      sections.emplace_back("temperature", thiessen_from("t.txt"));
    sections.emplace_back("wind_speed", thiessen_from("u.txt"));
    sections.emplace_back("precipitation", thiessen_from("p.txt"));
    c.build(sections, r.do_it);
    ASSERT_EQ(c.status, 0) << c.f.console();
    // Every input reads station files here, so the correction runs in station mode.
    EXPECT_EQ(c.correction->get_grid_mode(), 0);
    c.correction->correct_station_data();
    // The last input is the precipitation; its values are 1-based, A to D at 1..4.
    const station_file &p = c.inputs.back()->station(0);
    for (int k = 1; k <= 4; ++k)
      EXPECT_NEAR(p.values[static_cast<size_t>(k)],
                  r.expected[static_cast<size_t>(k - 1)], 1e-12)
          << "station " << k;
  }
}

// A method-9 temperature whose station file names a grid for each step switches the correction to
// grid mode, in which correct_station_data leaves the station values untouched.
TEST(PrecipitationCorrection, TemperatureReadFromGridsMeansGridMode) {
  correction_setup c;
  c.f.write("t.txt", station_file_text("250", "1000", "2000",
                                       "2001 1 1 0 t.asc\n2001 1 1 1 t.asc\n"));
  c.f.write("u.txt", WIND);
  c.f.write("p.txt", PRECIPITATION);
  step_section t;
  t.method = 9;
  t.files = "$D/t.txt\n";
  t.statistics = "t.sta 0";
  c.build({{"temperature", t},
           {"wind_speed", thiessen_from("u.txt")},
           {"precipitation", thiessen_from("p.txt")}},
          1);
  ASSERT_EQ(c.status, 0) << c.f.console();
  EXPECT_EQ(c.correction->get_grid_mode(), 1);
  c.correction->correct_station_data();
  EXPECT_EQ(c.inputs.back()->station(0).values[1], 10)
      << "station values stay in grid mode";
}

// Method 2 carries a regression set per step; the correction scales layer 2 by the rain factor
// (1.05, as there is no temperature or wind) and then puts zup where layers 2 and 3 meet, zup =
// (a2 - a3) / (b3 - b2).
TEST(PrecipitationCorrection, RegressionLayersOfMethod2AreRefitted) {
  struct row {
    const char *what;
    const char *set; // a1 b1 zlow a2 b2 zup a3 b3 c0 gx gy
    double a2, b2, zup;
  };
  // No temperature, no wind: every sample is rain with factor 1.05.
  const row rows[] = {
      {"layer 2 over 0..1000, then zup where layers 2 and 3 cross",
       "1 0 0 1 0.001 1000 2 0 -10000 0 0", 1.05, 0.00105,
       (1.05 - 2) / (0 - 0.00105)},
      {"zup 0: layer 2 keeps its coefficients",
       "1 0 0 1 0.001 0 2 0 -10000 0 0", 1, 0.001, (1 - 2) / (0 - 0.001)},
      // H = 600.0001 just above zup = 600: a fixed step of 1e-5 m up to
      // 1200 m would take 6e7 samples; at most 1000 give the same exact line.
      {"layer 3 with H just above zup", "1 0 0 1 0.001 600 2 0.002 -10000 0 0",
       1.05, 0.00105, (1.05 - 2.1) / (0.0021 - 0.00105)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    correction_setup c;
    c.f.write("p.txt", PRECIPITATION);
    // The file has a header line, then the same set at hours 0 and 1.
    c.f.write("reg.txt", std::string("jr mo regression sets\n2001 1 1 0 ") +
                             r.set + "\n2001 1 1 1 " + r.set + "\n");
    step_section p;
    p.method = 2;
    p.files = "$D/p.txt\n";
    c.build({{"precipitation", p}}, 1);
    ASSERT_EQ(c.status, 0) << c.f.console();
    // H is set before the correction; only the third row, with zup 600, lies close below it.
    c.correction->set_max_elevation(600.0001);
    c.correction->correct_station_data();
    // The set is 1-based: a1 b1 zlow at 1..3, a2 b2 zup at 4..6, a3 b3 at 7..8, c0 at 9.
    const regression_set &set = c.inputs.back()->regression_coefficients();
    EXPECT_NEAR(set[4], r.a2, 1e-12);
    EXPECT_NEAR(set[5], r.b2, 1e-12);
    EXPECT_NEAR(set[6], r.zup, 1e-9);
    EXPECT_EQ(set[1], 1) << "layer 1 stays";
    // Only the third row has b3 != 0; there layer 3 is scaled as well, 2 to 2.1 and 0.002 to
    // 0.0021, and the crossing is (1.05 - 2.1) / (0.0021 - 0.00105) = 1000.
    if (set[8] != 0) {
      EXPECT_NEAR(set[7], 2.1, 1e-9);
      EXPECT_NEAR(set[8], 0.0021, 1e-12);
    }
    EXPECT_EQ(set[9], -10000) << "the horizontal part stays";
  }
}

// With no input sections, the three grids published under their names put the correction into grid
// mode; only the listed cells are checked.
TEST(PrecipitationCorrection, GridModeCellByCell) {
  correction_setup c;
  const int rows = meteo_fixture::ROWS, cols = meteo_fixture::COLS;
  grid_matrix p = c.f.grids.matrix(1, rows, 1, cols, rows);
  grid_matrix t = c.f.grids.matrix(1, rows, 1, cols, rows);
  grid_matrix u = c.f.grids.matrix(1, rows, 1, cols, rows);
  // (row, col): P, T, u -> expected
  struct cell {
    int r, c;
    double p, t, u, expected;
  };
  const cell cells[] = {
      {2, 1, 10, 4, 3, 10.8},      {2, 2, 10, -2, 3, 13.1},
      {2, 3, 10, -9999, 3, 10.8},  // temperature nodata: rain
      {1, 1, -9999, 4, 3, -9999},  // precipitation nodata stays
      {1, 2, 10, 0.5, 3, 13.1},    // at the threshold: snow
      {1, 3, 10, 4, -10000, 10.5}, // wind below the bound: no wind
  };
  for (const cell &x : cells) {
    p[x.r][x.c] = x.p;
    t[x.r][x.c] = x.t;
    u[x.r][x.c] = x.u;
  }
  c.f.publish(7, "precipitation", "p.asc", &p);
  c.f.publish(8, "temperature", "t.asc", &t);
  c.f.publish(9, "wind_speed", "u.asc", &u);
  c.build({}, 1);
  ASSERT_EQ(c.status, 0) << c.f.console();
  EXPECT_EQ(c.correction->get_grid_mode(), 1);
  c.correction->correct_station_data();
  // correct_station_data leaves the grid alone; only correct_precipitation_grid changes p in
  // place.
  EXPECT_EQ(p[2][1], 10) << "station mode does nothing in grid mode";
  c.correction->correct_precipitation_grid();
  for (const cell &x : cells)
    EXPECT_NEAR(p[x.r][x.c], x.expected, 1e-12) << x.r << "," << x.c;
}

// The grid has 3 columns and 2 rows of 100 m from (1000, 2000); its second text line "4 5 6" is
// row 2, the lower one (y 2000..2100), and points outside take the nearest edge cell.
TEST(PrecipitationCorrection, PointValueOfAGridInputTakesTheEdgeCell) {
  step_fixture f;
  f.write("t.txt", station_file_text("250", "1000", "2000",
                                     "2001 1 1 0 t.asc\n2001 1 1 1 t.asc\n"));
  f.write("t.asc", "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize "
                   "100\nnodata_value -9999\n"
                   "1 2 3\n4 5 6\n");
  step_section t;
  t.method = 9;
  t.files = "$D/t.txt\n";
  f.write_control("[temperature]\n" + with_dir(f, t.text()));
  // Set before the input is built, so the build sees it.
  f.ctx.input_directory = &f.out_dir;
  int status = -1;
  input_ptr in = f.build("temperature", status);
  ASSERT_EQ(status, 0) << f.console();
  // The first step loads t.asc; the ASSERT confirms that the file's second line lands in row 2.
  in->interpolate(0, 1, 1, 2001);
  ASSERT_EQ(in->result()[2][1], 4) << f.console();
  struct row {
    double x, y, expected;
  };
  // (500, 2050) lies west of the grid in the lower row (4); (1050, 1500) lies south in column 1
  // (4); (1250, 2150) is column 3 of the upper row (3); (5000, 9000) is clamped to the upper right
  // cell (3); (1150, 2050) is inside, column 2 of the lower row (5).
  const row rows[] = {{500, 2050, 4},
                      {1050, 1500, 4},
                      {1250, 2150, 3},
                      {5000, 9000, 3},
                      {1150, 2050, 5}};
  // Scratch space for interpolate_at_point.
  double buffer[4];
  for (const row &r : rows)
    EXPECT_EQ(in->interpolate_at_point(buffer, r.x, r.y, 0), r.expected)
        << r.x << "," << r.y;
}

} // namespace

}  // namespace test_precicorr

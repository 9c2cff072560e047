// What a new user starts from: the template control file runs as shipped,
// alike on 1 and 3 processes, and gives a discharge; the zone and flow-time
// grids that scripts/basin_from_dem.py derives from an elevation model are
// right on a hand-made valley and run the alpine example in place of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/text_files.h"
#include "support/text_match.h"

namespace cli_first_basin {

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT =
    fs::path(VELMO_EXAMPLES).parent_path() / "scripts/basin_from_dem.py";

std::string read_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The routed discharge of the statistics file's column (1 = first subbasin)
// in every dated row.
std::vector<double> discharge(const std::string &qstat, size_t column) {
  std::vector<double> q;
  std::istringstream in(qstat);
  std::string line;
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
  }
  while (std::getline(in, line) && line.rfind("---", 0) != 0) {
    std::istringstream row(line);
    std::vector<double> fields;
    for (double v = 0; row >> v;)
      fields.push_back(v);
    if (fields.size() < 4 + column)
      return {};
    q.push_back(fields[3 + column]);
  }
  return q;
}

void expect_sane_discharge(const std::vector<double> &q, size_t days) {
  ASSERT_EQ(q.size(), days);
  for (double v : q)
    EXPECT_TRUE(std::isfinite(v) && v > 0 && v < 1000) << v;
}

int run_shell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The script run in the working directory with the arguments given; what it
// prints goes to out.txt, its warnings to err.txt.
int run_script(const cli_workdir &dir, const std::string &arguments) {
  return run_shell("cd " + shell_quote(dir.path()) + " && python3 " +
                   shell_quote(SCRIPT) + " " + arguments +
                   " > out.txt 2> err.txt");
}

// The first five header lines of a text grid (all but nodata_value).
std::string georeference(const std::string &grid) {
  std::istringstream in(grid);
  std::string lines, line;
  for (int i = 0; i < 5 && std::getline(in, line); ++i)
    lines += line + "\n";
  return lines;
}

// Two branches falling from the north-west and the north-east meet in the
// middle of the grid and flow on south to the outlet, 100 m cells inside a
// nodata border. Drainage areas [cells]: 1 at the branches' tops, 2 below
// them, 5 at the confluence (row 4, column 4), then 6 and 7.
const std::string Y_VALLEY = "ncols 7\nnrows 7\nxllcorner 0\nyllcorner "
                             "0\ncellsize 100\nnodata_value -1\n"
                             "-1 -1 -1 -1 -1 -1 -1\n"
                             "-1 50 -1 -1 -1 52 -1\n"
                             "-1 -1 40 -1 41 -1 -1\n"
                             "-1 -1 -1 30 -1 -1 -1\n"
                             "-1 -1 -1 20 -1 -1 -1\n"
                             "-1 -1 -1 10 -1 -1 -1\n"
                             "-1 -1 -1 -1 -1 -1 -1\n";

TEST(FirstBasin, TemplateRunsAlikeOnOneAndThreeProcessesAndGivesADischarge) {
  std::map<int, std::map<std::string, std::string>> outputs;
  for (int np : {1, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(),
             fs::copy_options::recursive);
    std::string speeds;
    for (int p = 0; p < np; ++p)
      speeds += "1\n";
    dir.write("MpiSpeedFactor.dat", speeds);
    const run_result r = dir.run_velmo(np, {"template.ctl"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto &item : fs::directory_iterator(dir.file("output"))) {
      const std::string name = item.path().filename().string();
      if (depends_on_process_count(name)) continue;
      outputs[np][name] = read_bytes(item.path());
    }
    expect_sane_discharge(discharge(outputs[np]["qstat.sta"], 1), 90);
  }
  EXPECT_EQ(outputs[1], outputs[3]);
}

// A valley of four cells falling to the east inside a nodata border, 100 m
// cells: every cell drains to the next, the easternmost is the outlet. Below
// the channel area all flow goes at the slope velocity: the outlet takes
// half a cell (50 m / 0.3 m/s = 166.7 s), every cell upstream 333.3 s more.
TEST(FirstBasin, BasinScriptFollowsTheSlopeToTheOutlet) {
  cli_workdir dir;
  dir.write("dem.asc",
            "ncols 6\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize "
            "100\nnodata_value -1\n"
            "-1 -1 -1 -1 -1 -1\n-1 40 30 20 10 -1\n-1 -1 -1 -1 -1 -1\n");
  ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && python3 " +
                      shell_quote(SCRIPT) +
                      " dem.asc zones.asc flow_times.asc --outlet 7 450 150 "
                      "--snap 0 > out.txt"),
            0)
      << dir.read("out.txt");
  const double n = -9999;
  const std::vector<double> zones = {n, n, n, n, n, n, n, 7, 7,
                                     7, 7, n, n, n, n, n, n, n};
  const std::vector<double> times = {n,   n,   n, n, n, n, n, 1167, 833,
                                     500, 167, n, n, n, n, n, n,    n};
  EXPECT_EQ(grid_values(dir.read("zones.asc")), zones);
  EXPECT_EQ(grid_values(dir.read("flow_times.asc")), times);
  EXPECT_NE(dir.read("out.txt").find("subbasin 7: 4 cells, 0.04 km2"),
            std::string::npos)
      << dir.read("out.txt");
}

// The derived grids carry the elevation model's corner and cell size as the
// DEM's header writes them, so that Velmo finds the header it compares with
// the zone grid's: a corner of seven digits, corners given as cell centres,
// fractions and a cell size of seven digits. The example basin's control
// file runs on the DEM and the two grids. (A DEM's nodata value must not
// exceed the zone grid's -9999.)
TEST(FirstBasin, GridsDerivedFromADemOfAnyCornerAreReadByVelmo) {
  struct dem_header {
    std::string name;
    std::string lines;  // the corner and cell-size lines of the DEM
    double x_west, y_south, cell;  // lower-left corner of the grid [m]
  };
  const std::vector<dem_header> headers = {
      {"seven-digit corner", "xllcorner 512300\nyllcorner 4038545\ncellsize 100\n",
       512300, 4038545, 100},
      {"centres of the lower-left cell",
       "xllcenter 512350\nyllcenter 4038595\ncellsize 100\n", 512300, 4038545, 100},
      {"fractions and a seven-digit cell size",
       "XLLCORNER 1234567.5\nYLLCORNER 4038545.25\nCELLSIZE 92.61257\n", 1234567.5,
       4038545.25, 92.61257},
  };
  for (const dem_header &h : headers) {
    SCOPED_TRACE(h.name);
    cli_workdir dir;
    copy_example_basin(dir);
    dir.write("MpiSpeedFactor.dat", "1\n");
    const std::string n = "-9999 -9999 -9999 -9999 -9999 -9999\n";
    const std::string dem = "ncols 6\nnrows 3\n" + h.lines + "nodata_value -9999\n" + n +
                            "-9999 40 30 20 10 -9999\n" + n;
    dir.write("dem.asc", dem);
    std::ostringstream outlet;
    outlet.precision(12);
    outlet << "--outlet 1 " << h.x_west + 4.5 * h.cell << " " << h.y_south + 1.5 * h.cell;
    ASSERT_EQ(run_script(dir, "dem.asc zones.asc flow_times.asc --snap 0 " + outlet.str()), 0)
        << dir.read("err.txt");
    for (const char *grid : {"zones.asc", "flow_times.asc"})
      EXPECT_EQ(georeference(dir.read(grid)), georeference(dem)) << grid;

    std::string control = dir.read("basin.ctl");
    control = replaced(control,
                       "[standard_grids]\n3\n"
                       "$grids//soil_depth.asc soil_depth fillcode = 1 writecode = 8 "
                       "statfile = soil_depth.sta statcode = 2001\n"
                       "none.asc initial_gw_depth fillcode = 0 readcode = 0 defaultValue = 2.0\n"
                       "$grids//zones.asc regression_regions fillcode = 0   # one regression "
                       "region per subbasin\n",
                       "[standard_grids]\n1\n$grids//flow_times.asc flow_times fillcode = 0\n");
    dir.write("basin.ctl", control);
    const run_result r = dir.run_velmo(0, {"basin.ctl"});
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

// Outlets given within the snap distance of one channel cell both move onto
// it: the script says so, naming both, and keeps the first. Without snapping
// the two headwater outlets stay apart and the basin has three subbasins.
TEST(FirstBasin, BasinScriptWarnsWhenTwoOutletsSnapOntoOneCell) {
  const std::string warning =
      "WARNING: outlets 1 (250 450) and 2 (450 450) both move onto the cell of row 4 "
      "column 4 (within --snap 1 cells): subbasin 2 is left out, its cells belong to "
      "subbasin 1; give a smaller --snap or outlets farther apart\n";
  struct row {
    int snap;
    std::string warned;  // the whole of standard error
    std::vector<std::string> subbasins;
    std::vector<std::string> missing;
  };
  const std::vector<row> rows = {
      {1, warning,
       {"subbasin 1: 5 cells, 0.05 km2, outlet row 4 column 4, drains into 3",
        "subbasin 3: 2 cells, 0.02 km2, outlet row 6 column 4, drains into the outlet"},
       {"subbasin 2:"}},
      {0, "",
       {"subbasin 1: 2 cells, 0.02 km2, outlet row 3 column 3, drains into 3",
        "subbasin 2: 2 cells, 0.02 km2, outlet row 3 column 5, drains into 3",
        "subbasin 3: 3 cells, 0.03 km2, outlet row 6 column 4, drains into the outlet"},
       {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.snap);
    cli_workdir dir;
    dir.write("dem.asc", Y_VALLEY);
    ASSERT_EQ(run_script(dir, "dem.asc zones.asc flow_times.asc --outlet 1 250 450 "
                              "--outlet 2 450 450 --outlet 3 350 150 --snap " +
                                  std::to_string(r.snap)),
              0)
        << dir.read("err.txt");
    EXPECT_EQ(dir.read("err.txt"), r.warned);
    const std::string printed = dir.read("out.txt");
    for (const std::string &line : r.subbasins)
      EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
    for (const std::string &line : r.missing)
      EXPECT_EQ(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
}

// Before any outlet is chosen, the flow accumulation shows the channel
// network: every cell holds the number of cells that drain through it,
// itself included, under the DEM's own georeference.
TEST(FirstBasin, BasinScriptWritesTheFlowAccumulationWithoutOutlets) {
  cli_workdir dir;
  dir.write("dem.asc", Y_VALLEY);
  ASSERT_EQ(run_script(dir, "dem.asc --accumulation accumulation.asc"), 0) << dir.read("err.txt");
  const std::string grid = dir.read("accumulation.asc");
  EXPECT_EQ(georeference(grid), georeference(Y_VALLEY));
  const double n = -9999;
  const std::vector<double> cells = {n, n, n, n, n, n, n,  //
                                     n, 1, n, n, n, 1, n,  //
                                     n, n, 2, n, 2, n, n,  //
                                     n, n, n, 5, n, n, n,  //
                                     n, n, n, 6, n, n, n,  //
                                     n, n, n, 7, n, n, n,  //
                                     n, n, n, n, n, n, n};
  EXPECT_EQ(grid_values(grid), cells);
  EXPECT_FALSE(dir.exists("zones.asc"));
}

// Three subbasins in a row along a valley falling to the east, 100 m cells,
// two cells each: 1 drains into 2, 2 into 3. A reach's TG area is its whole
// catchment, so the printed areas grow downstream while the own areas stay.
TEST(FirstBasin, BasinScriptGivesEachReachItsWholeCatchmentArea) {
  cli_workdir dir;
  dir.write("dem.asc", "ncols 8\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize "
                       "100\nnodata_value -1\n"
                       "-1 -1 -1 -1 -1 -1 -1 -1\n-1 60 50 40 30 20 10 -1\n"
                       "-1 -1 -1 -1 -1 -1 -1 -1\n");
  ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && python3 " + shell_quote(SCRIPT) +
                      " dem.asc zones.asc flow_times.asc --outlet 3 650 150 --outlet 1 250 150 "
                      "--outlet 2 450 150 --snap 0 > out.txt"),
            0)
      << dir.read("out.txt");
  const std::string printed = dir.read("out.txt");
  for (const char *line :
       {"subbasin 1: 2 cells, 0.02 km2, outlet row 2 column 3, drains into 2; "
        "routing: TG 1 (A= 0.02, f= 1)",
        "subbasin 2: 2 cells, 0.02 km2, outlet row 2 column 5, drains into 3; "
        "routing: TG 2 (A= 0.04, f= 1)",
        "subbasin 3: 2 cells, 0.02 km2, outlet row 2 column 7, drains into the outlet; "
        "routing: TG 3 (A= 0.06, f= 1)"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

// The alpine example with the derived grids and the areas the script prints
// in place of its own, for its first month.
TEST(FirstBasin, GridsDerivedFromTheAlpineDemRunTheExample) {
  cli_workdir dir;
  const fs::path example = fs::path(VELMO_EXAMPLES) / "alpine";
  for (const auto &item : fs::directory_iterator(example)) {
    const std::string ext = item.path().extension().string();
    if (ext == ".asc" || ext == ".dat")
      fs::copy_file(item.path(), dir.file(item.path().filename()));
  }
  fs::create_directory(dir.file("output"));
  ASSERT_EQ(
      run_shell("cd " + shell_quote(dir.path()) + " && python3 " +
                shell_quote(SCRIPT) +
                " dem.asc zones.asc flow_times.asc --outlet 1 644150 213050 "
                "--outlet 2 "
                "644750 213050 --outlet 3 644450 210350 --snap 1 > out.txt"),
      0);
  const std::string printed = dir.read("out.txt");
  const std::vector<double> own =
      grid_values(read_bytes(example / "zones.asc"));
  const std::vector<double> derived = grid_values(dir.read("zones.asc"));
  const std::vector<double> times = grid_values(dir.read("flow_times.asc"));
  ASSERT_EQ(derived.size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(derived[i] == -9999, own[i] == -9999) << "cell " << i;
    EXPECT_EQ(times[i] > 0, derived[i] != -9999) << "cell " << i;
  }

  std::string control = read_bytes(example / "alpine.ctl");
  for (const auto &[from, to] : std::map<std::string, std::string>{
           {"$set $endmonth = 12\n", "$set $endmonth = 1\n"},
           {"$set $endyear = 2003\n", "$set $endyear = 2001\n"}}) {
    const size_t at = control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    control.replace(at, from.size(), to);
  }
  int replaced = 0;
  for (const auto& m : all_matches(printed, "routing: (TG (\\d) \\(A= [0-9.]+, f= 1\\))")) {
    control = replace_matches(control, "TG " + m[2] + " \\(A= [0-9.]+, f= 1\\)", m[1]);
    ++replaced;
  }
  ASSERT_EQ(replaced, 3) << printed;
  dir.write("alpine.ctl", control);
  const run_result r = dir.run_velmo(2, {"alpine.ctl"});
  ASSERT_EQ(r.status, 0) << r.output;
  // The printed areas are the ones the routing derives from the zone grid.
  EXPECT_EQ(r.output.find("area in contr.file"), std::string::npos) << r.output;
  expect_sane_discharge(discharge(dir.read("output/qstat.sta"), 3), 31);
}

} // namespace

}  // namespace cli_first_basin

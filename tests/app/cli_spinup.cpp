// SpinUp as a user meets it, on the example basin (no meteorological input,
// so every period is one step and adds one row to the statistics file of
// "soil_depth"): the repetitions, the pre-SpinUp that needs a temperature
// input, and the grids of the hydrologic response units on one and on three
// processes; on the template basin, the soil state a spin-up with units by
// elevation class leaves to the run that reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_files.h"

namespace cli_spinup {

namespace {

using grid_rows = std::vector<std::vector<double>>;

// The example basin's control file with its "[SpinUp]" section replaced.
void set_spinup(const cli_workdir& dir, const std::string& body) {
  std::string control = dir.read("basin.ctl");
  const std::string old_section = "[SpinUp]\n0\n";
  const size_t at = control.find(old_section);
  ASSERT_NE(at, std::string::npos);
  control.replace(at, old_section.size(), "[SpinUp]\n" + body);
  dir.write("basin.ctl", control);
}

std::vector<std::string> xml_lines(const cli_workdir& dir) {
  std::string why;
  auto lines = diag_xml_lines(dir.read("Velmo_Diag_0.xml"), &why);
  EXPECT_FALSE(lines.empty()) << why;
  return lines;
}

int count_line(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Rows of the statistics file that hold a step (dated -9999 without input).
int step_rows(const cli_workdir& dir) {
  std::istringstream in(dir.read("output/soil_depth.sta"));
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("-9999\t")) ++n;
  return n;
}

// The values of a text grid file, rows from the north.
grid_rows read_text_grid(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  double value = 0;
  int ncols = 0, nrows = 0;
  for (int k = 0; k < 6; ++k) {
    in >> word >> value;
    if (word == "ncols") ncols = static_cast<int>(value);
    if (word == "nrows") nrows = static_cast<int>(value);
  }
  grid_rows rows(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols)));
  for (auto& row : rows)
    for (double& v : row) in >> v;
  return rows;
}

std::string repetition_entry(int run, int repetitions) {
  return diag_line(3, "SpinUp reached end of defined time range for run #" + std::to_string(run) +
                          ", resetting inputs and starting again now "
                          "(repetition " +
                          std::to_string(run + 1) + " of " + std::to_string(repetitions) + ")");
}

TEST(SpinUp, RepetitionsOfThePeriod) {
  struct row {
    std::string name;
    std::string section;  // switch, flag and repetitions
    int np;
    int periods;  // steps simulated (one per period)
    int repetitions_entries;
    int repetitions;
  };
  const std::vector<row> rows = {
      {"switch 1, 3 repetitions", "1\n0 3\n", 0, 3, 2, 3},
      {"switch 1, 3 repetitions on 3 processes", "1\n0 3\n", 3, 3, 2, 3},
      {"switch 1, 1 repetition", "1\n0 1\n", 0, 1, 0, 1},
      {"switch 1, no repetition: no step", "1\n0 0\n", 0, 0, 0, 0},
      {"switch 1, -2 repetitions: no step", "1\n0 -2\n", 0, 0, 0, -2},
      {"switch 2, 3 repetitions: once", "2\n0 3\n", 0, 1, 0, 3},
      {"switch 0", "0\n", 0, 1, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    cli_workdir dir;
    copy_example_basin(dir);
    set_spinup(dir, r.section + "1\nelevation_model 100 linear\n");
    const run_result result = dir.run_velmo(r.np, {"basin.ctl"});
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = xml_lines(dir);
    EXPECT_EQ(step_rows(dir), r.periods);
    for (int run = 1; run <= r.repetitions_entries; ++run)
      EXPECT_EQ(count_line(lines, repetition_entry(run, r.repetitions)), 1) << run;
    const int all_entries =
        static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
          return l.find("SpinUp reached end of defined time range") != std::string::npos;
        }));
    EXPECT_EQ(all_entries, r.repetitions_entries);
    EXPECT_EQ(count_line(lines, diag_line(4, "reached end of simulation sucessfully")), 1);
  }
}

TEST(SpinUp, PreSpinUpNeedsATemperatureInput) {
  // The example basin has no meteorological input at all.
  cli_workdir dir;
  copy_example_basin(dir);
  set_spinup(dir, "1\n1 3\n1\nelevation_model 100 linear\n");
  const run_result result = dir.run_velmo(0, {"basin.ctl"});
  EXPECT_EQ(result.status, 1035 % 256) << result.output;
  const auto lines = xml_lines(dir);
  EXPECT_EQ(count_line(lines, diag_line(0,
                                        "temperature interpolation not found. This is "
                                        "required for pre-SpinUp! (no regions should be "
                                        "used for pre-SpinUp)")),
            1);
  EXPECT_EQ(count_line(lines, diag_line(0, "Exception in Modellapplication::run() caught!")), 1);
  EXPECT_EQ(step_rows(dir), 0);
}

TEST(SpinUp, BrokenUnitDefinitionsStopTheRun) {
  struct row {
    std::string name;
    std::string section;
    int code;
    std::string entry;
  };
  const std::vector<row> rows = {
      {"no grid of units", "1\n0 3\n0\n", 1030,
       "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond "
       "Units, HRU; used for SpinUp mode)"},
      {"class grid that does not exist", "1\n0 3\n1\nland_cover 1 linear\n", 33,
       "Wether land_cover, [land_cover] or land_cover"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    cli_workdir dir;
    copy_example_basin(dir);
    set_spinup(dir, r.section);
    const run_result result = dir.run_velmo(0, {"basin.ctl"});
    EXPECT_EQ(result.status, r.code % 256) << result.output;
    EXPECT_NE(result.output.find(r.entry), std::string::npos) << result.output;
    EXPECT_EQ(count_line(xml_lines(dir), diag_line(0,
                                                   "exceptions in ModellApplication::init() "
                                                   "caught!")),
              1);
  }
}

// On every process count, the units of a process are the classes of its own
// cells: two of its cells share an id exactly when they share the class
// floor(elevation / 100). Each process numbers its units 1, 2, ... in the
// scan order of its cells, and the gathered grids hold every process's ids.
TEST(SpinUp, UnitGridsOnOneAndThreeProcesses) {
  for (int np : {1, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    set_spinup(dir, "1\n0 1\n1\nelevation_model 100 linear\n");
    const run_result result = dir.run_velmo(np, {"basin.ctl"});
    ASSERT_EQ(result.status, 0) << result.output;
    const grid_rows dem = read_text_grid(dir.read("dem.asc"));
    const grid_rows zones = read_text_grid(dir.read("zones.asc"));
    const grid_rows owner = read_text_grid(dir.read("output/MPIRegions_0"));
    const grid_rows units = read_text_grid(dir.read("output/All_HydrologicResponseUnits"));
    const grid_rows masters = read_text_grid(dir.read("output/Master_HydrologicResponseUnits"));
    ASSERT_EQ(units.size(), zones.size());

    for (int p = 0; p < np; ++p) {
      SCOPED_TRACE(p);
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%03d", p);
      const grid_rows own_masters =
          read_text_grid(dir.read(std::string("output/Master_HydrologicResponseUnits") + suffix));
      std::map<double, double> id_of_class;
      std::map<double, double> class_of_id;
      std::vector<double> first_seen;  // ids in the scan order of their first cells
      for (size_t r = 0; r < zones.size(); ++r) {
        for (size_t c = 0; c < zones[r].size(); ++c) {
          if (zones[r][c] == -9999 || owner[r][c] != p) continue;
          const double id = units[r][c];
          const double cls = std::floor(dem[r][c] / 100);
          ASSERT_NE(id, -9999) << r << " " << c;
          if (id_of_class.count(cls) == 0) {
            id_of_class[cls] = id;
            first_seen.push_back(id);
            // The master grids mark exactly the first cell of each unit.
            EXPECT_EQ(masters[r][c], id);
            EXPECT_EQ(own_masters[r][c], id);
          } else {
            EXPECT_EQ(masters[r][c], -9999);
          }
          EXPECT_EQ(id_of_class[cls], id);
          if (class_of_id.count(id) == 0) class_of_id[id] = cls;
          EXPECT_EQ(class_of_id[id], cls);
        }
      }
      for (size_t k = 0; k < first_seen.size(); ++k)
        EXPECT_EQ(first_seen[k], static_cast<double>(k + 1));
    }
  }
}

// The template basin over 1 to 3 January 2001 in dir, its folder the output
// folder, with the soil's state written at the end of the run: with spin_up
// a spin-up of one period with units by elevation classes of 50 m from the
// ini_gw_level start, else a run that reads the state.
void write_template_chain(const cli_workdir& dir, bool spin_up) {
  std::string control = replaced(copy_example_inputs(dir, "template", 3), "$set $out = output/\n", "$set $out = ./\n");
  control = replaced(control, "31      # end day\n3       # end month",
                     "3       # end day\n1       # end month");
  for (const char* grid : {"theta.stack", "hh.stack", "hgeo.stack", "gw_depth.asc", "gw_theta.asc",
                           "gw_level.asc", "baseflow.asc"})
    control =
        replaced(control, std::string("\n") + grid + "\n0\n", std::string("\n") + grid + "\n3\n");
  if (spin_up)
    control =
        replaced(control, "[SpinUp]\n0\n", "[SpinUp]\n1\n0 1\n1\nelevation_model 50 linear\n");
  else
    control = replaced(control, "0       # readgrid: initial soil state",
                       "1       # readgrid: initial soil state");
  dir.write("chain.ctl", control);
}

// The values of a text stack file: [row][column][level], rows from the north.
std::vector<grid_rows> read_text_stack(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  double value = 0;
  int ncols = 0, nrows = 0, levels = 0;
  for (int k = 0; k < 12; ++k) {
    in >> word >> value;
    if (word == "stack_ncols") ncols = static_cast<int>(value);
    if (word == "nrows") nrows = static_cast<int>(value);
    if (word == "numlevels") levels = static_cast<int>(value);
  }
  std::vector<grid_rows> stack(
      static_cast<size_t>(nrows),
      grid_rows(static_cast<size_t>(ncols), std::vector<double>(static_cast<size_t>(levels) + 1)));
  for (auto& row : stack)
    for (auto& cell : row)
      for (double& v : cell) in >> v;
  return stack;
}

// The pressure head of a level [m]: its hydraulic head minus the height the
// head belongs to, the surface for level 0 and the middle of the layer for
// the others.
double pressure_head(const std::vector<double>& heads, const std::vector<double>& heights,
                     size_t level) {
  const double reference = level == 0 ? heights[0] : (heights[level - 1] + heights[level]) / 2;
  return heads[level] - reference;
}

// The files hold six significant digits: at most 0.005 m off in a head or
// height of 1000 m or more, so two pressure heads of one value differ by at
// most 0.02 m.
constexpr double PRINTED_HEADS = 0.021;  // [m]

// A spin-up with units by elevation classes of 50 m hands every cell the
// water of its unit's master, which may lie up to 50 m higher or lower. The
// state it writes keeps every cell's own heights and gives it the master's
// pressure heads at every level; a run that reads it then holds, at the
// surface and in the bottom layer (levels no pass of the head computation
// touches), the pressure heads of the state it read, not the height of
// another cell.
TEST(SpinUp, StateOfUnitsByElevationKeepsEveryCellsOwnHeights) {
  for (int np : {1, 3}) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    cli_workdir dir;
    write_template_chain(dir, true);
    const run_result spin = dir.run_velmo(np, {"chain.ctl"});
    ASSERT_EQ(spin.status, 0) << spin.output;
    const grid_rows dem = read_text_grid(dir.read("dem.asc"));
    const grid_rows zones = read_text_grid(dir.read("zones.asc"));
    const grid_rows owner = read_text_grid(dir.read("MPIRegions_0"));
    const grid_rows units = read_text_grid(dir.read("All_HydrologicResponseUnits"));
    const grid_rows masters = read_text_grid(dir.read("Master_HydrologicResponseUnits"));
    const std::vector<grid_rows> heights = read_text_stack(dir.read("hgeo.stack"));
    const std::vector<grid_rows> heads = read_text_stack(dir.read("hh.stack"));
    ASSERT_EQ(heads.size(), zones.size());
    ASSERT_EQ(heights.size(), zones.size());
    ASSERT_GT(heads[0][0].size(), 2u);
    const size_t bottom = heads[0][0].size() - 1;

    // The master cell of every unit, by process and id (ids count per process).
    std::map<std::pair<double, double>, std::pair<size_t, size_t>> master_of;
    for (size_t r = 0; r < zones.size(); ++r)
      for (size_t c = 0; c < zones[r].size(); ++c)
        if (zones[r][c] != -9999 && masters[r][c] != -9999)
          master_of[{owner[r][c], masters[r][c]}] = {r, c};

    int members_elsewhere = 0;  // members more than 1 m above or below their master
    int wrong_heights = 0, wrong_pressures = 0;
    std::string first_wrong;
    for (size_t r = 0; r < zones.size(); ++r)
      for (size_t c = 0; c < zones[r].size(); ++c) {
        if (zones[r][c] == -9999) continue;
        const auto found = master_of.find({owner[r][c], units[r][c]});
        ASSERT_NE(found, master_of.end()) << r << " " << c;
        const auto [mr, mc] = found->second;
        if (std::fabs(dem[r][c] - dem[mr][mc]) > 1) ++members_elsewhere;
        if (std::fabs(heights[r][c][0] - dem[r][c]) > PRINTED_HEADS / 4) {
          if (wrong_heights++ == 0)
            first_wrong = "surface of (" + std::to_string(r) + ", " + std::to_string(c) + ")";
        }
        for (size_t l = 0; l <= bottom; ++l) {
          const double own = pressure_head(heads[r][c], heights[r][c], l);
          const double master = pressure_head(heads[mr][mc], heights[mr][mc], l);
          if (std::fabs(own - master) > PRINTED_HEADS && wrong_pressures++ == 0)
            first_wrong += " level " + std::to_string(l) + " of (" + std::to_string(r) + ", " +
                           std::to_string(c) + "): " + std::to_string(own) + " m, master " +
                           std::to_string(master) + " m";
        }
      }
    ASSERT_GT(members_elsewhere, 0) << "no unit holds cells of different heights";
    EXPECT_EQ(wrong_heights, 0) << first_wrong;
    EXPECT_EQ(wrong_pressures, 0) << first_wrong;

    write_template_chain(dir, false);
    const run_result next = dir.run_velmo(np, {"chain.ctl"});
    ASSERT_EQ(next.status, 0) << next.output;
    const std::vector<grid_rows> next_heights = read_text_stack(dir.read("hgeo.stack"));
    const std::vector<grid_rows> next_heads = read_text_stack(dir.read("hh.stack"));
    ASSERT_EQ(next_heads.size(), zones.size());
    int offsets = 0;
    std::string first_offset;
    for (size_t r = 0; r < zones.size(); ++r)
      for (size_t c = 0; c < zones[r].size(); ++c) {
        if (zones[r][c] == -9999) continue;
        for (size_t l : {size_t{0}, bottom}) {
          const double read = pressure_head(heads[r][c], heights[r][c], l);
          const double kept = pressure_head(next_heads[r][c], next_heights[r][c], l);
          if (std::fabs(kept - read) > PRINTED_HEADS && offsets++ == 0)
            first_offset = "level " + std::to_string(l) + " of (" + std::to_string(r) + ", " +
                           std::to_string(c) + "): " + std::to_string(kept) + " m after " +
                           std::to_string(read) + " m";
        }
      }
    EXPECT_EQ(offsets, 0) << first_offset;
  }
}

// The alpine basin (three subbasins, the headwaters' channels routed into
// the lowest, groundwater flow on) over 1 to 3 January 2001 in dir, its
// folder the output folder, with the soil's state written at the end of the
// run: with spin_up a spin-up of two periods (which runs without the
// groundwater model) from the ini_gw_level start, else a run with the
// groundwater model that reads the state.
void write_alpine_chain(const cli_workdir& dir, bool spin_up, int processes) {
  std::string control = replaced(copy_example_inputs(dir, "alpine", processes), "$set $out = output/\n", "$set $out = ./\n");
  control = replaced(control, "$set $endday = 31\n", "$set $endday = 3\n");
  control = replaced(control, "$set $endmonth = 12\n", "$set $endmonth = 1\n");
  control = replaced(control, "$set $endyear = 2003\n", "$set $endyear = 2001\n");
  for (const char* grid : {"theta.stack", "hh.stack", "hgeo.stack", "gw_depth.asc", "gw_theta.asc",
                           "gw_level.asc", "baseflow.asc", "ponding.asc"})
    control =
        replaced(control, std::string("\n") + grid + "\n0\n", std::string("\n") + grid + "\n3\n");
  if (spin_up)
    control =
        replaced(control, "[SpinUp]\n0\n", "[SpinUp]\n1\n0 2\n1\nelevation_model 50 linear\n");
  else
    control = replaced(control, "0       # readgrid: initial soil state",
                       "1       # readgrid: initial soil state");
  dir.write("chain.ctl", control);
}

// The water balance of every day but the first (its own start) of the run
// of write_alpine_chain in dir: scripts/water_balance.py on copies of its
// statistics cut after day k balances days 2 to k, for k = 2 .. days.
void expect_every_day_balanced(const cli_workdir& dir, int days) {
  namespace fs = std::filesystem;
  const std::string script =
      (fs::path(VELMO_EXAMPLES).parent_path() / "scripts" / "water_balance.py").string();
  for (int k = 2; k <= days; ++k) {
    SCOPED_TRACE("days 2 to " + std::to_string(k));
    const std::string cut = "cut_after_day_" + std::to_string(k);
    fs::create_directories(dir.file(cut));
    for (const auto& item : fs::directory_iterator(dir.path())) {
      if (item.path().extension() != ".sta") continue;
      const std::string name = item.path().filename().string();
      std::istringstream in(dir.read(name));
      std::string kept, line;
      int dated = 0;
      while (std::getline(in, line)) {
        const std::string first = line.substr(0, line.find('\t'));
        const bool is_dated = line.find('\t') != std::string::npos && !first.empty() &&
                              first.find_first_not_of(" 0123456789") == std::string::npos;
        if (is_dated && ++dated > k) break;
        kept += line + "\n";
      }
      dir.write(cut + "/" + name, kept);
    }
    const run_result r = run_shell("cd " + shell_quote(dir.path()) + " && python3 " +
                                   shell_quote(script) + " chain.ctl --output " + cut + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("balance closed"), std::string::npos) << r.output;
  }
}

// A spin-up runs without the groundwater model, so the channel routing's
// part of the state it writes holds no river flows, which only that model
// uses. The run with groundwater flow that reads the state starts them from
// its initial routing, says so once, and leaves a state with them.
TEST(SpinUp, RunWithGroundwaterFlowReadsTheSpinUpsState) {
  const std::string river_flows = "(riverflow_table[";
  const std::string info =
      "the section [routing_model] of storage.ste_0 holds no river flows of the channels (the run "
      "that wrote it had no groundwater model): they start from the initial routing";
  const std::string release_info =
      "the state was written by a run without the groundwater model: its grid baseflow.asc holds "
      "the base flow of the soil columns (mm per step), not the release of the groundwater model "
      "(m/s); the release starts from 0";
  for (int np : {1, 3}) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    cli_workdir dir;
    write_alpine_chain(dir, true, np);
    const run_result spin = dir.run_velmo(np, {"chain.ctl"});
    ASSERT_EQ(spin.status, 0) << spin.output;
    const std::string spun = dir.read("storage.ste_0");
    ASSERT_NE(spun.find("(wqtab[local tributary 2]"), std::string::npos) << spun;
    EXPECT_EQ(spun.find(river_flows), std::string::npos) << spun;

    write_alpine_chain(dir, false, np);
    const run_result next = dir.run_velmo(np, {"chain.ctl"});
    ASSERT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(count_line(xml_lines(dir), diag_line(3, info)), 1) << next.output;
    EXPECT_NE(dir.read("gwex.sta").find("2001\t 1\t 3\t 0"), std::string::npos);
    EXPECT_NE(dir.read("storage.ste_0").find(river_flows), std::string::npos);
    // The spin-up's baseflow.asc holds its columns' base flow in mm per
    // step, not the groundwater model's release in m/s: taken for the
    // release, it moved water through the first step's recharge that the
    // balance did not find again.
    EXPECT_EQ(count_line(xml_lines(dir), diag_line(3, release_info)), 1) << next.output;
    expect_every_day_balanced(dir, 3);
  }
}

}  // namespace

}  // namespace cli_spinup

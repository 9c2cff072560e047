// Chains of the alpine example with one optional module switched off in
// turn, four April days with rain and snow. Where a later module needs the
// grids the switched-off module would make, the control file gives them as
// standard grids, as a user driving the soil with evapotranspiration from
// elsewhere does.
//
// For every chain: the run ends with 0 and writes no nan; the basin's water
// balance closes to the rounding of the statistics files,
//     P - ET - R - dS = 0
// with the terms of examples/alpine/evaluate.py (P the precipitation, ET the
// real evapotranspiration, R the soil's runoff, dS the change of snow,
// interception, ponds, soil water and the subbasins' runoff storages); and
// the statistics of the real evapotranspiration and the real soil
// evaporation equal the zone means of the grids the run wrote at its last
// step.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"

namespace cli_module_chains {

namespace {

namespace fs = std::filesystem;

std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// The first value line of a section set to 0: the module is off.
std::string switched_off(const std::string& control, const std::string& section) {
  const std::string head = "[" + section + "]\n";
  const size_t at = control.find(head);
  EXPECT_NE(at, std::string::npos) << section;
  if (at == std::string::npos) return control;
  const size_t line = at + head.size();
  const size_t end = control.find('\n', line);
  std::string off = control;
  off.replace(line, end - line, "0       # switched off");
  return off;
}

// Rows of a statistics file: per date the values of its columns (the zones,
// then the basin's mean), and the largest number of decimals of each.
struct statistics {
  std::vector<std::string> columns;
  std::vector<double> shares;  // of each zone in the basin
  std::vector<std::vector<double>> rows;
  std::vector<int> decimals;
  double half_unit(size_t column) const { return 0.5 * std::pow(10.0, -decimals[column]); }
  size_t total() const { return columns.size() - 1; }
};

statistics read_statistics(const std::string& text) {
  statistics s;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string p; std::getline(fields, p, '\t');) parts.push_back(p);
    if (parts.size() < 5) continue;
    if (parts[0] == "YY") {
      s.columns.assign(parts.begin() + 4, parts.end());
      s.decimals.assign(s.columns.size(), 0);
      continue;
    }
    if (parts.size() != s.columns.size() + 4) continue;
    if (parts[0] == "--") {
      for (size_t k = 4; k < parts.size(); ++k) s.shares.push_back(std::stod(parts[k]));
      continue;
    }
    if (parts[0].find_first_not_of(" 0123456789") != std::string::npos) continue;
    std::vector<double> row;
    for (size_t k = 4; k < parts.size(); ++k) {
      row.push_back(std::stod(parts[k]));
      const size_t dot = parts[k].find('.');
      const int places = dot == std::string::npos ? 0 : static_cast<int>(parts[k].size() - dot - 1);
      s.decimals[k - 4] = std::max(s.decimals[k - 4], places);
    }
    s.rows.push_back(row);
  }
  return s;
}

// The cells of a text grid, row by row, and the most decimals of a cell.
struct grid_cells {
  std::vector<std::vector<double>> rows;
  int decimals = 0;
  double half_unit() const { return 0.5 * std::pow(10.0, -decimals); }
};

grid_cells read_grid_cells(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  for (int k = 0; k < 6; ++k) std::getline(in, line);
  grid_cells cells;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> row;
    for (std::string word; words >> word;) {
      row.push_back(std::stod(word));
      const size_t dot = word.find('.');
      if (dot != std::string::npos)
        cells.decimals = std::max(cells.decimals, static_cast<int>(word.size() - dot - 1));
    }
    if (!row.empty()) cells.rows.push_back(row);
  }
  return cells;
}

// The example's linear runoff storages hold a / (1 - a) times their outflow
// over a daily step, a = exp(-step / constant); the constants [h] of its
// three subbasins (direct runoff, interflow).
double storage_share(double hours) {
  const double a = std::exp(-1440.0 / (hours * 60.0));
  return a / (1.0 - a);
}
const double DIRECT_HOURS[] = {12, 12, 8};
const double INTERFLOW_HOURS[] = {60, 60, 48};

// The grids the evapotranspiration module makes, for the modules after it,
// with the module off: potential values a user brings from elsewhere [mm per
// day], the real ones written by the soil and summarised per subbasin.
const char* const EVAPOTRANSPIRATION_GRIDS =
    "none.asc pot_transpiration0 fillcode = 0 readcode = 0 defaultValue = 2.4\n"
    "none.asc pot_transpiration1 fillcode = 0 readcode = 0 defaultValue = 0.8\n"
    "none.asc pot_transpiration2 fillcode = 0 readcode = 0 defaultValue = 0.8\n"
    "none.asc pot_transpiration3 fillcode = 0 readcode = 0 defaultValue = 0.8\n"
    "none.asc potential_evaporation fillcode = 0 readcode = 0 defaultValue = 0.6\n"
    "none.asc potential_InterceptionEvap0 fillcode = 0 readcode = 0 defaultValue = 0.3\n"
    "none.asc potential_InterceptionEvap1 fillcode = 0 readcode = 0 defaultValue = 0.1\n"
    "none.asc potential_InterceptionEvap2 fillcode = 0 readcode = 0 defaultValue = 0.1\n"
    "none.asc potential_InterceptionEvap3 fillcode = 0 readcode = 0 defaultValue = 0.1\n"
    "none.asc snow_evaporation fillcode = 0 readcode = 0 defaultValue = 0\n"
    "none.asc real_transpiration0 fillcode = 0 readcode = 0 defaultValue = 0 writecode = 1 "
    "outname = etr.asc statfile = etr.sta statcode = 2001\n"
    "none.asc real_transpiration1 fillcode = 0 readcode = 0 defaultValue = 0\n"
    "none.asc real_transpiration2 fillcode = 0 readcode = 0 defaultValue = 0\n"
    "none.asc real_transpiration3 fillcode = 0 readcode = 0 defaultValue = 0\n"
    "none.asc real_evaporation fillcode = 0 readcode = 0 defaultValue = 0 writecode = 1 "
    "outname = evap_real.asc statfile = evap_real.sta statcode = 2001\n";
const int EVAPOTRANSPIRATION_GRID_COUNT = 15;

struct chain {
  const char* name;
  std::vector<std::string> off;  // sections switched off
};

bool is_on(const chain& c, const std::string& section) {
  for (const std::string& s : c.off)
    if (s == section) return false;
  return true;
}

// The example's inputs in dir with the chain's control file.
void prepare_chain(const cli_workdir& dir, const chain& c) {
  std::string control = copy_alpine_example(dir, 12, 4, 2001);
  control = replaced_once(control, "1       # start day\n1       # start month\n",
                          "9       # start day\n4       # start month\n");
  // The real evapotranspiration and soil evaporation every step.
  control = replaced_once(control, "etr.asc         # real transpiration grid\n20 ",
                          "etr.asc         # real transpiration grid\n1 ");
  control = replaced_once(control, "evap_real.asc   # real soil evaporation grid\n20",
                          "evap_real.asc   # real soil evaporation grid\n1");
  for (const std::string& section : c.off) control = switched_off(control, section);
  if (!is_on(c, "evapotranspiration"))
    control =
        replaced_once(control, "[standard_grids]\n15\n",
                      "[standard_grids]\n" + std::to_string(15 + EVAPOTRANSPIRATION_GRID_COUNT) +
                          "\n" + EVAPOTRANSPIRATION_GRIDS);
  dir.write("alpine.ctl", control);
}

// P - ET - R - dS over the days after the first (the storages are those at
// the end of each day), with the bound the rounding of the values read
// allows.
void expect_balance_closes(const cli_workdir& dir, const chain& c) {
  auto stat = [&](const std::string& file) { return read_statistics(dir.read("output/" + file)); };
  const bool snow = is_on(c, "snow_model");
  const bool interception = is_on(c, "interception_model");
  std::map<std::string, statistics> st;
  std::vector<std::string> inputs = snow ? std::vector<std::string>{"rain.sta", "snow.sta"}
                                         : std::vector<std::string>{"precipitation.sta"};
  std::vector<std::string> losses = {"etr.sta"};
  // Without the evapotranspiration module nobody adds the interception
  // evaporation to the soil's total.
  if (!is_on(c, "evapotranspiration") && interception) losses.push_back("interception_evap.sta");
  std::vector<std::string> storages = {"ponding.sta", "soil_water.sta"};
  if (snow) storages.push_back("snow_storage.sta");
  if (interception) storages.push_back("interception_storage.sta");
  for (const auto& list :
       {inputs, losses, storages, std::vector<std::string>{"qg.sta", "qd.sta", "qi.sta"}})
    for (const std::string& f : list) {
      st[f] = stat(f);
      ASSERT_EQ(st[f].rows.size(), 4u) << f;
    }
  auto storage = [&](size_t day, double& rounding) {
    double s = 0;
    rounding = 0;
    for (const std::string& f : storages) {
      s += st[f].rows[day][st[f].total()];
      rounding += st[f].half_unit(st[f].total());
    }
    for (size_t z = 0; z < 3; ++z) {
      const double wd = storage_share(DIRECT_HOURS[z]);
      const double wi = storage_share(INTERFLOW_HOURS[z]);
      const double share = st["qd.sta"].shares[z];
      s += share * (wd * st["qd.sta"].rows[day][z] + wi * st["qi.sta"].rows[day][z]);
      rounding += share * (wd * st["qd.sta"].half_unit(z) + wi * st["qi.sta"].half_unit(z));
    }
    return s;
  };
  double in = 0, out = 0, bound = 0;
  for (size_t day = 1; day < 4; ++day) {
    for (const std::string& f : inputs) {
      in += st[f].rows[day][st[f].total()];
      bound += st[f].half_unit(st[f].total());
    }
    for (const std::string& f : losses) {
      out += st[f].rows[day][st[f].total()];
      bound += st[f].half_unit(st[f].total());
    }
    out += st["qg.sta"].rows[day][st["qg.sta"].total()];
    bound += st["qg.sta"].half_unit(st["qg.sta"].total());
  }
  double first_rounding = 0, last_rounding = 0;
  const double change = storage(3, last_rounding) - storage(0, first_rounding);
  bound += first_rounding + last_rounding;
  EXPECT_GT(in, 1.0) << "the days hold rain or snow";
  EXPECT_NEAR(in - out - change, 0.0, bound)
      << "P " << in << ", ET + R " << out << ", dS " << change;
}

// The statistics of the real evapotranspiration and the real soil
// evaporation against the grids written at the last step: per zone the
// mean of its cells.
void expect_statistics_match_grids(const cli_workdir& dir) {
  const auto zones = read_grid_cells(dir.read("zones.asc")).rows;
  for (const char* name : {"etr", "evap_real"}) {
    SCOPED_TRACE(name);
    const statistics st = read_statistics(dir.read(std::string("output/") + name + ".sta"));
    const grid_cells grid = read_grid_cells(dir.read(std::string("output/") + name + ".asc"));
    const auto& cells = grid.rows;
    ASSERT_EQ(cells.size(), zones.size());
    ASSERT_FALSE(st.rows.empty());
    std::map<int, double> sum;
    std::map<int, int> count;
    for (size_t r = 0; r < zones.size(); ++r)
      for (size_t c = 0; c < zones[r].size(); ++c) {
        if (zones[r][c] <= 0) continue;
        const int zone = static_cast<int>(zones[r][c]);
        sum[zone] += cells[r][c];
        ++count[zone];
      }
    ASSERT_EQ(st.columns.size(), count.size() + 1);
    // Both files are rounded: the mean of the written cells by up to half
    // a unit of their last decimal.
    double basin = 0, share_rounding = 0;
    for (const auto& [zone, n] : count) {
      const size_t column = static_cast<size_t>(zone - 1);
      const double mean = sum[zone] / n;
      EXPECT_NEAR(st.rows.back()[column], mean, st.half_unit(column) + grid.half_unit())
          << "zone " << zone;
      basin += st.shares[column] * mean;
      // The shares stand with seven decimals.
      share_rounding += 0.5e-7 * std::abs(mean);
    }
    EXPECT_NEAR(st.rows.back()[st.total()], basin,
                st.half_unit(st.total()) + grid.half_unit() + share_rounding);
  }
}

// Files the run wrote that hold "nan"; the inputs left out.
std::vector<std::string> files_with_nan(const cli_workdir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir.file("output"))) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().string().substr(dir.path().size() + 1);
    if (dir.read(relative).find("nan") != std::string::npos) found.push_back(relative);
  }
  return found;
}

TEST(ModuleChains, EachOptionalModuleOffTheBalanceClosesAndTheStatisticsMatchTheGrids) {
  const chain chains[] = {
      {"surface routing off (as in the example), every other module on", {}},
      {"evapotranspiration off, its grids given as standard grids", {"evapotranspiration"}},
      {"interception off", {"interception_model"}},
      {"snow off", {"snow_model"}},
      {"radiation correction off", {"radiation_correction"}},
      {"precipitation correction off", {"precipitation_correction"}},
      {"groundwater off", {"groundwater_flow"}},
      {"channel routing off", {"routing_model"}},
  };
  for (const chain& c : chains) {
    for (const int np : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(np) + " process(es)");
      cli_workdir dir;
      prepare_chain(dir, c);
      // Two threads for the one process, one each for the three.
      const run_result run = dir.run_velmo(np, {"alpine.ctl"}, "", np == 1 ? 2 : 1);
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(files_with_nan(dir), std::vector<std::string>{});
      expect_balance_closes(dir, c);
      expect_statistics_match_grids(dir);
    }
  }
}

}  // namespace

}  // namespace cli_module_chains

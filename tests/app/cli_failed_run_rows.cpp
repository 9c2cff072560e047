// A run that fails in its time loop keeps what it computed: every statistics
// file, the routed discharge included, holds the rows of the steps completed
// before the failure, whole and equal to those of a run that does not fail,
// and the run ends with the failure's code; the same on one and three
// processes. The template basin, six daily steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cli_mounts.h"
#include "support/cli_support.h"

namespace cli_failed_run_rows {

namespace {

namespace fs = std::filesystem;

constexpr int STATION_HEADER_LINES = 5;
constexpr int STATISTICS_HEADER_LINES = 3;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the template no longer holds " + from);
  return text.replace(at, from.size(), to);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

// What a case does to the copied template before the run.
struct template_edit {
  std::string temperature_row;  // replaces data row `row` of temperature.dat ("": none)
  int row = 0;
  bool cut_temperature_after_row = false;  // the file ends after data row `row` - 1
  bool wide_temperature_limits = false;    // no lapse rate, limits far below any air
};

// The statistics files (name, content) of a run of the template ending on
// 6 January; the run's exit status in status.
std::map<std::string, std::string> run_template(int np, const template_edit& edit, int& status,
                                                std::string& output) {
  cli_workdir dir;
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  std::string speeds;
  for (int p = 0; p < np; ++p) speeds += "1\n";
  dir.write("MpiSpeedFactor.dat", speeds);
  std::string control = dir.read("template.ctl");
  control = replaced(control, "31      # end day\n3       # end month",
                     "6       # end day\n1       # end month");
  if (edit.wide_temperature_limits) {
    control = replaced(control, "-0.006  # lapse rate", "0  # lapse rate");
    control = replaced(control, "100     # nodata: station", "1000     # nodata: station");
    control = replaced(control, "-60     # lower limit of results\n-60     # replacement below",
                       "-300     # lower limit of results\n-300     # replacement below");
  }
  dir.write("template.ctl", control);
  std::vector<std::string> stations = lines_of(dir.read("temperature.dat"));
  const size_t row_line = static_cast<size_t>(STATION_HEADER_LINES + edit.row - 1);
  if (!edit.temperature_row.empty()) stations.at(row_line) = edit.temperature_row;
  const size_t kept_lines = edit.cut_temperature_after_row ? row_line : stations.size();
  dir.write("temperature.dat", joined(stations, kept_lines));

  const run_result r = dir.run_velmo(np, {"template.ctl"});
  status = r.status;
  output = r.output;
  std::map<std::string, std::string> statistics;
  for (const auto& item : fs::directory_iterator(dir.file("output")))
    if (item.path().extension() == ".sta")
      statistics[item.path().filename().string()] = dir.read("output/" + item.path().filename().string());
  return statistics;
}

struct failure_case {
  const char* what;
  template_edit edit;
  int code;
  int completed_steps;  // before the failure
};

TEST(FailedRunRows, EveryStatisticsFileKeepsTheRowsOfTheCompletedSteps) {
  const failure_case cases[] = {
      // The reader meets the row when it reads ahead after the first step.
      {"a station value that is no number", {"2001 1 2 0 2.1 x -3.9 -4.2 -0.4", 2, false, false},
       19, 1},
      // Not a failure: a temperature file that ends before the run ends the
      // run after the last step every station file has, its rows kept alike.
      {"a station file that ends early", {"", 4, true, false}, 0, 3},
      // Air far below -237.3 degC overflows Hamon's vapour pressure: every
      // cell of the potential evapotranspiration is infinite at step 4, and
      // the first of them in row order lies on the last of three processes.
      {"a result that is no finite number",
       {"2001 1 4 0 -240 -240 -240 -240 -240", 4, false, true}, 58, 3},
  };
  // The runs that do not fail, with the same settings.
  std::map<bool, std::map<std::string, std::string>> whole_runs;
  for (const failure_case& c : cases) {
    if (whole_runs.contains(c.edit.wide_temperature_limits)) continue;
    template_edit same_settings;
    same_settings.wide_temperature_limits = c.edit.wide_temperature_limits;
    int status = -1;
    std::string output;
    whole_runs[c.edit.wide_temperature_limits] = run_template(1, same_settings, status, output);
    ASSERT_EQ(status, 0) << output;
  }
  for (const failure_case& c : cases) {
    const std::map<std::string, std::string>& whole = whole_runs.at(c.edit.wide_temperature_limits);
    ASSERT_TRUE(whole.contains("qstat.sta"));
    ASSERT_GE(whole.size(), 10u);
    for (int np : {1, 3}) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(np) + " processes");
      int status = -1;
      std::string output;
      const std::map<std::string, std::string> kept = run_template(np, c.edit, status, output);
      EXPECT_EQ(status, c.code) << output;
      ASSERT_EQ(kept.size(), whole.size());
      for (const auto& [name, text] : whole) {
        SCOPED_TRACE(name);
        const size_t lines = STATISTICS_HEADER_LINES + static_cast<size_t>(c.completed_steps);
        ASSERT_GT(lines_of(text).size(), lines);
        EXPECT_EQ(kept.at(name), joined(lines_of(text), lines));
      }
    }
  }
}

// The files of dir's working folder that a run reads (its grids, station
// files, control and speed files), with their contents.
std::map<std::string, std::string> inputs_of(const cli_workdir& dir) {
  std::map<std::string, std::string> inputs;
  for (const auto& item : fs::directory_iterator(dir.path())) {
    const std::string name = item.path().filename().string();
    const std::string ext = item.path().extension().string();
    if (ext == ".asc" || ext == ".dat" || ext == ".ctl") inputs[name] = dir.read(name);
  }
  return inputs;
}

// The template's whole period (90 daily steps) with the control cell at
// cell ("" none) and its six files in folder.
std::string template_with_control_cell(const cli_workdir& dir, const std::string& cell,
                                       const std::string& folder) {
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  dir.write("MpiSpeedFactor.dat", "1\n1\n1\n");
  const std::string files = "qbottom.txt\ntheta.txt\nhhyd.txt\notherdata.txt\netrdetail.txt\n"
                            "interflow.txt\n";
  if (cell.empty()) return dir.read("template.ctl");
  std::string in_folder;
  std::istringstream names(files);
  for (std::string name; std::getline(names, name);) in_folder += folder + "/" + name + "\n";
  return replaced(dir.read("template.ctl"), "0 0     # no control cell\n" + files,
                  cell + "   # control cell\n" + in_folder);
}

// The statistics files (name, content) in dir's output folder.
std::map<std::string, std::string> statistics_of(const cli_workdir& dir) {
  std::map<std::string, std::string> statistics;
  for (const auto& item : fs::directory_iterator(dir.file("output")))
    if (item.path().extension() == ".sta")
      statistics[item.path().filename().string()] =
          dir.read("output/" + item.path().filename().string());
  return statistics;
}

// A failure at the end of a run whose steps all completed: the control
// cell's files lie on a disk that their heads fill (a tmpfs of one page per
// file), so that the rows the run appends to them at its end fail (65), on
// the one process, on process 0 of three or on the last of three. The run
// ends with that code, yet every statistics file holds the rows of every
// step, the soil's and the routed discharge among them, as the run writes
// them that does not fail; no process leaves a temporary in the output
// folder, and no file the run read changes.
TEST(FailedRunRows, AFailureAtTheEndKeepsEveryRowWhicheverProcessFails) {
  constexpr int CELL_FILES = 6;
  constexpr long PAGE = 4096;  // [bytes] the tmpfs's block
  constexpr int CELL_FILE_FAILURE = 65;
  struct end_case {
    const char* what;
    int np;
    const char* cell;  // in the rows of the failing process
  };
  const end_case cases[] = {
      {"alone", 1, "20 14"},
      {"on process 0 of three", 3, "20 14"},
      {"on the last of three processes", 3, "5 7"},
  };
  cli_workdir whole_dir;
  whole_dir.write("template.ctl", template_with_control_cell(whole_dir, "", ""));
  const run_result whole = whole_dir.run_velmo(1, {"template.ctl"});
  ASSERT_EQ(whole.status, 0) << whole.output;
  const std::map<std::string, std::string> rows = statistics_of(whole_dir);
  ASSERT_TRUE(rows.contains("qstat.sta") && rows.contains("soil_water.sta"));
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    cli_workdir dir;
    fs::create_directory(dir.file("cell"));
    const cli_mount disk = cli_mount::tmpfs(dir.file("cell"), CELL_FILES * PAGE);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    dir.write("template.ctl", template_with_control_cell(dir, c.cell, dir.file("cell")));
    const std::map<std::string, std::string> inputs = inputs_of(dir);
    const run_result r = dir.run_velmo(c.np, {"template.ctl"});
    EXPECT_EQ(r.status, CELL_FILE_FAILURE) << r.output;
    EXPECT_NE(r.output.find("error opening file " + dir.file("cell/")), std::string::npos)
        << r.output;
    const std::map<std::string, std::string> kept = statistics_of(dir);
    ASSERT_EQ(kept.size(), rows.size());
    for (const auto& [name, text] : rows) {
      SCOPED_TRACE(name);
      EXPECT_EQ(lines_of(kept.at(name)).size(), lines_of(text).size());
      EXPECT_TRUE(kept.at(name) == text);
    }
    EXPECT_EQ(temporaries_in(dir.file("output")), std::vector<std::string>{});
    EXPECT_EQ(inputs_of(dir), inputs);
  }
}

}  // namespace

}  // namespace cli_failed_run_rows

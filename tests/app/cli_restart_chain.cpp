// A chain of restarts in one folder, each run with the same control file:
// every run reads the state the run before it left under the state's names
// (the state grids and stacks of the soil, the snow and the interception,
// every process's storage content file) and leaves its own there in their
// place, all of it or none of it. The manifest beside
// the state lets a restart refuse a state of which one file stems from
// another run; a state without it is read as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_mounts.h"
#include "support/cli_support.h"
#include "support/sanitizer_runtime.h"
#include "support/text_files.h"
#include "support/text_match.h"

namespace cli_restart_chain {

namespace {

namespace fs = std::filesystem;

// The state grids the soil reads with readgrid 1 and writes at the end of
// the run (write code 3).
const std::vector<std::string> SOIL_GRIDS = {"theta.stack",  "hh.stack",     "hgeo.stack",
                                             "gw_depth.asc", "gw_theta.asc", "gw_level.asc",
                                             "baseflow.asc"};
// Those of the snow and the interception (its total and its one layer),
// read with their own readgrid switches.
const std::vector<std::string> SNOW_GRIDS = {"snow_solid.asc", "snow_liquid.asc", "snow_total.asc",
                                             "snowdays.asc", "snowage.asc"};
const std::vector<std::string> INTERCEPTION_GRIDS = {"interception_storage.asc",
                                                     "interception_storage_Layer_1.asc"};
const std::vector<std::string> STATE_GRIDS = [] {
  std::vector<std::string> all = SOIL_GRIDS;
  for (const auto* more : {&SNOW_GRIDS, &INTERCEPTION_GRIDS})
    all.insert(all.end(), more->begin(), more->end());
  return all;
}();
// State files whose contents three days of January always change (and the
// storage content file of process 0, which holds the channel routing): the
// snow that falls on 5 January and lies on, the water it leaves on the
// leaves.
const std::vector<std::string> CHANGING_GRIDS = {"theta.stack", "hh.stack", "snow_solid.asc",
                                                 "interception_storage.asc"};
// The manifest beside the storage content files "storage.ste_<rank>".
constexpr const char* MANIFEST = ".storage.ste.velmo_state";
constexpr int STATE_REFUSED = 71;
// Where the end of a run records a replacement of the state until it ends,
// and where it keeps the earlier version of a file meanwhile.
constexpr const char* RECORD = ".storage.ste.velmo_state.replacing";
std::string earlier_copy(const std::string& name) { return "." + name + ".velmo_earlier"; }
// A file of the state that cannot be put under its name: a storage content
// file that cannot be written, a state grid that cannot be made.
constexpr int STORAGE_CONTENT_NOT_WRITTEN = 18;
constexpr int GRID_NOT_MADE = 26;

// Where the state lies: in the output folder, which is also the folder the
// state is read from, or in the working folder with no state folder given
// (names relative to the working folder).
enum class layout { output_folder, working_folder };

std::string state_folder(layout where) { return where == layout::output_folder ? "output/" : ""; }

// The interception, switched on after the snow; its storage is written at
// the end of the run and read back with readgrid 1.
std::string interception_section(int readgrid) {
  return "[interception_model]\n1       # on\n1440\n1       # method: after snow\n"
         "throughfall.asc\n0\nthroughfall.sta 0\ninterception_evap.asc\n0\n"
         "interception_evap.sta 0\ninterception_storage.asc\n3\n"
         "interception_storage.sta 2001\n0.2     # largest water layer on the leaves [mm]\n" +
         std::to_string(readgrid) + "       # readgrid\n";
}

// The template basin from first_day to last_day of January 2001 in dir,
// every run of a chain with the same control file: the state grids of the
// soil, the snow and the interception written at the end of the run, the
// soil's readgrid as given, that of the snow and the interception 1 with
// the soil's 1, else 0.
std::string chain_control(const cli_workdir& dir, layout where, int readgrid, int first_day,
                          int last_day) {
  // Equal process speeds: no timing at set-up, the same division every run.
  std::string control = copy_example_inputs(dir, "template", 3);
  if (where == layout::output_folder) {
    fs::create_directories(dir.file("output"));
    control = replaced(control, "$set $in = ./\n", "$set $in = " + dir.path() + "/\n");
    control = replaced(control, "DefaultOutputDirectory = $out\n",
                       "DefaultOutputDirectory = $out\nInitialStateDirectory = $out\n");
  } else {
    control = replaced(control, "$set $out = output/\n", "$set $out = ./\n");
  }
  control = replaced(control, "1       # start day\n1       # start month",
                     std::to_string(first_day) + "       # start day\n1       # start month");
  control = replaced(control, "31      # end day\n3       # end month",
                     std::to_string(last_day) + "      # end day\n1       # end month");
  for (const auto* grids : {&SOIL_GRIDS, &SNOW_GRIDS})
    for (const std::string& grid : *grids)
      control = replaced(control, "\n" + grid + "\n0\n", "\n" + grid + "\n3\n");
  control = replaced(control, "0       # readgrid: initial soil state",
                     std::to_string(readgrid) + "       # readgrid: initial soil state");
  const int module_readgrid = readgrid == 1 ? 1 : 0;
  control = replaced(control, "0       # readgrid: start without snow",
                     std::to_string(module_readgrid) + "       # readgrid: start without snow");
  control = replaced(control, "[interception_model]\n0       # off\n1440\n",
                     interception_section(module_readgrid));
  return control;
}

std::string storage_file(int rank) { return "storage.ste_" + std::to_string(rank); }

// The state files by name as they lie in the state folder.
std::map<std::string, std::string> state_files(const cli_workdir& dir, layout where,
                                               int processes) {
  std::map<std::string, std::string> files;
  const std::string folder = state_folder(where);
  for (const std::string& grid : STATE_GRIDS) files[grid] = dir.read(folder + grid);
  for (int rank = 0; rank < processes; ++rank)
    files[storage_file(rank)] = dir.read(folder + storage_file(rank));
  files[MANIFEST] = dir.read(folder + MANIFEST);
  return files;
}

// The dated rows of the statistics files a run wrote into folder, by name
// (their heads name the run's input files).
std::map<std::string, std::string> statistics_rows(const cli_workdir& dir,
                                                   const std::string& folder) {
  constexpr int HEAD_LINES = 3;
  std::map<std::string, std::string> rows;
  for (const std::string& name : names_in(dir.file(folder))) {
    if (!name.ends_with(".sta")) continue;
    const std::string text = dir.read(folder + name);
    size_t at = 0;
    for (int line = 0; line < HEAD_LINES && at != std::string::npos; ++line)
      at = text.find('\n', at == 0 ? 0 : at + 1);
    rows[name] = at == std::string::npos ? std::string() : text.substr(at + 1);
  }
  return rows;
}

// Names in the folder that a run of this chain must not leave.
std::vector<std::string> stray_names(const cli_workdir& dir, const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(dir.file(folder)))
    if (name.ends_with(".out") || name.ends_with(".tmp")) found.push_back(name);
  return found;
}

// The soil water per cell [m3 m-2] at the start ("model-start") or the end
// ("model-end") of the last run that wrote the log.
double logged_soil_water(const cli_workdir& dir, const std::string& when) {
  const std::string key = "mean soil water content for all cells at " + when + ": ";
  const std::string log = dir.read("modell_0.log");
  const size_t at = log.rfind(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line \"" << key << "\" in the log\n" << log;
    return NAN;
  }
  return std::stod(log.substr(at + key.size()));
}

// Writes the control file of a run of the chain and puts its inputs in place.
void prepare_chain_step(const cli_workdir& dir, layout where, int readgrid, int first_day,
                        int last_day) {
  dir.write("chain.ctl", chain_control(dir, where, readgrid, first_day, last_day));
}

run_result run_chain_step(const cli_workdir& dir, layout where, int processes, int readgrid,
                          int first_day, int last_day) {
  prepare_chain_step(dir, where, readgrid, first_day, last_day);
  return dir.run_velmo(processes, {"chain.ctl"}, "", 1);
}

struct chain_case {
  int processes;
  layout where;
};

std::string case_name(const ::testing::TestParamInfo<chain_case>& info) {
  return std::to_string(info.param.processes) + "_processes_" +
         (info.param.where == layout::output_folder ? "in_output_folder" : "in_working_folder");
}

class RestartChain : public ::testing::TestWithParam<chain_case> {};

// Three runs of one control file in one folder: readgrid 0 on 1 to 3
// January, then 1 on 4 to 6 and 1 on 7 to 9 January. Each run starts at the
// soil water the run before it ended with and leaves its own state (soil,
// snow, interception) under the same names; the third run computes what a
// run from a copy of the second run's state computes, its snow and
// interception statistics included.
TEST_P(RestartChain, EachRunStartsFromTheStateTheRunBeforeLeft) {
  const auto [processes, where] = GetParam();
  const std::string folder = state_folder(where);
  cli_workdir dir;
  struct step {
    int readgrid, first_day, last_day;
  };
  const step steps[] = {{0, 1, 3}, {1, 4, 6}, {1, 7, 9}};
  std::vector<std::map<std::string, std::string>> states;
  std::vector<double> starts;
  std::vector<double> ends;
  for (const step& s : steps) {
    SCOPED_TRACE("run from day " + std::to_string(s.first_day));
    const run_result r = run_chain_step(dir, where, processes, s.readgrid, s.first_day, s.last_day);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(stray_names(dir, folder).empty()) << r.output;
    EXPECT_TRUE(dir.exists(folder + MANIFEST)) << r.output;
    states.push_back(state_files(dir, where, processes));
    // The next run is refused any state grid that differs from this list.
    for (const std::string& grid : STATE_GRIDS)
      EXPECT_NE(states.back().at(MANIFEST).find("\t" + grid + "\n"), std::string::npos)
          << grid << " is not listed in the state manifest";
    starts.push_back(logged_soil_water(dir, "model-start"));
    ends.push_back(logged_soil_water(dir, "model-end"));
  }
  // The grids hold six digits, so a restart starts within their rounding of
  // where the run before ended; three days change the soil water by far
  // more.
  constexpr double GRID_ROUNDING = 1e-5;  // [m3 m-2]
  for (size_t k = 1; k < states.size(); ++k) {
    SCOPED_TRACE("run " + std::to_string(k + 1));
    EXPECT_NEAR(starts[k], ends[k - 1], GRID_ROUNDING);
    EXPECT_GT(std::fabs(ends[k] - ends[k - 1]), 100 * GRID_ROUNDING);
    EXPECT_NE(states[k].at(MANIFEST), states[k - 1].at(MANIFEST));
    for (const std::string& name : CHANGING_GRIDS)
      EXPECT_NE(states[k].at(name), states[k - 1].at(name)) << name << " kept the earlier state";
    EXPECT_NE(states[k].at(storage_file(0)), states[k - 1].at(storage_file(0)))
        << "the storage content file of process 0 kept the earlier state";
  }

  // The second run's state (its manifest with it), copied into a folder of
  // its own, and the third run started there: both third runs compute the
  // same statistics.
  cli_workdir copy;
  if (where == layout::output_folder) fs::create_directories(copy.file("output"));
  for (const auto& [name, text] : states[1]) copy.write(folder + name, text);
  const run_result third_again = run_chain_step(copy, where, processes, 1, 7, 9);
  ASSERT_EQ(third_again.status, 0) << third_again.output;
  const std::map<std::string, std::string> statistics = statistics_rows(dir, folder);
  ASSERT_FALSE(statistics.empty());
  for (const char* name : {"soil_water.sta", "snow_storage.sta", "interception_storage.sta"})
    EXPECT_FALSE(statistics.at(name).empty()) << name;
  EXPECT_EQ(statistics_rows(copy, folder), statistics);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RestartChain,
                         ::testing::Values(chain_case{1, layout::output_folder},
                                           chain_case{3, layout::output_folder},
                                           chain_case{1, layout::working_folder},
                                           chain_case{3, layout::working_folder}),
                         case_name);

// readgrid 2 reads only the groundwater depth of the run before, yet the
// run ends with a whole state of its own: every file of the state is
// replaced, none is left beside it, and a restart takes the state as one.
TEST(RestartChainFromGroundwaterDepth, ReplacesTheWholeStateTheDepthBelongsTo) {
  for (const int processes : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    cli_workdir dir;
    const run_result first = run_chain_step(dir, layout::working_folder, processes, 0, 1, 3);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::map<std::string, std::string> before =
        state_files(dir, layout::working_folder, processes);
    const run_result second = run_chain_step(dir, layout::working_folder, processes, 2, 4, 6);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(stray_names(dir, "").empty()) << second.output;
    const std::map<std::string, std::string> after =
        state_files(dir, layout::working_folder, processes);
    for (const std::string& name : CHANGING_GRIDS)
      EXPECT_NE(after.at(name), before.at(name)) << name;
    EXPECT_NE(after.at(storage_file(0)), before.at(storage_file(0)));
    const run_result third = run_chain_step(dir, layout::working_folder, processes, 1, 7, 9);
    EXPECT_EQ(third.status, 0) << third.output;
  }
}

// A state of which one file is not the one its run left (changed by hand,
// left by an interrupted end, copied in from elsewhere) is refused before
// the first step, on 1 and 3 processes, naming the file, whichever module
// reads it; the same state without its manifest is read as it is.
TEST(RestartChainMixedState, IsRefusedNamingTheFileAndReadWithoutManifest) {
  // A value the text of a grid or stack holds, changed.
  const auto value_changed = [](std::string text) {
    const size_t digit = text.find_last_of("123456789");
    text[digit] = text[digit] == '9' ? '8' : static_cast<char>(text[digit] + 1);
    return text;
  };
  // A cell of a grid that holds only zeros in the basin, given snow.
  const auto snow_added = [](std::string text) {
    const size_t cell = text.rfind("\t0\t");
    if (cell == std::string::npos) {
      ADD_FAILURE() << "no snow-free cell in\n" << text;
      return text;
    }
    text.replace(cell, 3, "\t5.5\t");
    return text;
  };
  const auto line_added = [](std::string text) { return text + "\n"; };
  struct row {
    const char* what;
    const char* file;  // nullptr: the storage content file of the last process
    std::string (*change)(std::string);
    bool manifest_removed;
    int status;
  };
  const row rows[] = {
      {"a storage content file with a line more", nullptr, line_added, false, STATE_REFUSED},
      {"a theta stack with one value changed", "theta.stack", value_changed, false, STATE_REFUSED},
      {"a snow storage grid with snow in one cell", "snow_solid.asc", snow_added, false,
       STATE_REFUSED},
      {"an interception storage grid with a line more", "interception_storage.asc", line_added,
       false, STATE_REFUSED},
      {"a changed storage content file, no manifest", nullptr, line_added, true, 0},
      {"a changed snow storage grid, no manifest", "snow_solid.asc", snow_added, true, 0},
  };
  for (const int processes : {1, 3}) {
    cli_workdir dir;
    const run_result first = run_chain_step(dir, layout::output_folder, processes, 0, 1, 3);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::map<std::string, std::string> state =
        state_files(dir, layout::output_folder, processes);
    for (const row& r : rows) {
      SCOPED_TRACE(std::to_string(processes) + " processes, " + r.what);
      for (const auto& [name, text] : state) dir.write("output/" + name, text);
      const std::string changed = r.file != nullptr ? r.file : storage_file(processes - 1);
      dir.write("output/" + changed, r.change(state.at(changed)));
      if (r.manifest_removed) fs::remove(dir.file(std::string("output/") + MANIFEST));
      const run_result restart = run_chain_step(dir, layout::output_folder, processes, 1, 4, 6);
      EXPECT_EQ(restart.status, r.status) << restart.output;
      const std::string refusal = "the state file output/" + changed +
                                  " is not the file that the state manifest output/" + MANIFEST +
                                  " lists";
      EXPECT_EQ(restart.output.find(refusal) != std::string::npos, r.status == STATE_REFUSED)
          << restart.output;
      // Refused before the first step: no statistics file holds a row of
      // the restart's first day, 4 January.
      if (r.status == STATE_REFUSED) {
        for (const auto& [name, rows_of_file] : statistics_rows(dir, "output/"))
          EXPECT_EQ(rows_of_file.find("2001\t 1\t 4\t"), std::string::npos) << name;
      }
    }
  }
}

// A run on one process after a state of three: the manifest lists the one
// storage content file it wrote, and a restart on three processes refuses
// the two that are left of the earlier state.
TEST(RestartChainMixedState, StorageFilesOfAnEarlierRunWithMoreProcessesAreRefused) {
  cli_workdir dir;
  for (const int processes : {3, 1}) {
    const run_result r = run_chain_step(dir, layout::output_folder, processes, 0, 1, 3);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const run_result restart = run_chain_step(dir, layout::output_folder, 3, 1, 4, 6);
  EXPECT_EQ(restart.status, STATE_REFUSED) << restart.output;
  const std::string refusal = "the state file output/storage.ste_1 is not the file that the " +
                              std::string("state manifest output/") + MANIFEST + " lists";
  EXPECT_NE(restart.output.find(refusal), std::string::npos) << restart.output;
  // The files are a mix of two runs: removing the manifest would read it.
  EXPECT_EQ(restart.output.find("remove output/" + std::string(MANIFEST) + " "), std::string::npos)
      << restart.output;
  EXPECT_NE(restart.output.find("the state there is that of a run on 1 process, and the other "
                                "storage content files are left from an earlier run: restart it "
                                "on 1 process"),
            std::string::npos)
      << restart.output;
}

// The last process cannot write its storage content file at the end of a
// run that follows an earlier state: the earlier state stays whole (its
// grids, its storage content files, its manifest), the grid of results the
// run writes at its end (soil water, write code 3) is the new run's, and the
// run ends non-zero naming the file and the process, on 1 and 3 processes.
TEST(RestartChainStateFailure, KeepsTheEarlierStateAndWritesTheResults) {
  for (const int processes : {1, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    cli_workdir dir;
    const run_result first = run_chain_step(dir, layout::output_folder, processes, 0, 1, 3);
    ASSERT_EQ(first.status, 0) << first.output;
    std::map<std::string, std::string> earlier = state_files(dir, layout::output_folder, processes);
    const std::string results_before = dir.read("output/soil_water.asc");
    const std::string last = storage_file(processes - 1);
    earlier.erase(last);
    fs::remove(dir.file("output/" + last));
    fs::create_directory(dir.file("output/" + last));
    const run_result second = run_chain_step(dir, layout::output_folder, processes, 0, 4, 6);
    EXPECT_NE(second.status, 0) << second.output;
    for (const auto& [name, text] : earlier)
      EXPECT_EQ(dir.read("output/" + name), text) << name << " no longer holds the earlier state";
    const std::string results = dir.read("output/soil_water.asc");
    EXPECT_FALSE(results.empty());
    EXPECT_NE(results, results_before) << "the run's result grid was not written";
    EXPECT_TRUE(stray_names(dir, "output/").empty());
    EXPECT_NE(second.output.find("output/" + last), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("(on process " + std::to_string(processes - 1) + ")"),
              std::string::npos)
        << second.output;
  }
}

// Every file of a folder with its content (the files a run reads: the
// working folder's control file, grids and station files; the state folder).
std::map<std::string, std::string> files_in(const cli_workdir& dir, const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names_in(dir.file(folder)))
    if (fs::is_regular_file(dir.file(folder + name)) &&
        (folder != "" || name.ends_with(".asc") || name.ends_with(".dat") ||
         name.ends_with(".ctl")))
      files[name] = dir.read(folder + name);
  return files;
}

// Every name in the state folder that the end of a run makes only while it
// replaces the state (the record, the earlier copies) or that a run leaves
// only when it ends in the middle (temporaries).
std::vector<std::string> replacement_leftovers(const cli_workdir& dir, const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(dir.file(folder)))
    if (name.ends_with(".velmo_earlier") || name.ends_with(".replacing") || name.ends_with(".tmp"))
      found.push_back(name);
  return found;
}

// A file of the state that cannot be replaced at the end of a restart (the
// name its earlier version would be kept under is a folder; or the file is
// a mount point, which no rename moves, as an immutable file or another
// user's file in a sticky folder): the run ends naming the file and the
// process, with the code of a storage content file that cannot be written
// (18) or of a grid that cannot be made (26), and every process puts back
// what it had replaced, so the folder holds the earlier state byte for
// byte, its manifest included, with nothing of the replacement beside it. Once the cause is
// gone, the same run repeated leaves the state of a run that never failed.
// On 1 and 3 processes, for the storage content files of process 0 and of
// the last process and for a state grid (process 0's).
TEST(RestartChainStateFailure, AFileThatCannotBeReplacedLeavesTheEarlierStateWhole) {
  enum class obstacle { folder_at_earlier_copy, mount_point };
  struct row {
    const char* what;
    const char* file;  // nullptr: the storage content file of the last process
    obstacle how;
  };
  const row rows[] = {
      {"process 0's storage content file", "storage.ste_0", obstacle::folder_at_earlier_copy},
      {"the last process's storage content file", nullptr, obstacle::folder_at_earlier_copy},
      {"the theta stack", "theta.stack", obstacle::folder_at_earlier_copy},
      {"the last process's storage content file, a mount point", nullptr, obstacle::mount_point},
  };
  std::string skipped;
  for (const int processes : {1, 3}) {
    // The same two runs in a folder of their own, where nothing fails.
    cli_workdir reference;
    ASSERT_EQ(run_chain_step(reference, layout::output_folder, processes, 0, 1, 3).status, 0);
    ASSERT_EQ(run_chain_step(reference, layout::output_folder, processes, 1, 4, 6).status, 0);
    const std::map<std::string, std::string> replaced_state =
        state_files(reference, layout::output_folder, processes);
    for (const row& r : rows) {
      SCOPED_TRACE(std::to_string(processes) + " processes, " + r.what);
      const std::string file = r.file != nullptr ? r.file : storage_file(processes - 1);
      const int process = r.file != nullptr ? 0 : processes - 1;
      cli_workdir dir;
      const run_result first = run_chain_step(dir, layout::output_folder, processes, 0, 1, 3);
      ASSERT_EQ(first.status, 0) << first.output;
      const std::map<std::string, std::string> earlier =
          state_files(dir, layout::output_folder, processes);
      const std::string obstacle_name = "output/" + earlier_copy(file);
      cli_mount mount = cli_mount::bound_onto_itself(dir.file("output/" + file));
      if (r.how == obstacle::mount_point) {
        if (!mount.mounted()) {
          skipped = mount.skip_reason();
          continue;
        }
      } else {
        mount.unmount();
        fs::create_directory(dir.file(obstacle_name));
      }
      prepare_chain_step(dir, layout::output_folder, 1, 4, 6);
      const std::map<std::string, std::string> inputs = files_in(dir, "");
      const run_result failed = run_chain_step(dir, layout::output_folder, processes, 1, 4, 6);
      EXPECT_EQ(files_in(dir, ""), inputs);
      const bool grid = file.ends_with(".stack");
      EXPECT_EQ(failed.status, grid ? GRID_NOT_MADE : STORAGE_CONTENT_NOT_WRITTEN)
          << failed.output;
      EXPECT_NE(failed.output.find((grid ? "error replacing the state file output/"
                                         : "error writing the storage content file output/") +
                                   file),
                std::string::npos)
          << failed.output;
      EXPECT_NE(failed.output.find("(on process " + std::to_string(process) +
                                   "); every process put back the files of the state it had "
                                   "replaced: the state is as it was before this run"),
                std::string::npos)
          << failed.output;
      EXPECT_EQ(state_files(dir, layout::output_folder, processes), earlier);
      if (r.how == obstacle::folder_at_earlier_copy) fs::remove(dir.file(obstacle_name));
      mount.unmount();
      EXPECT_EQ(replacement_leftovers(dir, "output/"), std::vector<std::string>{});

      const run_result repeated = run_chain_step(dir, layout::output_folder, processes, 1, 4, 6);
      EXPECT_EQ(repeated.status, 0) << repeated.output;
      EXPECT_EQ(state_files(dir, layout::output_folder, processes), replaced_state);
      EXPECT_EQ(replacement_leftovers(dir, "output/"), std::vector<std::string>{});
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The record a replacement of the state writes before it moves the first
// file, as the end of the run that left `now` after `earlier` writes it:
// each file of now's manifest with its size and checksum, then those of
// the file it replaces, then its writer.
std::string replacement_record(const std::string& earlier_manifest,
                               const std::string& now_manifest) {
  // A manifest's line: size, checksum, writer and name, at tabs.
  struct listed {
    std::string fingerprint;  // "size\tchecksum"
    std::string writer;
    std::string name;
  };
  const auto lines_of = [](const std::string& manifest) {
    std::vector<listed> files;
    std::istringstream lines(manifest);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      const size_t writer_at = line.find('\t', line.find('\t') + 1) + 1;
      const size_t name_at = line.find('\t', writer_at) + 1;
      files.push_back({line.substr(0, writer_at - 1),
                       line.substr(writer_at, name_at - 1 - writer_at), line.substr(name_at)});
    }
    return files;
  };
  std::map<std::string, std::string> earlier;  // name -> "size\tchecksum"
  for (const listed& file : lines_of(earlier_manifest)) earlier[file.name] = file.fingerprint;
  std::string record = "velmo state replacement 2\n";
  for (const listed& file : lines_of(now_manifest))
    record += file.fingerprint + "\t" + earlier.at(file.name) + "\t" + file.writer + "\t" +
              file.name + "\n";
  return record;
}

// A run killed while it replaced its state (each process moves the earlier
// version of each of its files aside, beside it, then renames its new files
// in) leaves the record of that replacement beside the manifest. Laid out
// here from two real states of a chain: the first run's and the second's,
// with the record as the end of the second run writes it. A restart tells
// from the record whether the files are one run's state: the second run's,
// whole, is read as a restart from a copy of it reads it. A mix of the two
// runs is refused before the first step (71), naming which file is whose,
// and the advice after it is not to remove the manifest (which would not
// make the files one state) but how to go back to the first run's state;
// followed word by word, the restart then reads that state as a restart
// from a copy of it does. On 1 and 3 processes.
TEST(RestartChainInterruptedReplacement, OneRunsStateIsReadAndAMixIsRefusedWithTheWayBack) {
  struct row {
    const char* what;
    // Files the two runs leave different (CHANGING_GRIDS, process 0's
    // storage content file), or "every": every file.
    std::vector<std::string> replaced;
    std::vector<std::string> moved_aside;
    int status;
  };
  const std::string every = "every";
  const row rows[] = {
      {"every file replaced", {every}, {}, 0},
      {"process 0's storage content file replaced", {"storage.ste_0"}, {}, STATE_REFUSED},
      {"the theta stack and the solid snow replaced", {"theta.stack", "snow_solid.asc"}, {},
       STATE_REFUSED},
      {"the theta stack moved aside, not yet replaced", {}, {"theta.stack"}, STATE_REFUSED},
  };
  for (const int processes : {1, 3}) {
    cli_workdir chain;
    ASSERT_EQ(run_chain_step(chain, layout::output_folder, processes, 0, 1, 3).status, 0);
    const std::map<std::string, std::string> first = state_files(chain, layout::output_folder, processes);
    ASSERT_EQ(run_chain_step(chain, layout::output_folder, processes, 1, 4, 6).status, 0);
    const std::map<std::string, std::string> second = state_files(chain, layout::output_folder, processes);
    const std::string record = replacement_record(first.at(MANIFEST), second.at(MANIFEST));
    // What a restart computes from a copy of each state.
    std::map<const std::map<std::string, std::string>*, std::map<std::string, std::string>> rows_from;
    for (const auto* state : {&first, &second}) {
      cli_workdir copy;
      fs::create_directories(copy.file("output"));
      for (const auto& [name, text] : *state) copy.write("output/" + name, text);
      ASSERT_EQ(run_chain_step(copy, layout::output_folder, processes, 1, 7, 9).status, 0);
      rows_from[state] = statistics_rows(copy, "output/");
    }
    for (const row& r : rows) {
      SCOPED_TRACE(std::to_string(processes) + " processes, " + r.what);
      cli_workdir dir;
      fs::create_directories(dir.file("output"));
      for (const auto& [name, text] : first) dir.write("output/" + name, text);
      dir.write(std::string("output/") + RECORD, record);
      std::vector<std::string> replaced = r.replaced;
      if (replaced == std::vector<std::string>{every}) {
        replaced.clear();
        for (const auto& [name, text] : first)
          if (name != MANIFEST) replaced.push_back(name);
      }
      std::vector<std::string> steps;  // the way back, as the advice words it
      for (const std::string& name : replaced) {
        dir.write("output/" + earlier_copy(name), first.at(name));
        dir.write("output/" + name, second.at(name));
        steps.push_back("rename output/" + earlier_copy(name) + " to output/" + name);
      }
      for (const std::string& name : r.moved_aside) {
        dir.write("output/" + earlier_copy(name), first.at(name));
        fs::remove(dir.file("output/" + name));
        steps.push_back("rename output/" + earlier_copy(name) + " to output/" + name);
      }
      prepare_chain_step(dir, layout::output_folder, 1, 7, 9);
      const std::map<std::string, std::string> inputs = files_in(dir, "");
      const std::map<std::string, std::string> left = files_in(dir, "output/");
      const run_result restart = run_chain_step(dir, layout::output_folder, processes, 1, 7, 9);
      EXPECT_EQ(restart.status, r.status) << restart.output;
      EXPECT_EQ(files_in(dir, ""), inputs);
      if (r.status == 0) {
        EXPECT_EQ(statistics_rows(dir, "output/"), rows_from.at(&second));
        continue;
      }
      EXPECT_NE(restart.output.find("the state files are a mix of two runs"), std::string::npos)
          << restart.output;
      for (const std::string& name : replaced)
        EXPECT_NE(restart.output.find("output/" + name), std::string::npos)
            << name << "\n" << restart.output;
      EXPECT_EQ(restart.output.find("remove output/" + std::string(MANIFEST) + " "),
                std::string::npos)
          << restart.output;
      for (const std::string& step : steps)
        EXPECT_NE(restart.output.find(step), std::string::npos) << step << "\n" << restart.output;
      EXPECT_NE(restart.output.find(std::string("then remove output/") + RECORD), std::string::npos)
          << restart.output;
      for (const auto& [name, text] : statistics_rows(dir, "output/"))
        EXPECT_EQ(text.find("2001\t 1\t 7\t"), std::string::npos) << name;
      // The refusal leaves every file of the mix as it was.
      for (const auto& [name, text] : left) EXPECT_EQ(dir.read("output/" + name), text) << name;

      for (const std::string& name : replaced)
        fs::rename(dir.file("output/" + earlier_copy(name)),
                   dir.file("output/" + name));
      for (const std::string& name : r.moved_aside)
        fs::rename(dir.file("output/" + earlier_copy(name)), dir.file("output/" + name));
      fs::remove(dir.file(std::string("output/") + RECORD));
      const run_result back = run_chain_step(dir, layout::output_folder, processes, 1, 7, 9);
      EXPECT_EQ(back.status, 0) << back.output;
      EXPECT_EQ(statistics_rows(dir, "output/"), rows_from.at(&first));
    }
  }
}

// Runs chain.ctl in dir on that many processes, each process held at the
// first of names it comes to (opens, renames and links onto them; with
// renames_only, renames alone) and killed there: every process at once, as
// when a node is lost (support/signal_hold.cpp holds them; SIGKILL has no
// handler, so the hold lasts until the kill).
run_result run_killed(const cli_workdir& dir, int processes, const std::vector<std::string>& names,
                      bool renames_only) {
  std::string preload = VELMO_SIGNAL_HOLD;
  const std::string asan = sanitizer_runtime();
  if (!asan.empty()) preload = asan + ":" + preload;
  std::string held_names;
  for (const std::string& name : names) held_names += (held_names.empty() ? "" : ",") + name;
  const std::string program = shell_quote(VELMO_BINARY);
  const std::string command = replaced(
      dir.velmo_command(processes, {"chain.ctl"}, 1), program,
      "env LD_PRELOAD=" + shell_quote(preload) + " VELMO_HOLD_FILE=" + shell_quote(held_names) +
          " VELMO_HOLD_SIGNAL=9 VELMO_HOLD_NOTE=held.txt" +
          (renames_only ? " VELMO_HOLD_CALL=rename " : " ") + program);
  const std::string script =
      "(" + command + " < /dev/null > console.txt 2>&1) & run=$!; cd " + shell_quote(dir.path()) +
      "; until [ \"$(cat held.txt 2>/dev/null | wc -l)\" -ge " + std::to_string(processes) +
      " ] || ! kill -0 $run 2>/dev/null; do sleep 0.05; done; kill -KILL $(sed -n 's/^held //p' "
      "held.txt); wait $run";
  return run_shell("timeout -k 5 150 sh -c " + shell_quote(script));
}

// A run of the chain killed while it replaces its state (every process at
// once, held at a known point): process 0 has written the record of the
// replacement, and each process keeps the earlier version of each of its
// files beside it, then renames its new files in (its storage content file;
// process 0 then the state grids in their order). No file of the state is
// missing at any point, so the next run, the killed one repeated, never
// meets a state grid it cannot open: killed before a new file is in place,
// the state is the earlier one, whole, and the next run reads it as a run
// from a copy of it does, leaving its own state and nothing of the
// replacement; killed once some new files are in place (process 0's storage
// content file, the state grids not yet), the files are a mix of two runs,
// and the next run is refused (71) before the first step, with the way back
// in the INFO after it; followed, the run reads the earlier state. On 1 and
// 3 processes.
TEST(RestartChainKilledReplacement, TheNextRunReadsOneRunsStateOrIsToldTheWayBack) {
  struct kill_point {
    const char* what;
    // The name process 0 is held at (the others at their own storage
    // content file: its earlier copy, or with renames_only itself).
    std::string (*process_0)(const std::string& first_grid);
    bool renames_only;
    bool mix;
  };
  const auto own_storage = [](int rank, bool renames_only) {
    return renames_only ? storage_file(rank) : earlier_copy(storage_file(rank));
  };
  const kill_point points[] = {
      {"keeping the earlier hh.stack aside",
       [](const std::string&) { return earlier_copy("hh.stack"); }, false, false},
      {"keeping the earlier storage content files aside",
       [](const std::string&) { return earlier_copy(storage_file(0)); }, false, false},
      {"renaming in the storage content files",
       [](const std::string&) { return storage_file(0); }, true, false},
      {"renaming in the first state grid", [](const std::string& grid) { return grid; }, true,
       true},
  };
  for (const int processes : {1, 3}) {
    // What the repeated run computes from a copy of the earlier state.
    cli_workdir reference;
    ASSERT_EQ(run_chain_step(reference, layout::output_folder, processes, 0, 1, 3).status, 0);
    ASSERT_EQ(run_chain_step(reference, layout::output_folder, processes, 1, 4, 6).status, 0);
    const std::map<std::string, std::string> expected = statistics_rows(reference, "output/");
    for (const kill_point& p : points) {
      SCOPED_TRACE(std::to_string(processes) + " processes, killed " + p.what);
      cli_workdir dir;
      ASSERT_EQ(run_chain_step(dir, layout::output_folder, processes, 0, 1, 3).status, 0);
      // The first state grid the end of a run puts in place: the first the
      // manifest lists.
      std::istringstream manifest(dir.read(std::string("output/") + MANIFEST));
      std::string first_grid;
      std::getline(manifest, first_grid);  // its head
      std::getline(manifest, first_grid);
      first_grid.erase(0, first_grid.rfind('\t') + 1);
      std::vector<std::string> held = {p.process_0(first_grid)};
      for (int rank = 1; rank < processes; ++rank)
        held.push_back(own_storage(rank, p.renames_only));
      prepare_chain_step(dir, layout::output_folder, 1, 4, 6);
      const run_result killed = run_killed(dir, processes, held, p.renames_only);
      ASSERT_NE(killed.status, 0) << killed.output << dir.read("console.txt");
      ASSERT_TRUE(dir.exists(std::string("output/") + RECORD)) << dir.read("console.txt");

      const std::string record = dir.read(std::string("output/") + RECORD);
      const std::map<std::string, std::string> left =
          state_files(dir, layout::output_folder, processes);
      const run_result restart = run_chain_step(dir, layout::output_folder, processes, 1, 4, 6);
      EXPECT_EQ(restart.output.find("error opening output/"), std::string::npos) << restart.output;
      if (!p.mix) {
        EXPECT_EQ(restart.status, 0) << restart.output;
        // Told, so that a chain does not go on as if the killed run had ended.
        EXPECT_NE(restart.output.find("none of its files had come in: the files are the state "
                                      "before that run, whole"),
                  std::string::npos)
            << restart.output;
        EXPECT_EQ(statistics_rows(dir, "output/"), expected);
        EXPECT_EQ(replacement_leftovers(dir, "output/"), std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(restart.status, STATE_REFUSED) << restart.output;
      EXPECT_NE(restart.output.find("the state files are a mix of two runs"), std::string::npos)
          << restart.output;
      // The refusal leaves the files of the mix and the record as they were.
      EXPECT_EQ(state_files(dir, layout::output_folder, processes), left);
      EXPECT_EQ(dir.read(std::string("output/") + RECORD), record);
      // The way back, as the INFO words it.
      std::set<std::vector<std::string>> steps;
      for (const auto& step : all_matches(restart.output, "rename (\\S+) to ([^\\s,]+)"))
        steps.insert({step[1], step[2]});
      for (const auto& step : all_matches(restart.output, "\\bremove ([^\\s,:]+)"))
        steps.insert({step[1]});
      EXPECT_TRUE(steps.count({"output/" + earlier_copy(storage_file(0)),
                               "output/" + storage_file(0)}))
          << restart.output;
      EXPECT_TRUE(steps.count({std::string("output/") + RECORD})) << restart.output;
      for (const std::vector<std::string>& step : steps)
        if (step.size() == 2)
          fs::rename(dir.file(step[0]), dir.file(step[1]));
      for (const std::vector<std::string>& step : steps)
        if (step.size() == 1) fs::remove(dir.file(step[0]));
      const run_result back = run_chain_step(dir, layout::output_folder, processes, 1, 4, 6);
      EXPECT_EQ(back.status, 0) << back.output;
      EXPECT_EQ(statistics_rows(dir, "output/"), expected);
      EXPECT_EQ(replacement_leftovers(dir, "output/"), std::vector<std::string>{});
    }
  }
}

// The groundwater model of the template: one layer, the saturated part of
// the soil columns, with the grids it needs.
std::string with_groundwater_flow(std::string control) {
  control = replaced(control, "[standard_grids]\n4\n", "[standard_grids]\n10\n");
  control = replaced(
      control, "$in//flow_times.asc flow_times fillcode = 0",
      "none.asc aquifer_thickness_1 fillcode = 0 readcode = 0 defaultValue = 2.0\n"
      "none.asc gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = 2e-5\n"
      "none.asc gw_k_y_1 fillcode = 0 readcode = 0 defaultValue = 2e-5\n"
      "none.asc gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.1\n"
      "none.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 0 defaultValue = -9999\n"
      "none.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = -9999\n"
      "$in//flow_times.asc flow_times fillcode = 0");
  return replaced(control,
                  "[groundwater_flow]\n0       # off: each soil column gives base flow from its "
                  "own table\n1440\n",
                  "[groundwater_flow]\n1\n1440\n1\n100\n0.0001\n1.0\n1.5\n0\n1\n0 0\n"
                  "gw_control_point.txt\n0\ngw_head_1.asc\n0\ngw_flow_x_1.asc\n0\n"
                  "gw_flow_y_1.asc\n0\ngw_balance_1.asc\n0\n");
}

// The alpine basin (three subbasins, the headwaters' channels routed into
// the lowest) from first_day to last_day of January 2001 in dir, every run
// of a chain with the same control file as chain_control writes it: the
// state of the soil (its ponds too), the snow and the interception written
// at the end of the run, read with readgrid 1; the groundwater model on or
// off.
std::string alpine_chain_control(const cli_workdir& dir, int processes, bool groundwater,
                                 int readgrid, int first_day, int last_day) {
  std::string control = copy_example_inputs(dir, "alpine", processes);
  control = replaced(control, "$set $out = output/\n", "$set $out = ./\n");
  control = replaced(control, "$set $endday = 31\n",
                     "$set $endday = " + std::to_string(last_day) + "\n");
  control = replaced(control, "$set $endmonth = 12\n", "$set $endmonth = 1\n");
  control = replaced(control, "$set $endyear = 2003\n", "$set $endyear = 2001\n");
  control = replaced(control, "1       # start day",
                     std::to_string(first_day) + "       # start day");
  // Its soil ponds water as well.
  const std::vector<std::string> ponds = {"ponding.asc"};
  for (const auto* grids : {&SOIL_GRIDS, &ponds, &SNOW_GRIDS, &INTERCEPTION_GRIDS})
    for (const std::string& grid : *grids)
      control = replace_matches(control, "(\n" + replace_matches(grid, "\\.", "\\.") +
                                             "[ \t][^\n]*\n|\n" +
                                             replace_matches(grid, "\\.", "\\.") + "\n)[0-9]+",
                                "$013");
  const std::string module_readgrid = readgrid == 1 ? "1" : "0";
  control = replaced(control, "0       # readgrid: start without snow",
                     module_readgrid + "       # readgrid: start without snow");
  control = replaced(control, "0       # readgrid: start empty",
                     module_readgrid + "       # readgrid: start empty");
  control = replaced(control, "0       # readgrid: initial soil state",
                     std::to_string(readgrid) + "       # readgrid: initial soil state");
  if (!groundwater)
    control = replaced(control, "[groundwater_flow]\n1       # flow control: active",
                       "[groundwater_flow]\n0       # flow control: off");
  return control;
}

// The statistics of the step in which the second run of a chain takes over
// the state of the first: each statistics file of both runs, with the
// second run's head, the last dated row of the first run (before) and the
// second's first.
void write_handover_statistics(const cli_workdir& dir,
                               const std::map<std::string, std::string>& before,
                               const std::string& folder) {
  fs::create_directories(dir.file(folder));
  const auto dated = [](const std::string& line) {
    const std::string first = line.substr(0, line.find('\t'));
    return line.find('\t') != std::string::npos && !first.empty() &&
           first.find_first_not_of(" 0123456789") == std::string::npos;
  };
  for (const std::string& name : names_in(dir.path())) {
    if (!name.ends_with(".sta")) continue;
    std::string head, last_before, first_after, line;
    std::istringstream after(dir.read(name));
    while (std::getline(after, line) && !dated(line)) head += line + "\n";
    first_after = line + "\n";
    // Those of the groundwater model alone hold no term of the balance.
    const auto earlier = before.find(name);
    if (earlier == before.end()) continue;
    std::istringstream rows(earlier->second);
    while (std::getline(rows, line))
      if (dated(line)) last_before = line + "\n";
    dir.write(folder + "/" + name, head + last_before + first_after);
  }
}

// How the state of the first run of a chain names the writers of its
// grids: by its manifest as this version writes it, by a manifest of the
// earlier layout (no writers), or not at all (no manifest). The last also
// with the soil's base-flow grid set to 0 where it is not nodata, as the
// WARNING of an untold state advises.
enum class writers_named { by_manifest, by_earlier_manifest, not_at_all, not_at_all_grid_zeroed };

// The manifest text in the earlier layout: the writer field of every line
// dropped.
std::string manifest_without_writers(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  std::getline(in, line);
  EXPECT_EQ(line, "velmo state manifest 2");
  out = "velmo state manifest 1\n";
  while (std::getline(in, line)) {
    const size_t checksum_end = line.find('\t', line.find('\t') + 1);
    const size_t writer_end = line.find('\t', checksum_end + 1);
    EXPECT_NE(writer_end, std::string::npos) << line;
    out += line.substr(0, checksum_end) + line.substr(writer_end) + "\n";
  }
  return out;
}

// A text grid with every value that is not its nodata value set to 0.
std::string zeroed_grid(const std::string& text) {
  std::istringstream in(text);
  std::string line, out, nodata;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) {
    if (line.starts_with("nodata_value") || line.starts_with("NODATA_value"))
      nodata = line.substr(line.find_last_of(" \t") + 1);
    out += line + "\n";
  }
  EXPECT_FALSE(nodata.empty()) << text;
  int zeroed = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, row;
    while (words >> word) {
      const bool keep = word == nodata;
      zeroed += keep ? 0 : 1;
      row += (row.empty() ? "" : " ") + (keep ? word : std::string("0"));
    }
    out += row + "\n";
  }
  EXPECT_GT(zeroed, 0) << text;
  return out;
}

// The groundwater model on in one run of a chain and off in the next, or
// the reverse, in the template (one subbasin: no channels) and in the
// alpine basin (the headwaters' channels). The soil's base-flow grid of a
// state holds the soil columns' base flow (mm per step) when the run that
// wrote it had no groundwater model, and that model's release (m/s) when it
// had; the state manifest names its writer, so a run with the model starts
// the release from 0 after a state without it, whatever its routing, and
// says so once. A state that names no writers is told by the channels'
// river flows; without channels nothing tells, and the run with the model
// takes the grid as that model's release with a WARNING (a WARNING after
// the advised zeroed grid too: the run cannot tell that apart). Where the
// grid is read as what it holds, the balance closes on the second run's
// first step, from the storages the first run left: scripts/water_balance.py
// on the statistics of the first run's last day and the second's first day.
// On 1 and 3 processes.
TEST(RestartChainOfOtherModules, TheGroundwaterModelOnOrOffTheHandoverBalances) {
  const std::string script =
      (fs::path(VELMO_EXAMPLES).parent_path() / "scripts" / "water_balance.py").string();
  constexpr const char* RELEASE_FROM_0 =
      "the state was written by a run without the groundwater model: its grid baseflow.asc "
      "holds the base flow of the soil columns (mm per step), not the release of the "
      "groundwater model (m/s); the release starts from 0";
  // The WARNING of an untold state in the diagnostics file, the manifest's
  // path in its advice where there is one.
  const auto untold = [](const std::string& grid, const std::string& manifest) {
    return "\t<line level=\"2\" description= \"the state names no writer of the grid " + grid +
           " and this run has no channels whose river flows could tell whether a run with the "
           "groundwater model wrote it: it is taken as the release of the groundwater model "
           "(m/s) that such a run left; if a run without the groundwater model wrote it, it "
           "holds the base flow of the soil columns (mm per step), and that water leaves the "
           "balance: then set every value of the grid that is not nodata to 0" +
           (manifest.empty() ? std::string() : " and remove the state manifest " + manifest) +
           " before the run (docs/start-of-a-run.md, &quot;A state that names no "
           "writers&quot;)\"/>\n";
  };
  constexpr const char* UNTOLD_START = "the state names no writer of the grid ";
  using enum writers_named;
  struct row {
    const char* what;
    bool alpine;
    bool first_with_groundwater;
    writers_named writers;
    int release_from_0;  // the INFO's count in the second run
    bool untold;         // the second run's WARNING, once
    bool balances;       // checked where the grid is read as what it holds
  };
  const row rows[] = {
      {"template, without then with the groundwater model", false, false, by_manifest, 1, false,
       true},
      {"template, with then without the groundwater model", false, true, by_manifest, 0, false,
       true},
      {"alpine, without then with the groundwater model", true, false, by_manifest, 1, false,
       true},
      {"alpine, with then without the groundwater model", true, true, by_manifest, 0, false,
       true},
      // The base flow of the soil columns taken as the release: water
      // leaves the balance, which the WARNING tells.
      {"template, without then with the groundwater model, a manifest without writers", false,
       false, by_earlier_manifest, 0, true, false},
      {"template, without then with the groundwater model, no manifest", false, false,
       not_at_all, 0, true, false},
      {"template, without then with the groundwater model, no manifest, the grid set to 0",
       false, false, not_at_all_grid_zeroed, 0, true, true},
      {"alpine, without then with the groundwater model, a manifest without writers", true,
       false, by_earlier_manifest, 1, false, true},
  };
  for (const row& r : rows) {
    for (const int processes : {1, 3}) {
      SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(processes) + " processes");
      cli_workdir dir;
      const auto control = [&](bool groundwater, int readgrid, int first_day, int last_day) {
        if (r.alpine)
          return alpine_chain_control(dir, processes, groundwater, readgrid, first_day, last_day);
        const std::string text =
            chain_control(dir, layout::working_folder, readgrid, first_day, last_day);
        return groundwater ? with_groundwater_flow(text) : text;
      };
      dir.write("chain.ctl", control(r.first_with_groundwater, 0, 1, 3));
      const run_result first = dir.run_velmo(processes, {"chain.ctl"}, "", 1);
      ASSERT_EQ(first.status, 0) << first.output;
      std::map<std::string, std::string> before;
      for (const std::string& name : names_in(dir.path()))
        if (name.ends_with(".sta")) before[name] = dir.read(name);
      if (r.writers == by_earlier_manifest)
        dir.write(MANIFEST, manifest_without_writers(dir.read(MANIFEST)));
      if (r.writers == not_at_all || r.writers == not_at_all_grid_zeroed)
        fs::remove(dir.file(MANIFEST));
      if (r.writers == not_at_all_grid_zeroed)
        dir.write("baseflow.asc", zeroed_grid(dir.read("baseflow.asc")));

      dir.write("chain.ctl", control(!r.first_with_groundwater, 1, 4, 6));
      const run_result second = dir.run_velmo(processes, {"chain.ctl"}, "", 1);
      ASSERT_EQ(second.status, 0) << second.output;
      EXPECT_EQ(count_of(second.output, RELEASE_FROM_0), r.release_from_0) << second.output;
      EXPECT_EQ(count_of(second.output, UNTOLD_START), r.untold ? 1 : 0) << second.output;
      if (r.untold) {
        const std::string xml = dir.read("Velmo_Diag_0.xml");
        EXPECT_EQ(count_of(xml, untold("baseflow.asc",
                                       r.writers == by_earlier_manifest ? MANIFEST : "")),
                  1)
            << xml;
      }
      if (!r.balances) continue;
      write_handover_statistics(dir, before, "handover");
      const run_result balance = run_shell("cd " + shell_quote(dir.path()) + " && python3 " +
                                           shell_quote(script) +
                                           " chain.ctl --output handover 2>&1");
      EXPECT_EQ(balance.status, 0) << balance.output;
      EXPECT_NE(balance.output.find("balance closed"), std::string::npos) << balance.output;
    }
  }
}

}  // namespace

}  // namespace cli_restart_chain

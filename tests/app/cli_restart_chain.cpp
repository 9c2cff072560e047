// A chain of restarts in one folder: each run reads the state the run before
// it left there. A run that read its state from a file does not replace it,
// neither a state grid nor a storage content file, nor any other file of the
// state it read a part of, so the state a later run finds under those names
// is that of one run, never a mix of two; the new state goes whole to the
// names with ".out".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// The state grids the soil reads with readgrid 1 and writes at the end of
// the run (write code 3).
const std::vector<std::string> STATE_GRIDS = {"theta.stack",  "hh.stack",     "hgeo.stack",
                                              "gw_depth.asc", "gw_theta.asc", "gw_level.asc",
                                              "baseflow.asc"};

// The template basin over ten days, inputs and outputs in one folder, the
// soil's state grids written at the end of the run; readgrid as given.
std::string template_in_one_folder(const cli_workdir& dir, int readgrid) {
  const fs::path example = fs::path(VELMO_EXAMPLES) / "template";
  for (const auto& item : fs::directory_iterator(example)) {
    const std::string ext = item.path().extension().string();
    const fs::path target = dir.file(item.path().filename().string());
    if ((ext == ".asc" || ext == ".dat") && !fs::exists(target)) fs::copy_file(item.path(), target);
  }
  std::ifstream in(example / "template.ctl");
  std::ostringstream text;
  text << in.rdbuf();
  std::string control = replaced(text.str(), "$set $out = output/\n", "$set $out = ./\n");
  control = replaced(control, "31      # end day\n3       # end month",
                     "10      # end day\n1       # end month");
  for (const std::string& grid : STATE_GRIDS)
    control = replaced(control, "\n" + grid + "\n0\n", "\n" + grid + "\n3\n");
  control = replaced(control, "0       # readgrid: initial soil state",
                     std::to_string(readgrid) + "       # readgrid: initial soil state");
  return control;
}

std::map<std::string, std::string> state_files(const cli_workdir& dir, int processes) {
  std::map<std::string, std::string> files;
  for (const std::string& grid : STATE_GRIDS) files[grid] = dir.read(grid);
  for (int rank = 0; rank < processes; ++rank) {
    const std::string name = "storage.ste_" + std::to_string(rank);
    files[name] = dir.read(name);
  }
  return files;
}

// A first run that starts from scratch and writes its state, then a second
// run with the readgrid given that reads it; both must end 0.
struct restart_chain {
  restart_chain(int processes, int second_readgrid) {
    dir.write("first.ctl", template_in_one_folder(dir, 0));
    const run_result first = dir.run_velmo(processes, {"first.ctl"}, "", 1);
    EXPECT_EQ(first.status, 0) << first.output;
    first_state = state_files(dir, processes);
    dir.write("second.ctl", template_in_one_folder(dir, second_readgrid));
    second = dir.run_velmo(processes, {"second.ctl"}, "", 1);
    EXPECT_EQ(second.status, 0) << second.output;
  }
  cli_workdir dir;
  std::map<std::string, std::string> first_state;
  run_result second;
};

class RestartChain : public ::testing::TestWithParam<int> {};

// The second run reads the first run's state and ends: the files it read
// still hold the first run's state, all of them, and its own state is
// complete under the ".out" names, with a WARNING for each moved file.
TEST_P(RestartChain, ARestartLeavesTheStateItReadWholeAndWritesItsOwnBeside) {
  const int processes = GetParam();
  const restart_chain chain(processes, 1);
  if (::testing::Test::HasFailure()) return;
  const cli_workdir& dir = chain.dir;
  const std::map<std::string, std::string>& first_state = chain.first_state;
  const run_result& second = chain.second;

  for (const auto& [name, text] : first_state) {
    EXPECT_EQ(dir.read(name), text) << name << " no longer holds the state the second run read";
    ASSERT_TRUE(dir.exists(name + ".out")) << name << ".out is missing\n" << second.output;
  }
  for (int rank = 0; rank < processes; ++rank) {
    const std::string name = "storage.ste_" + std::to_string(rank);
    EXPECT_NE(dir.read(name + ".out").find("[unsatzon_model]"), std::string::npos) << name;
  }
  // Process 0 holds the channel routing, whose contents the ten days change.
  const std::string moved = dir.read("storage.ste_0.out");
  EXPECT_NE(moved.find("[routing_model]"), std::string::npos) << moved;
  EXPECT_NE(moved, first_state.at("storage.ste_0")) << "storage.ste_0.out is not the second run's";
  // Process 0 reports for the others too.
  EXPECT_NE(second.output.find("storage.ste_0 was read by this run and is not replaced"),
            std::string::npos)
      << second.output;
}

// readgrid 2 reads only the groundwater distance of the first run, yet the
// second run ends with a whole state of its own: no file of the first run's
// state is replaced (else the plain names would hold the states of two runs),
// and the second run's state is complete under the ".out" names.
TEST_P(RestartChain, ARestartFromTheGroundwaterDistanceKeepsTheStateItBelongsToWhole) {
  const int processes = GetParam();
  const restart_chain chain(processes, 2);
  if (::testing::Test::HasFailure()) return;
  const cli_workdir& dir = chain.dir;
  const std::map<std::string, std::string>& first_state = chain.first_state;
  const run_result& second = chain.second;

  for (const auto& [name, text] : first_state) {
    EXPECT_EQ(dir.read(name), text) << name << " no longer holds the first run's state";
    EXPECT_TRUE(dir.exists(name + ".out")) << name << ".out is missing\n" << second.output;
  }
  for (int rank = 0; rank < processes; ++rank) {
    const std::string name = "storage.ste_" + std::to_string(rank) + ".out";
    if (dir.exists(name)) {
      EXPECT_NE(dir.read(name).find("[unsatzon_model]"), std::string::npos) << name;
    }
  }
  EXPECT_NE(second.output.find("theta.stack belongs to the state that this run read from "),
            std::string::npos)
      << second.output;
}

INSTANTIATE_TEST_SUITE_P(Processes, RestartChain, ::testing::Values(1, 2, 3));

}  // namespace

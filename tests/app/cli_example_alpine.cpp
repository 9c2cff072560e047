// The alpine example basin, shortened to its first three months (snow
// builds up and begins to melt, the groundwater seeps into the streams, every
// module of the example works): the same files on 1 and 3 processes with 1
// and 4 threads each, and a water balance of the basin that closes to the
// rounding of the written statistics. Its evaluate.py in a copy of the
// example's folder, as a user starts a basin from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"

namespace cli_example_alpine {

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example's inputs in dir, the control file ending on 31 March 2001;
// processes of equal speed, so that every run divides the grid alike.
void copy_short_example(const cli_workdir& dir, int processes) {
  const fs::path example = fs::path(VELMO_EXAMPLES) / "alpine";
  for (const auto& item : fs::directory_iterator(example)) {
    const std::string ext = item.path().extension().string();
    if (ext == ".asc" || ext == ".dat" || ext == ".py")
      fs::copy_file(item.path(), fs::path(dir.path()) / item.path().filename());
  }
  fs::create_directory(dir.file("output"));
  std::string control = read_bytes(example / "alpine.ctl");
  for (const auto& [from, to] : std::map<std::string, std::string>{
           {"$set $endmonth = 12\n", "$set $endmonth = 3\n"},
           {"$set $endyear = 2003\n", "$set $endyear = 2001\n"}}) {
    const size_t at = control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    control.replace(at, from.size(), to);
  }
  dir.write("alpine.ctl", control);
  std::string speeds;
  for (int p = 0; p < processes; ++p) speeds += "1\n";
  dir.write("MpiSpeedFactor.dat", speeds);
}

// The state files: one storage content file per process and the manifest
// that lists them.
bool is_state_file(const std::string& name) {
  return name.rfind("storage.ste_", 0) == 0 || name == ".storage.ste.velmo_state";
}

// Every file of the output folder, and the channel tables and the logs
// ("modell_<n>.log": only process 0's, without a control cell) beside the
// control file, by name; the division of the grid and the state files are
// the process count's own.
std::map<std::string, std::string> shared_outputs(const cli_workdir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir.file("output"))) {
    const std::string name = item.path().filename().string();
    if (depends_on_process_count(name)) continue;
    files["output/" + name] = read_bytes(item.path());
  }
  for (const auto& item : fs::directory_iterator(dir.path())) {
    const std::string name = item.path().filename().string();
    if (name.rfind("wq_table.", 0) == 0 || name.rfind("modell_", 0) == 0)
      files[name] = read_bytes(item.path());
  }
  return files;
}

std::map<std::string, std::string> state_files(const cli_workdir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir.file("output")))
    if (is_state_file(item.path().filename().string()))
      files[item.path().filename().string()] = read_bytes(item.path());
  return files;
}

struct alpine_run {
  int processes;
  int threads;
};

TEST(ExampleAlpine, SameFilesOnAnyProcessAndThreadCountAndTheBalanceCloses) {
  const std::vector<alpine_run> runs = {{1, 1}, {3, 1}, {1, 4}, {3, 4}};
  // Three processes of four threads share the test machine's cores with
  // other tests: idle threads wait without spinning.
  setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  std::vector<std::map<std::string, std::string>> outputs, states;
  for (const alpine_run& run : runs) {
    cli_workdir dir;
    copy_short_example(dir, run.processes);
    const run_result r = dir.run_velmo(run.processes, {"alpine.ctl"}, "", run.threads);
    ASSERT_EQ(r.status, 0) << run.processes << " processes, " << run.threads << " threads\n"
                           << r.output;
    outputs.push_back(shared_outputs(dir));
    states.push_back(state_files(dir));
    if (outputs.size() > 1) continue;

    // The files a hydrologist reads are there and carry water: the outlet's
    // discharge with its efficiency table, the statistics of the balance.
    const std::string qstat = outputs[0]["output/qstat.sta"];
    EXPECT_NE(qstat.find("LIN. R-SQUARE\t0"), std::string::npos);
    // Only the outlet (subbasin 3) has an observed column: the two others
    // were compared with nothing and score no value, the outlet a real one.
    const std::string unscored = "LIN. R-SQUARE\t0\t-9999.0000\t-9999.0000\t";
    const size_t scores = qstat.find(unscored);
    EXPECT_NE(scores, std::string::npos) << qstat.substr(qstat.find("----"));
    if (scores != std::string::npos) {
      EXPECT_NE(qstat.compare(scores + unscored.size(), 5, "-9999"), 0);
    }
    EXPECT_NE(qstat.find("2001\t 3\t31\t 0"), std::string::npos);
    for (const char* name : {"output/rain.sta", "output/snow.sta", "output/etr.sta",
                             "output/qg.sta", "output/snow_storage.sta",
                             "output/soil_water.sta", "output/interception_storage.sta"})
      EXPECT_TRUE(outputs[0].count(name)) << name;
    EXPECT_EQ(states[0].size(), 2u);  // storage.ste_0 and the manifest

    // Process 0's log in its order: the soil water at model start, the
    // flow-time distribution of the three subbasins, the soil water at
    // model end.
    const std::string log = outputs[0]["modell_0.log"];
    size_t at = 0;
    for (const char* part :
         {"mean soil water content for all cells at model-start: ",
          "\nmean soil water content for partly or completely glacierized cells at model-start: ",
          "\nflow time distribution:\nTG\t   1\t(", "\nTG\t   2\t(", "\nTG\t   3\t(",
          "\nmean soil water content for all cells at model-end: ",
          "\nmean soil water content for partly or completely glacierized cells at model-end: "}) {
      at = log.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << log;
    }
    EXPECT_TRUE(log.ends_with(" m^3/m^2\n")) << log;

    // The groundwater reaches the streams: its seepage (basin mean of the
    // last day) is the base flow, nothing with the groundwater module off.
    const std::string seepage = outputs[0]["output/gwex.sta"];
    const size_t last_row = seepage.rfind('\n', seepage.size() - 2) + 1;
    ASSERT_EQ(seepage.find("2001\t 3\t31\t 0", last_row), last_row) << seepage;
    EXPECT_GT(std::stod(seepage.substr(seepage.rfind('\t') + 1)), 0.01) << seepage;

    // The example's own balance check, as its README runs it (the script
    // computes the balance with scripts/water_balance.py beside it in the
    // repository).
    const std::string evaluate = (fs::path(VELMO_EXAMPLES) / "alpine" / "evaluate.py").string();
    const std::string command = "cd " + shell_quote(dir.path()) + " && python3 " +
                                shell_quote(evaluate) + " . > balance.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string table = dir.read("balance.txt");
    EXPECT_EQ(status, 0) << table;
    EXPECT_NE(table.find("balance closed"), std::string::npos) << table;
    EXPECT_NE(table.find("2001  2001-01-01  2001-03-31"), std::string::npos) << table;

    // One millimetre more runoff on the last day is more than the rounding
    // of the statistics: the check must see it.
    std::string qg = dir.read("output/qg.sta");
    const size_t row_start = qg.rfind('\n', qg.size() - 2) + 1;
    const size_t value_start = qg.rfind('\t') + 1;
    ASSERT_GT(value_start, row_start);
    const double last_total = std::stod(qg.substr(value_start));
    qg.replace(value_start, qg.size() - value_start, std::to_string(last_total + 1.0) + "\n");
    dir.write("output/qg.sta", qg);
    EXPECT_NE(std::system(command.c_str()), 0) << dir.read("balance.txt");
    EXPECT_NE(dir.read("balance.txt").find("FAILED"), std::string::npos);
  }

  ASSERT_FALSE(outputs[0].empty());
  for (size_t k = 1; k < runs.size(); ++k) {
    const std::string label = std::to_string(runs[k].processes) + " processes, " +
                              std::to_string(runs[k].threads) + " threads";
    EXPECT_EQ(outputs[k].size(), outputs[0].size()) << label;
    for (const auto& [name, bytes] : outputs[0]) {
      const auto other = outputs[k].find(name);
      ASSERT_NE(other, outputs[k].end()) << name << ", " << label;
      EXPECT_TRUE(other->second == bytes) << name << " differs, " << label;
    }
  }
  // State files: one per process and the manifest, the same for any thread
  // count; the routing's state, on process 0, the same for any process
  // count, so that a restart continues alike.
  EXPECT_EQ(states[1].size(), 4u);
  EXPECT_TRUE(states[2] == states[0]) << "1 process, 4 threads";
  EXPECT_TRUE(states[3] == states[1]) << "3 processes, 4 threads";
  auto routing_state = [](const std::string& state) {
    const size_t from = state.find("[routing_model]");
    if (from == std::string::npos) return std::string();
    return state.substr(from, state.find("\n[", from) - from);
  };
  const std::string routing = routing_state(states[0]["storage.ste_0"]);
  EXPECT_NE(routing.find("Qaus"), std::string::npos) << states[0]["storage.ste_0"];
  EXPECT_EQ(routing_state(states[1]["storage.ste_0"]), routing);
}

// A copy of the example's folder away from the repository: evaluate.py runs
// with scripts/water_balance.py copied beside it or on PYTHONPATH, and
// without it says in one line where it looked and how to point it there.
TEST(ExampleAlpine, EvaluateRunsFromACopyOfTheFolder) {
  cli_workdir dir;
  const fs::path scripts = fs::path(VELMO_EXAMPLES).parent_path() / "scripts";
  // The whole folder, its run shortened to three days.
  const std::string control = copy_alpine_example(dir, 3, 1, 2001);
  fs::copy(fs::path(VELMO_EXAMPLES) / "alpine", dir.path(),
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  dir.write("alpine.ctl", control);
  const run_result velmo = dir.run_velmo(1, {"alpine.ctl"});
  ASSERT_EQ(velmo.status, 0) << velmo.output;
  const std::string run = "cd " + shell_quote(dir.path()) + " && ";

  const run_result alone = run_shell(run + "python3 evaluate.py . 2>&1");
  EXPECT_EQ(alone.status, 1) << alone.output;
  EXPECT_EQ(alone.output.find('\n'), alone.output.size() - 1) << alone.output;
  EXPECT_NE(alone.output.find("evaluate.py: water_balance.py is neither beside it in " +
                              dir.path() + ", nor on PYTHONPATH"),
            std::string::npos)
      << alone.output;

  const run_result on_path =
      run_shell(run + "PYTHONPATH=" + shell_quote(scripts.string()) + " python3 evaluate.py . 2>&1");
  EXPECT_EQ(on_path.status, 0) << on_path.output;
  EXPECT_NE(on_path.output.find("\n2001  2001-01-01  2001-01-03  "), std::string::npos)
      << on_path.output;
  EXPECT_NE(on_path.output.find("balance closed"), std::string::npos) << on_path.output;

  fs::copy_file(scripts / "water_balance.py", dir.file("water_balance.py"));
  const run_result beside = run_shell(run + "python3 evaluate.py . 2>&1");
  EXPECT_EQ(beside.status, 0) << beside.output;
  EXPECT_EQ(beside.output, on_path.output);
}

}  // namespace

}  // namespace cli_example_alpine

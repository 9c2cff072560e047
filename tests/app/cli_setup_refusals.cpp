// A run refused at set-up leaves its output folder as it found it, on one
// process and on three: whatever the set-up wrote before the refusing check
// (the division grid, the heads of the statistics files) never reaches its
// name, and an earlier run's results there survive unchanged. Grid outputs
// that would share a file with another output or with a file the run reads
// (a grid, the control file, a station file, a statistics file, the
// observed discharges, the run's diagnostics file and logs, the storage
// content files of every process) are such refusals, with an entry naming
// both uses and the path.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_support.h"

namespace cli_setup_refusals {

namespace {

namespace fs = std::filesystem;

// The template's control file with each pair's first text replaced by its
// second (every text must occur).
std::string edited(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The potential transpiration grid of the template written at the run's end
// under name.
std::pair<std::string, std::string> etp_written_as(const std::string& name) {
  return {"etp.asc         # potential transpiration\n0\n", name + "\n3\n"};
}

// Observed discharges at the outlet that a run may compare with.
const std::string observed_discharges =
    "observed outlet discharge [m3/s]\nYY MM DD HH outlet\n2001 1 1 0 0.291\n2001 1 2 0 0.277\n";

struct refusal {
  const char* what;
  std::vector<std::pair<std::string, std::string>> control;   // edits of template.ctl
  std::vector<std::pair<std::string, std::string>> stations;  // edits of temperature.dat
  int code;
  std::vector<std::string> entry;  // texts the FATAL entry holds
  std::string observed = observed_discharges;  // observed.dat
};

// The observed discharges of the first seven days, the seventh written with
// a decimal comma.
std::string observed_with_a_decimal_comma() {
  std::string text = "observed outlet discharge [m3/s]\nYY MM DD HH outlet\n";
  for (int day = 1; day <= 6; ++day) text += "2001 1 " + std::to_string(day) + " 0 0.291\n";
  return text + "2001 1 7 0 0,277\n";
}

const std::vector<refusal>& refusals() {
  static const std::vector<refusal> table = {
      {"a station file whose rows skip a day",
       {},
       {{"2001 1 2 0 2.1 -0.4 -3.9 -4.2 -0.4\n", ""}},
       19,
       {"temperature.dat"}},
      {"a module interval unlike the step of the data",
       {{"1440    # time step [min]\n2       # method: Hamon", "2880\n2       # method: Hamon"}},
       {},
       63,
       {"[evapotranspiration]", "2880 minutes"}},
      {"two grid outputs on one path",
       {etp_written_as("shared.asc"),
        {"etr.asc         # real evapotranspiration\n0\n", "shared.asc\n3\n"}},
       {},
       17,
       {"output/shared.asc", "grid output of pot_transpiration",
        "grid output of real_transpiration", "two outputs of a run cannot share a file"}},
      {"a grid output onto a grid the run reads",
       {etp_written_as("../dem.asc")},
       {},
       17,
       {"output/../dem.asc", "grid output of pot_transpiration", "is the grid file of",
        "an output cannot be written onto an input"}},
      {"a grid output onto the control file",
       {etp_written_as("../template.ctl")},
       {},
       17,
       {"output/../template.ctl", "grid output of pot_transpiration", "is the control file",
        "an output cannot be written onto an input"}},
      {"a grid output onto a station file",
       {etp_written_as("../temperature.dat")},
       {},
       17,
       {"output/../temperature.dat", "grid output of pot_transpiration", "station file",
        "an output cannot be written onto an input"}},
      {"a grid output onto a statistics file",
       {etp_written_as("etr.sta")},
       {},
       17,
       {"output/etr.sta", "grid output of pot_transpiration", "statistics file",
        "two outputs of a run cannot share a file"}},
      // The run's own files and the inputs beside the grids and stations.
      {"a statistics file onto the diagnostics file",
       {{"etr.sta 2001", "../Velmo_Diag_0.xml 2001"}},
       {},
       17,
       {"output/../Velmo_Diag_0.xml", "statistics file", "diagnostics file",
        "two outputs of a run cannot share a file"}},
      {"a statistics file onto the log of process 0",
       {{"etr.sta 2001", "../modell_0.log 2001"}},
       {},
       17,
       {"output/../modell_0.log", "statistics file", "log of process 0",
        "two outputs of a run cannot share a file"}},
      {"a statistics file onto the observed discharges",
       {{"etr.sta 2001", "../observed.dat 2001"},
        {"none.dat        # no observed", "observed.dat    # observed"}},
       {},
       17,
       {"observed.dat", "statistics file", "observed discharge file",
        "an output cannot be written onto an input"}},
      {"a statistics file onto a storage content file",
       {{"etr.sta 2001", "storage.ste_0 2001"}},
       {},
       17,
       {"output/storage.ste_0", "statistics file", "storage content file",
        "two outputs of a run cannot share a file"}},
      // Numbers of the station header and of the observed discharges as the
      // rows' values are read: read as 545, as a position, as 0 before.
      {"a decimal comma in an altitude of the station header",
       {},
       {{"YY MM DD HH 545 930", "YY MM DD HH 545,5 930"}},
       19,
       {"./temperature.dat", "line 2", "altitude of station 1", "&quot;545,5&quot;",
        "decimal comma"}},
      {"nan as a coordinate of the station header",
       {},
       {{"YY MM DD HH 644600 643300", "YY MM DD HH 644600 nan"}},
       19,
       {"./temperature.dat", "line 3", "x coordinate of station 2", "&quot;nan&quot;",
        "cannot be missing"}},
      {"a decimal comma in the seventh observed discharge",
       {{"none.dat        # no observed", "observed.dat    # observed"}},
       {},
       203,
       {"observed.dat at row 7 or before"},
       observed_with_a_decimal_comma()},
      // The observed rows are paired with the steps by their dates: rows of
      // the run's period that go back or write a day twice cannot be.
      {"observed discharges whose rows go back",
       {{"none.dat        # no observed", "observed.dat    # observed"}},
       {},
       203,
       {"observed.dat at row 3 or before"},
       "observed outlet discharge [m3/s]\nYY MM DD HH outlet\n2001 1 1 0 0.291\n"
       "2001 1 3 0 0.277\n2001 1 2 0 0.270\n"},
      {"an observed day written twice",
       {{"none.dat        # no observed", "observed.dat    # observed"}},
       {},
       203,
       {"observed.dat at row 3 or before"},
       "observed outlet discharge [m3/s]\nYY MM DD HH outlet\n2001 1 1 0 0.291\n"
       "2001 1 2 0 0.277\n2001 1 2 0 0.277\n"},
      // The lock file that holds a folder the run writes into.
      {"a statistics file onto the lock file of the output folder",
       {{"etr.sta 2001", ".velmo_run.lock 2001"}},
       {},
       17,
       {"output/.velmo_run.lock", "statistics file", "lock file of the run",
        "two outputs of a run cannot share a file"}},
  };
  return table;
}

// The visible files of a folder with their content (hidden files are the
// run's lock and temporaries, never a result).
std::map<std::string, std::string> visible_files(const cli_workdir& dir,
                                                 const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir.file(folder))) {
    const std::string name = item.path().filename().string();
    if (name[0] != '.') files[name] = dir.read(folder + "/" + name);
  }
  return files;
}

TEST(SetupRefusals, ARefusedRunLeavesTheOutputFolderAsItWas) {
  for (int np : {1, 3}) {
    for (const refusal& r : refusals()) {
      SCOPED_TRACE(std::string(r.what) + ", processes " + std::to_string(np));
      cli_workdir dir;
      fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
      dir.write("MpiSpeedFactor.dat", "1\n1\n1\n");
      dir.write("template.ctl", edited(dir.read("template.ctl"), r.control));
      dir.write("temperature.dat", edited(dir.read("temperature.dat"), r.stations));
      // An earlier run's results, of names this run writes.
      dir.write("output/MPIRegions_0", "an earlier division\n");
      dir.write("output/etp.sta", "an earlier run's statistics\n");
      dir.write("observed.dat", r.observed);
      const std::map<std::string, std::string> before = visible_files(dir, "output");
      const std::string control = dir.read("template.ctl");
      const std::string stations = dir.read("temperature.dat");

      const run_result run = dir.run_velmo(np, {"template.ctl"});
      EXPECT_EQ(run.status, r.code) << run.output;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      // The first FATAL entry is the refusal.
      const size_t fatal = xml.find("<line level=\"0\"");
      EXPECT_NE(fatal, std::string::npos) << xml;
      const std::string entry =
          fatal == std::string::npos ? "" : xml.substr(fatal, xml.find('\n', fatal) - fatal);
      for (const std::string& text : r.entry)
        EXPECT_NE(entry.find(text), std::string::npos) << text << " in " << entry;
      EXPECT_EQ(xml.find("end of initialization reached..."), std::string::npos);
      EXPECT_EQ(visible_files(dir, "output"), before);
      EXPECT_EQ(dir.read("template.ctl"), control);
      EXPECT_EQ(dir.read("temperature.dat"), stations);
      EXPECT_EQ(dir.read("observed.dat"), r.observed);
    }
  }
}

}  // namespace

}  // namespace cli_setup_refusals

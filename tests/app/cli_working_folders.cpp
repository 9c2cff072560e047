// Processes that work in different folders (one launch with several
// programs, each with its own working folder) and errors found on a process
// other than 0: the run reads what process 0 reaches, writes every output in
// process 0's folder, and a failure anywhere ends with its code and its
// entry in process 0's diagnostics file; never a hang (every run has a
// time limit).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_files.h"
#include "support/text_match.h"

namespace cli_working_folders {

namespace {

constexpr int RUN_LIMIT_SECONDS = 120;

// Process 0 in first, process 1 in second, each with its control file.
run_result run_two_folders(const cli_workdir& first, const std::string& first_control,
                           const cli_workdir& second, const std::string& second_control) {
  const std::string mpirun = std::string(VELMO_MPIRUN) +
                             " --oversubscribe --bind-to none --mca btl self,vader ";
  std::string command =
      "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1 timeout " +
      std::to_string(RUN_LIMIT_SECONDS) + " " + mpirun + "-np 1 --wdir " +
      shell_quote(first.path()) + " " + shell_quote(VELMO_BINARY) + " " +
      shell_quote(first_control) + " : -np 1 --wdir " + shell_quote(second.path()) + " " +
      shell_quote(VELMO_BINARY) + " " + shell_quote(second_control) + " < /dev/null 2>&1";
  return run_shell(command);
}

std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(folder))
    names.insert(f.path().filename().string());
  return names;
}

// The second folder holds only its speed file: text grids are read by
// process 0 alone, the speed files divide the grid 1/3 to 2/3, and the text
// outputs written by both processes together land in process 0's folder,
// byte for byte as in a run in one folder.
TEST(WorkingFolders, ASecondFolderWithOnlyItsSpeedFileRunsLikeOneFolder) {
  cli_workdir reference;
  copy_example_basin(reference);
  reference.write("MpiSpeedFactor.dat", "1\n");
  const run_result one = reference.run_velmo(2, {"basin.ctl"}, "", 1);
  ASSERT_EQ(one.status, 0) << one.output;

  cli_workdir first;
  cli_workdir second;
  copy_example_basin(first);
  first.write("MpiSpeedFactor.dat", "2\n");
  second.write("MpiSpeedFactor.dat", "1\n");
  const run_result r =
      run_two_folders(first, first.file("basin.ctl"), second, first.file("basin.ctl"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("MPI performance weight: 0.333333 for instance: 0"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("MPI performance weight: 0.666667 for instance: 1"), std::string::npos);

  const std::set<std::string> outputs = files_in(reference.file("output"));
  EXPECT_EQ(files_in(first.file("output")), outputs);
  for (const std::string& name : outputs) {
    if (name == "MPIRegions_0") continue;  // the division differs
    EXPECT_TRUE(first.read("output/" + name) == reference.read("output/" + name)) << name;
  }
  EXPECT_EQ(files_in(second.path()), std::set<std::string>{"MpiSpeedFactor.dat"});
}

// A set-up error found only on the last process (its control file is
// missing) while process 0 goes on and waits for it: the run ends with the
// error's code, and process 0's diagnostics file holds the error's entry
// with the process number, closed and well formed.
TEST(WorkingFolders, AnErrorOnlyOnTheLastProcessReachesProcessZero) {
  cli_workdir first;
  cli_workdir second;
  copy_example_basin(first);
  first.write("MpiSpeedFactor.dat", "1\n");
  second.write("MpiSpeedFactor.dat", "1\n");
  const run_result r =
      run_two_folders(first, first.file("basin.ctl"), second, second.file("nothere.ctl"));
  EXPECT_EQ(r.status, 28) << r.output;
  const std::string xml = first.read("Velmo_Diag_0.xml");
  EXPECT_EQ(xml.rfind(diag_xml_head(), 0), 0U) << xml;
  EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
  EXPECT_NE(xml.find("<line level=\"0\" description= \"exceptions in ModellApplication::init() "
                     "caught! (on process 1)\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("nothere.ctl"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<line level=\"0\" description= \"Program aborted with exit code 28\"/>"),
            std::string::npos)
      << xml;
}

// np processes in dir, within the time limit.
run_result run_limited(const cli_workdir& dir, int np, const std::string& control) {
  const std::string command =
      "cd " + shell_quote(dir.path()) +
      " && OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1 timeout " +
      std::to_string(RUN_LIMIT_SECONDS) + " " + VELMO_MPIRUN +
      " --oversubscribe --bind-to none --mca btl self,vader -np " + std::to_string(np) + " " +
      shell_quote(VELMO_BINARY) + " " + shell_quote(control) + " < /dev/null 2>&1";
  return run_shell(command);
}

// A three-process restart from the state of a one-process run: processes 1
// and 2 find no storage content file of their own. The run ends with the
// error's code 64, and process 0's diagnostics file, closed and well formed,
// holds the error's entry with the number of the process that met it, which
// the console shows too.
TEST(WorkingFolders, AStateFileMissingOnlyOnOtherProcessesEndsWith64AndItsEntry) {
  cli_workdir dir;
  const std::filesystem::path example = std::filesystem::path(VELMO_EXAMPLES) / "alpine";
  for (const auto& item : std::filesystem::directory_iterator(example)) {
    const std::string ext = item.path().extension().string();
    if (ext == ".asc" || ext == ".dat")
      std::filesystem::copy_file(item.path(), dir.file(item.path().filename().string()));
  }
  std::filesystem::create_directory(dir.file("output"));
  std::ifstream in(example / "alpine.ctl");
  std::ostringstream text;
  text << in.rdbuf();
  // Two days; the soil state grids written at the end of the run.
  std::string control = replaced(text.str(), "$set $endday = 31\n", "$set $endday = 2\n");
  control = replaced(control, "$set $endmonth = 12\n", "$set $endmonth = 1\n");
  control = replaced(control, "$set $endyear = 2003\n", "$set $endyear = 2001\n");
  const std::vector<std::string> state_grids = {"theta.stack",  "hh.stack",     "hgeo.stack",
                                                "gw_depth.asc", "gw_theta.asc", "gw_level.asc",
                                                "baseflow.asc", "ponding.asc"};
  for (const std::string& grid : state_grids)
    control = replaced(control, "\n" + grid + "\n0\n", "\n" + grid + "\n3\n");
  dir.write("alpine.ctl", control);
  const run_result first = run_limited(dir, 1, "alpine.ctl");
  ASSERT_EQ(first.status, 0) << first.output;

  for (const std::string& name : state_grids)
    std::filesystem::copy_file(dir.file("output/" + name), dir.file(name));
  std::filesystem::copy_file(dir.file("output/storage.ste_0"), dir.file("storage.ste_0"));
  dir.write("alpine.ctl", replaced(control, "0       # readgrid: initial soil state",
                                   "1       # readgrid: initial soil state"));
  dir.write("MpiSpeedFactor.dat", "1\n");
  std::filesystem::remove(dir.file("Velmo_Diag_0.xml"));
  const run_result r = run_limited(dir, 3, "alpine.ctl");
  EXPECT_EQ(r.status, 64) << r.output;
  const std::string entry =
      "error opening storage content file storage\\.ste_([12]) \\(on process \\1\\)";
  EXPECT_TRUE(contains_match(r.output, entry)) << r.output;
  const std::string xml = dir.read("Velmo_Diag_0.xml");
  std::string why;
  const std::vector<std::string> lines = diag_xml_lines(xml, &why);
  ASSERT_FALSE(lines.empty()) << why << xml;
  bool fatal_entry = false;
  for (const std::string& line : lines)
    fatal_entry = fatal_entry || (line.find("<line level=\"0\"") != std::string::npos &&
                                  contains_match(line, entry));
  EXPECT_TRUE(fatal_entry) << xml;
  EXPECT_NE(xml.find("<line level=\"0\" description= \"Program aborted with exit code 64\"/>"),
            std::string::npos)
      << xml;
}

}  // namespace

}  // namespace cli_working_folders

// A run's files are its own: a second run in the same place is refused
// before it changes any of the first's files, a lock file that cannot be
// taken as the run's own is refused naming it, the clean-up of a killed
// run's leftovers takes no user file, and every way a run ends, on any
// process, removes its temporaries and its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_files.h"
#include "support/text_match.h"

namespace cli_run_files {

namespace {

namespace fs = std::filesystem;

constexpr const char* LOCK_FILE = "output/.velmo_run.lock";
constexpr const char* USER_TEXT = "12.5 3.1 0.0\n";
constexpr int IN_USE_CODE = 28;

// The files under folder (recursively) with their contents.
std::map<std::string, std::string> contents_of(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    const std::string name = fs::relative(item.path(), folder).string();
    std::ifstream in(item.path(), std::ios::binary);
    found[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return found;
}

// Temporaries (named with the ".tmp" ending of every temporary output) and
// lock files in a folder.
std::vector<std::string> leftovers_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".lock")) found.push_back(name);
  }
  return found;
}

// The live first run, played by this test: its diagnostics file, open and
// locked as long as the object lives.
class live_diagnostics_file {
 public:
  live_diagnostics_file(const std::string& path, const std::string& text) {
    {
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    fd_ = ::open(path.c_str(), O_RDWR);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
  }
  ~live_diagnostics_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  live_diagnostics_file(const live_diagnostics_file&) = delete;
  live_diagnostics_file& operator=(const live_diagnostics_file&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The diagnostics file of the first run.
const std::string FIRST_DIAG = diag_xml_head() +
                               "\t<line level=\"3\" description= \"Velmo start at "
                               "2001-01-01T00:00:00\"/>\n"
                               "\t<line level=\"3\" description= \"the first run's entries\"/>\n";

// A second run whose diagnostics file a live run writes: in the same
// working folder, or from another folder through "-diagfile:". It is
// refused with 28 before it writes anything (no output, no lock file), and
// the first run's file keeps every byte. A file an earlier run left (not
// locked), or the piece of its head a run killed as it wrote it left, is
// replaced as always.
TEST(RunFiles, ASecondRunIsRefusedBeforeItTouchesTheFirstRunsDiagnosticsFile) {
  struct second_run {
    const char* where;
    bool other_folder;  // from a working folder of its own, with -diagfile:
    bool first_live;
    std::string left;   // the file at the name (of the live run, or left)
  };
  const second_run cases[] = {
      {"the same working folder", false, true, FIRST_DIAG},
      {"another folder, a shared -diagfile", true, true, FIRST_DIAG},
      {"a file an earlier run left", false, false, FIRST_DIAG},
      {"a piece of the head a killed run left", false, false, diag_xml_head().substr(0, 70)},
  };
  for (const int np : {1, 3}) {
    for (const second_run& c : cases) {
      SCOPED_TRACE(std::string(c.where) + ", " + std::to_string(np) + " processes");
      cli_workdir first;
      cli_workdir second;
      const cli_workdir& runs_in = c.other_folder ? second : first;
      copy_example_basin(runs_in);
      const std::string diag = first.file("Velmo_Diag_0.xml");
      std::vector<std::string> args = {"basin.ctl"};
      if (c.other_folder) args.push_back("-diagfile:" + first.file("Velmo_Diag.xml"));
      std::optional<live_diagnostics_file> live;
      if (c.first_live) {
        live.emplace(diag, c.left);
        ASSERT_TRUE(live->locked());
      } else {
        first.write("Velmo_Diag_0.xml", c.left);
      }
      const std::map<std::string, std::string> outputs = contents_of(runs_in.file("output"));
      const run_result r = runs_in.run_velmo(np, args, "", 1);
      const std::string xml = first.read("Velmo_Diag_0.xml");
      if (!c.first_live) {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(xml.starts_with(diag_xml_head())) << xml;
        EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
        EXPECT_EQ(xml.find("the first run's entries"), std::string::npos) << xml;
        continue;
      }
      EXPECT_EQ(r.status, IN_USE_CODE) << r.output;
      EXPECT_EQ(xml, FIRST_DIAG);
      const std::string named = c.other_folder ? diag : "Velmo_Diag_0.xml";
      EXPECT_NE(r.output.find("FATAL: the diagnostics file " + named + " is in use by another run"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(contents_of(runs_in.file("output")), outputs) << "the refused run wrote outputs";
      EXPECT_FALSE(runs_in.exists("modell_0.log"));
    }
  }
}

// What may stand at the lock file's name in the output folder. One that is
// not the run's to take (a folder, a link: to a user's file or to nothing)
// may stand for another run: the run is refused with 28 naming it, before
// any output, and the user's file and the link stay as they were. The file
// a killed run left is taken over and removed.
TEST(RunFiles, ALockFileThatCannotBeTakenIsRefusedNamingIt) {
  struct planted {
    const char* what;
    std::function<void(const cli_workdir&)> plant;
    const char* reason;  // empty: taken over
  };
  const planted cases[] = {
      {"a killed run's lock file",
       [](const cli_workdir& d) { d.write(LOCK_FILE, "run of process 7 on gone\n"); }, ""},
      {"a folder", [](const cli_workdir& d) { fs::create_directory(d.file(LOCK_FILE)); },
       "it is a folder"},
      {"a link to the user's station file",
       [](const cli_workdir& d) { fs::create_symlink("../prec.txt", d.file(LOCK_FILE)); },
       "it is a link"},
      {"a link to nothing",
       [](const cli_workdir& d) { fs::create_symlink("../made.txt", d.file(LOCK_FILE)); },
       "it is a link"},
      // A plain file that is not the run's to write either.
      {"another name of the user's station file",
       [](const cli_workdir& d) { fs::create_hard_link(d.file("prec.txt"), d.file(LOCK_FILE)); },
       "it has other names (hard links)"},
      {"a user's file of that name",
       [](const cli_workdir& d) { d.write(LOCK_FILE, USER_TEXT); },
       "it is no lock file of this program"},
  };
  for (const int np : {1, 3}) {
    for (const planted& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(np) + " processes");
      cli_workdir dir;
      copy_example_basin(dir);
      dir.write("prec.txt", USER_TEXT);
      c.plant(dir);
      const run_result r = dir.run_velmo(np, {"basin.ctl"}, "", 1);
      EXPECT_EQ(dir.read("prec.txt"), USER_TEXT);
      EXPECT_FALSE(dir.exists("made.txt"));
      if (std::string(c.reason).empty()) {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(LOCK_FILE))));
        continue;
      }
      EXPECT_EQ(r.status, IN_USE_CODE) << r.output;
      EXPECT_NE(r.output.find("the lock file .velmo_run.lock of the output folder output/ "
                              "cannot be taken for this run: " +
                              std::string(c.reason)),
                std::string::npos)
          << r.output;
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir.file(LOCK_FILE))));
      if (fs::is_regular_file(fs::symlink_status(dir.file(LOCK_FILE)))) {
        EXPECT_EQ(dir.read(LOCK_FILE), USER_TEXT);
      }
      EXPECT_FALSE(dir.exists("output/soil_depth.sta")) << "the refused run wrote outputs";
      EXPECT_EQ(dir.read("Velmo_Diag_0.xml").find("WARNING: the output folder"),
                std::string::npos);
    }
  }
}

// The clean-up of what a killed run left in the output folder: its
// temporaries go, a user's files that only look like temporaries stay, and
// so does a link named like one.
TEST(RunFiles, TheCleanUpOfAKilledRunTakesNoUserFile) {
  const std::vector<std::string> leftovers = {".soil_depth.sta.velmo-4242_0.tmp",
                                              ".MPIRegions_0.velmo-4243_1.tmp"};
  const std::vector<std::string> users = {".notes.2023_1.tmp", ".soil_depth.sta.4242_0.tmp",
                                          "run.velmo-3_0.tmp"};
  for (const int np : {1, 3}) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    cli_workdir dir;
    copy_example_basin(dir);
    dir.write("prec.txt", USER_TEXT);
    for (const std::string& name : leftovers) dir.write("output/" + name, "half a file");
    for (const std::string& name : users) dir.write("output/" + name, USER_TEXT);
    fs::create_symlink("../prec.txt", dir.file("output/.prec.txt.velmo-1_0.tmp"));
    const run_result r = dir.run_velmo(np, {"basin.ctl"}, "", 1);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& name : leftovers) EXPECT_FALSE(dir.exists("output/" + name)) << name;
    for (const std::string& name : users) EXPECT_EQ(dir.read("output/" + name), USER_TEXT) << name;
    EXPECT_TRUE(fs::is_symlink(dir.file("output/.prec.txt.velmo-1_0.tmp")));
    EXPECT_EQ(dir.read("prec.txt"), USER_TEXT);
  }
}

// The soil and groundwater state grids of the alpine example, written at
// the end of a run and read at the start of the next.
const std::vector<std::string> STATE_GRIDS = {"theta.stack",  "hh.stack",     "hgeo.stack",
                                              "gw_depth.asc", "gw_theta.asc", "gw_level.asc",
                                              "baseflow.asc", "ponding.asc"};

// The alpine example over two days of 2001 writing its state grids, and
// that control file reading them back.
std::pair<std::string, std::string> alpine_with_state(const cli_workdir& dir) {
  std::string writing = copy_alpine_example(dir, 2, 1, 2001);
  for (const std::string& grid : STATE_GRIDS)
    writing = replaced(writing, "\n" + grid + "\n0\n", "\n" + grid + "\n3\n");
  return {writing, replaced(writing, "0       # readgrid: initial soil state",
                            "1       # readgrid: initial soil state")};
}

// A run that ends with an error on the last process (process 0 alone), in
// the set-up (a restart whose storage content files of the other processes,
// or of the one process, are missing), in the time loop (a grid read again
// on the second day has a cell that is no number in the last process's
// rows) and at the end (the last process's storage content file cannot be
// put in place). Whatever the other processes held under temporary names,
// in the output and in the working folder, and the lock of the output
// folder, are gone when the run has ended.
TEST(RunFiles, EveryWayARunEndsRemovesItsTemporariesAndItsLock) {
  cli_workdir saved;
  const auto [writing, reading] = alpine_with_state(saved);
  saved.write("alpine.ctl", writing);
  const run_result state = saved.run_velmo(0, {"alpine.ctl"}, "", 1);
  ASSERT_EQ(state.status, 0) << state.output;

  struct failure {
    const char* where;
    int code;
    std::function<void(const cli_workdir&, int np)> make;
  };
  const failure cases[] = {
      {"in the set-up", 64,
       [&](const cli_workdir& d, int np) {
         copy_alpine_example(d, 2, 1, 2001);
         d.write("alpine.ctl", reading);
         for (const std::string& grid : STATE_GRIDS)
           fs::copy_file(saved.file("output/" + grid), d.file(grid));
         if (np > 1) fs::copy_file(saved.file("output/storage.ste_0"), d.file("storage.ste_0"));
       }},
      {"in the time loop", 22,
       [](const cli_workdir& d, int) {
         d.write("alpine.ctl",
                 replaced(copy_alpine_example(d, 3, 1, 2001),
                          "river_depth.asc river_depth fillcode = 0",
                          "river_depth.asc river_depth fillcode = 0 periodicity = 1 M 2"));
         std::string depths = d.read("river_depth.asc");
         depths.erase(depths.find_last_not_of(" \t\r\n") + 1);
         d.write("river_depth.asc_2001010200",
                 depths.substr(0, depths.find_last_of(" \t\n") + 1) + "x\n");
       }},
      {"at the end", 28,
       [](const cli_workdir& d, int np) {
         d.write("alpine.ctl", copy_alpine_example(d, 2, 1, 2001));
         fs::create_directory(d.file("output/storage.ste_" + std::to_string(np - 1)));
       }},
  };
  for (const int np : {1, 3}) {
    for (const failure& c : cases) {
      SCOPED_TRACE(std::string(c.where) + ", " + std::to_string(np) + " processes");
      cli_workdir dir;
      c.make(dir, np);
      const run_result r = dir.run_velmo(np, {"alpine.ctl"}, "", 1);
      EXPECT_EQ(r.status, c.code) << r.output;
      EXPECT_EQ(leftovers_in(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(leftovers_in(dir.file("output")), std::vector<std::string>{});
      EXPECT_TRUE(dir.read("Velmo_Diag_0.xml").ends_with("</Diag>\n"));
    }
  }
}

// The example basin coupled to a partner model: the run waits at its
// first step for the partner's semaphore file, so that a test decides when
// it goes on.
void coupled_basin(const cli_workdir& dir) {
  copy_example_basin(dir);
  dir.write("MpiSpeedFactor.dat", "1\n");
  dir.write("basin.ctl", replaced(dir.read("basin.ctl"), "[ExternalCoupling]\n0\n",
                                  "[ExternalCoupling]\n1\npartner.sem\n100\nI\n60\n"
                                  "1\ngw_in.asc initial_gw_depth 0 1\n"
                                  "0\n0\nvelmo.sem\nready\n"));
  dir.write("gw_partner.asc", dir.read("soil_depth.asc"));
}

// The partner's part: its grid, then its semaphore.
constexpr const char* PARTNER_GOES = "cp gw_partner.asc gw_in.asc && printf go > partner.sem";

// Two runs started together in one working folder: the first waits for its
// partner, and meanwhile a second run alone (the same diagnostics file)
// and one on three processes with a diagnostics file of its own (the same
// output folder) are refused with 28, the first alone without writing
// anything. The first run then ends as a run alone does: every file of the
// working and the output folder the same.
TEST(RunFiles, TwoRunsStartedTogetherLeaveTheFirstRunsFilesAsARunAlone) {
  cli_workdir alone;
  coupled_basin(alone);
  ASSERT_EQ(run_shell("cd " + shell_quote(alone.path()) + " && " + PARTNER_GOES).status, 0);
  const run_result reference = alone.run_velmo(0, {"basin.ctl"}, "", 1);
  ASSERT_EQ(reference.status, 0) << reference.output;

  cli_workdir dir;
  coupled_basin(dir);
  cli_workdir elsewhere;  // the consoles and the third run's own diagnostics file
  const std::string first = dir.velmo_command(0, {"basin.ctl"}, 1);
  const std::string second = dir.velmo_command(0, {"basin.ctl"}, 1);
  const std::string third = dir.velmo_command(
      3, {"basin.ctl", "-diagfile:" + elsewhere.file("third.xml")}, 1);
  const std::string out = shell_quote(elsewhere.path());
  // The first holds its folder once its lock file is there, and keeps it
  // while it waits for its partner; should it end before, the second and
  // third run alone.
  const run_result r = run_shell(
      "(" + first + " < /dev/null > " + out + "/first.txt 2>&1) & first=$!; cd " +
      shell_quote(dir.path()) + "; until [ -e " + LOCK_FILE +
      " ] || ! kill -0 $first 2>/dev/null; do sleep 0.05; done; (" + second + " < /dev/null > " + out +
      "/second.txt 2>&1); echo second $?; (" + third + " < /dev/null > " + out +
      "/third.txt 2>&1); echo third $?; " + PARTNER_GOES + "; wait $first; echo first $?");
  EXPECT_NE(r.output.find("second " + std::to_string(IN_USE_CODE) + "\n"), std::string::npos)
      << r.output << elsewhere.read("second.txt");
  EXPECT_NE(r.output.find("third " + std::to_string(IN_USE_CODE) + "\n"), std::string::npos)
      << r.output << elsewhere.read("third.txt");
  EXPECT_NE(r.output.find("first 0\n"), std::string::npos)
      << r.output << elsewhere.read("first.txt");

  std::map<std::string, std::string> expected = contents_of(alone.path());
  std::map<std::string, std::string> found = contents_of(dir.path());
  // The partner's grid is kept under a name that carries its exchange.
  for (auto* files : {&expected, &found}) {
    for (auto it = files->begin(); it != files->end();) {
      if (it->first.starts_with("gw_in.asc_")) {
        it = files->erase(it);
      } else {
        it->second = without_clock(it->second);
        ++it;
      }
    }
  }
  EXPECT_EQ(found.size(), expected.size());
  for (const auto& [name, text] : expected) {
    const auto it = found.find(name);
    ASSERT_NE(it, found.end()) << name;
    EXPECT_EQ(it->second, text) << name;
  }
}

// ---- files of the user's where the run's own would go ----

constexpr int RUN_LIMIT_SECONDS = 180;

// The command of velmo in dir within a time limit: a run held by a pipe
// ends with the limit's status (124, or 137 when it outlasts SIGTERM)
// instead of holding the test.
std::string limited_command(const cli_workdir& dir, int np, const std::vector<std::string>& args) {
  std::string command = dir.velmo_command(np, args, 1);
  const std::string launcher = np > 0 ? std::string(VELMO_MPIRUN) : shell_quote(VELMO_BINARY);
  command.insert(command.find(launcher),
                 "timeout -k 10 " + std::to_string(RUN_LIMIT_SECONDS) + " ");
  return command;
}

run_result run_limited(const cli_workdir& dir, int np, const std::vector<std::string>& args) {
  return run_shell(limited_command(dir, np, args) + " < /dev/null 2>&1");
}

// The template example, with a speed file that divides the grid alike on
// every process count.
void copy_template(const cli_workdir& dir) {
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  dir.write("MpiSpeedFactor.dat", "1\n");
}

// Every entry under folder as it stands: a file by its content, a link by
// its target and the content reached through it, a pipe, a folder.
std::map<std::string, std::string> entries_of(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(item.path(), folder).string();
    const fs::file_status status = item.symlink_status();
    std::string what;
    if (fs::is_symlink(status)) what = "link to " + fs::read_symlink(item.path()).string() + ": ";
    if (fs::is_fifo(fs::status(item.path()))) {
      what += "pipe";
    } else if (fs::is_directory(status)) {
      what += "folder";
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      what += std::string(std::istreambuf_iterator<char>(in), {});
    }
    found[name] = what;
  }
  return found;
}

// Every entry that stood in the folder before the run stands there as it
// was (the run's own files may be added).
void expect_kept(const std::map<std::string, std::string>& found,
                 const std::map<std::string, std::string>& before) {
  for (const auto& [name, text] : before) {
    const auto it = found.find(name);
    if (it == found.end())
      ADD_FAILURE() << name << " is gone";
    else if (it->second != text)
      ADD_FAILURE() << name << " changed";
  }
}

void expect_same_entries(const std::map<std::string, std::string>& found,
                         const std::map<std::string, std::string>& expected) {
  expect_kept(found, expected);
  for (const auto& [name, text] : found)
    if (expected.count(name) == 0) ADD_FAILURE() << name << " was made";
}

// What may stand at the name of the diagnostics file or of a log in place
// of a file of the run's own: a file of the user's (through a link, by
// another name, one that only begins as this program's diagnostics do, or
// named by the run's options) is never written, and a
// pipe never holds the run. The run is refused naming it, and every entry
// of the folder but the refused run's own diagnostics file is as it was.
TEST(RunFiles, TheDiagnosticsFileAndTheLogsNeverTakeAFileOfTheUsers) {
  struct planted {
    const char* what;
    std::function<void(const cli_workdir&)> plant;
    std::vector<std::string> args;
    int code;
    const char* entry;    // the refusal on the console (written before the diagnostics
                          // file is open, with its level word)
    const char* written;  // the one file the refused run writes ("": none)
  };
  const auto pipe = [](const std::string& name) {
    return [name](const cli_workdir& d) { ASSERT_EQ(::mkfifo(d.file(name).c_str(), 0644), 0); };
  };
  const planted cases[] = {
      {"the diagnostics file a link to a station file",
       [](const cli_workdir& d) {
         fs::create_symlink("temperature.dat", d.file("Velmo_Diag_0.xml"));
       },
       {"template.ctl"}, 28,
       "FATAL: the diagnostics file Velmo_Diag_0.xml cannot be taken for this run: it is a link",
       ""},
      {"the diagnostics file another name of a station file",
       [](const cli_workdir& d) {
         fs::create_hard_link(d.file("temperature.dat"), d.file("Velmo_Diag_0.xml"));
       },
       {"template.ctl"}, 28,
       "FATAL: the diagnostics file Velmo_Diag_0.xml cannot be taken for this run: it has other "
       "names",
       ""},
      {"the diagnostics file named onto the control file",
       [](const cli_workdir& d) { fs::rename(d.file("template.ctl"), d.file("ctl_0.xml")); },
       {"ctl_0.xml", "-diagfile:ctl.xml"}, 17,
       "FATAL: the diagnostics file ctl_0.xml is the control file, which the run reads: an "
       "output cannot be written onto an input",
       ""},
      {"the diagnostics file named onto a station file",
       [](const cli_workdir& d) {
         fs::rename(d.file("precipitation.dat"), d.file("prec_0.xml"));
         d.write("template.ctl",
                 replaced(d.read("template.ctl"), "precipitation.dat", "prec_0.xml"));
       },
       {"template.ctl", "-diagfile:prec.txt"}, 28,
       "FATAL: the diagnostics file prec_0.xml cannot be taken for this run: it is no "
       "diagnostics file of this program",
       ""},
      // Files that begin as this program's diagnostics do, but are none.
      {"the diagnostics file a user's XML whose root element is Diagram",
       [](const cli_workdir& d) {
         d.write("Velmo_Diag_0.xml",
                 "<?xml version='1.0' encoding='UTF-8'?>\n<Diagram id=\"basin\">\n"
                 "  <node x=\"1\" y=\"2\"/>\n</Diagram>\n");
       },
       {"template.ctl"}, 28,
       "FATAL: the diagnostics file Velmo_Diag_0.xml cannot be taken for this run: it is no "
       "diagnostics file of this program",
       ""},
      {"the diagnostics file the five bytes <?xml",
       [](const cli_workdir& d) { d.write("Velmo_Diag_0.xml", "<?xml"); }, {"template.ctl"}, 28,
       "FATAL: the diagnostics file Velmo_Diag_0.xml cannot be taken for this run: it is no "
       "diagnostics file of this program",
       ""},
      {"a pipe as the diagnostics file", pipe("Velmo_Diag_0.xml"), {"template.ctl"}, 28,
       "FATAL: the diagnostics file Velmo_Diag_0.xml cannot be taken for this run: it is a pipe",
       ""},
      {"a pipe as the log of process 0", pipe("modell_0.log"), {"template.ctl"}, 28,
       "the log of process 0 modell_0.log cannot be taken for this run: it is a pipe",
       "Velmo_Diag_0.xml"},
      {"the log of process 0 a link to a station file",
       [](const cli_workdir& d) { fs::create_symlink("temperature.dat", d.file("modell_0.log")); },
       {"template.ctl"}, 28,
       "the log of process 0 modell_0.log cannot be taken for this run: it is a link",
       "Velmo_Diag_0.xml"},
  };
  for (const int np : {1, 3}) {
    for (const planted& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(np) + " processes");
      cli_workdir dir;
      copy_template(dir);
      c.plant(dir);
      const std::map<std::string, std::string> before = entries_of(dir.path());
      const run_result r = run_limited(dir, np, c.args);
      EXPECT_EQ(r.status, c.code) << r.output;
      EXPECT_NE(r.output.find(c.entry), std::string::npos) << r.output;
      std::map<std::string, std::string> after = entries_of(dir.path());
      if (*c.written != '\0') {
        EXPECT_EQ(after.erase(c.written), 1U) << c.written;
      }
      expect_same_entries(after, before);
    }
  }
}

// A pipe at the name of a file the run opens by name, an input or an
// output: the open would hold the run for ever (a grid reader that SIGTERM
// interrupts opens the file again), so the run is refused before its first
// step, naming the file, with the code of that file's open errors (28 for
// an output that cannot be taken, as a log), on one process and on three;
// every input is as it was. A device where an output may be discarded
// (/dev/null) still takes it.
TEST(RunFiles, NoFileTheRunOpensByNameHoldsTheRun) {
  cli_workdir saved;
  const auto [writing, reading] = alpine_with_state(saved);
  saved.write("alpine.ctl", writing);
  ASSERT_EQ(saved.run_velmo(0, {"alpine.ctl"}, "", 1).status, 0);
  // The alpine example reading the state grids of the run before.
  const auto restart = [&](const cli_workdir& d) {
    copy_alpine_example(d, 2, 1, 2001);
    d.write("alpine.ctl", reading);
    for (const std::string& grid : STATE_GRIDS)
      fs::copy_file(saved.file("output/" + grid), d.file(grid));
    return std::vector<std::string>{"alpine.ctl"};
  };
  const auto alpine = [](const cli_workdir& d) {
    d.write("alpine.ctl", copy_alpine_example(d, 2, 1, 2001));
    return std::vector<std::string>{"alpine.ctl"};
  };
  const auto templ = [](const cli_workdir& d) {
    copy_template(d);
    return std::vector<std::string>{"template.ctl"};
  };
  struct planted {
    const char* what;
    std::function<std::vector<std::string>(const cli_workdir&)> make;  // the run's arguments
    const char* pipe;  // the name a pipe takes the place of
    int code;
    const char* entry;
  };
  const planted cases[] = {
      {"the observed discharges", alpine, "observed.dat", 203,
       "the observed discharge file ./observed.dat is no regular file: it is a pipe, which would "
       "hold the run until something writes to it"},
      {"a grid the run reads", templ, "flow_times.asc", 21,
       "the grid file ./flow_times.asc is no regular file: it is a pipe"},
      {"a state grid of a restart", restart, "gw_depth.asc", 21,
       "the grid file gw_depth.asc is no regular file: it is a pipe"},
      {"a state stack of a restart", restart, "theta.stack", 21,
       "the stack file theta.stack is no regular file: it is a pipe"},
      {"a statistics file", templ, "output/temperature.sta", 28,
       "the statistics file output/temperature.sta cannot be taken for this run: it is a pipe, "
       "which would hold the run until something reads it"},
      {"the routed discharges", alpine, "output/qstat.sta", 28,
       "the statistics file output/qstat.sta cannot be taken for this run: it is a pipe"},
      {"a water-level table of the routing", alpine, "wq_table.001", 28,
       "the routing table wq_table.001 cannot be taken for this run: it is a pipe"},
      {"the speed file", templ, "MpiSpeedFactor.dat", 28,
       "the speed file MpiSpeedFactor.dat is no regular file: it is a pipe"},
      {"the control file", templ, "template.ctl", 28,
       "the control file template.ctl is no regular file: it is a pipe"},
  };
  for (const int np : {1, 3}) {
    for (const planted& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(np) + " processes");
      cli_workdir dir;
      const std::vector<std::string> args = c.make(dir);
      fs::remove(dir.file(c.pipe));
      ASSERT_EQ(::mkfifo(dir.file(c.pipe).c_str(), 0644), 0);
      const std::map<std::string, std::string> before = entries_of(dir.path());
      const run_result r = run_limited(dir, np, args);
      EXPECT_EQ(r.status, c.code) << r.output;
      EXPECT_NE(r.output.find(c.entry), std::string::npos) << r.output;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      EXPECT_EQ(xml.find("end of initialization reached"), std::string::npos) << xml;
      EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
      expect_kept(entries_of(dir.path()), before);
    }
  }
  // Legitimate: a statistics file or a text grid (on several processes
  // written by all of them at once) discarded into /dev/null.
  for (const char* discarded : {"output/temperature.sta", "output/soil_water.asc"}) {
    for (const int np : {1, 3}) {
      SCOPED_TRACE(std::string(discarded) + " linked to /dev/null, " + std::to_string(np) +
                   " processes");
      cli_workdir dir;
      copy_template(dir);
      fs::create_symlink("/dev/null", dir.file(discarded));
      const run_result r = run_limited(dir, np, {"template.ctl"});
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(fs::is_symlink(dir.file(discarded)));
    }
  }
}

// A run killed in its set-up leaves the water-level tables of its routing
// under temporary names in the working folder (it is held, here, where the
// routing opens its observed discharges after writing its tables, and
// killed there). The next run in that folder removes them, keeps a user's
// files that only look like them, and leaves no lock file.
TEST(RunFiles, TheNextRunRemovesTheTemporariesAKilledRunLeftInTheWorkingFolder) {
  const std::vector<std::string> users = {".wq_table.001.4242_0.tmp", "wq_table.001.velmo-3_0.tmp"};
  for (const int np : {1, 3}) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    cli_workdir dir;
    dir.write("alpine.ctl", copy_alpine_example(dir, 2, 1, 2001));
    for (const std::string& name : users) dir.write(name, USER_TEXT);
    // Held until SIGTERM, which never comes: the run is killed there.
    std::string command = limited_command(dir, np, {"alpine.ctl"});
    command.insert(command.find(shell_quote(VELMO_BINARY)),
                   signal_hold_env("observed.dat", SIGTERM, 0, "held.txt") + " ");
    const run_result killed = run_shell(
        "cd " + shell_quote(dir.path()) + " && (" + command +
        " < /dev/null > console.txt 2>&1) & run=$!; cd " + shell_quote(dir.path()) +
        "; until [ -s held.txt ] || ! kill -0 $run 2>/dev/null; do sleep 0.05; done; "
        "t=$(ls -A | grep -E '^[.]wq_table[.].*[.]velmo-[0-9]+_[0-9]+[.]tmp$' | head -n 1); "
        "p=$(sed -n 's/^held //p' held.txt); [ -n \"$p\" ] && kill -KILL $p; wait $run; "
        "echo \"$t\"");
    const std::string left = killed.output.substr(0, killed.output.find('\n'));
    ASSERT_FALSE(left.empty()) << killed.output << dir.read("console.txt");
    ASSERT_TRUE(dir.exists(left)) << left;

    const run_result next = run_limited(dir, np, {"alpine.ctl"});
    EXPECT_EQ(next.status, 0) << next.output;
    std::vector<std::string> expected = users;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> found = leftovers_in(dir.path());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(leftovers_in(dir.file("output")), std::vector<std::string>{});
    for (const std::string& name : users) EXPECT_EQ(dir.read(name), USER_TEXT) << name;
    EXPECT_TRUE(dir.exists("wq_table.001"));
  }
}

// The example basin coupled to a partner (it waits at its first step),
// reading its soil depths from soil_0.xml and writing their statistics by
// an absolute path.
void basin_with_shared_statistics(const cli_workdir& dir, const std::string& statistics) {
  coupled_basin(dir);
  fs::rename(dir.file("soil_depth.asc"), dir.file("soil_0.xml"));
  dir.write("basin.ctl",
            replaced(replaced(dir.read("basin.ctl"), "$grids//soil_depth.asc", "$grids//soil_0.xml"),
                     "statfile = soil_depth.sta", "statfile = " + statistics));
}

// Runs that a user starts in working folders of their own while a first
// run waits for its partner: onto the statistics file the first writes
// (the same absolute path), and with a diagnostics file onto a grid the
// first reads. Each is refused with 28 before it writes anything, on one
// process and on three; the first then ends as a run alone does, its
// statistics file holding its own rows alone, and its grid as it was.
TEST(RunFiles, RunsInOtherWorkingFoldersKeepOffTheFilesOfALiveRun) {
  cli_workdir alone;
  cli_workdir alone_statistics;
  basin_with_shared_statistics(alone, alone_statistics.file("shared.sta"));
  ASSERT_EQ(run_shell("cd " + shell_quote(alone.path()) + " && " + PARTNER_GOES).status, 0);
  const run_result reference = alone.run_velmo(0, {"basin.ctl"}, "", 1);
  ASSERT_EQ(reference.status, 0) << reference.output;

  cli_workdir first;
  cli_workdir statistics;
  basin_with_shared_statistics(first, statistics.file("shared.sta"));
  cli_workdir onto_statistics;
  copy_example_basin(onto_statistics);
  onto_statistics.write("basin.ctl", replaced(onto_statistics.read("basin.ctl"),
                                              "statfile = soil_depth.sta",
                                              "statfile = " + statistics.file("shared.sta")));
  cli_workdir onto_grid;
  copy_example_basin(onto_grid);
  const std::vector<std::string> diag_onto_grid = {"basin.ctl",
                                                   "-diagfile:" + first.file("soil.asc")};
  struct later_run {
    const char* what;
    const cli_workdir* dir;
    int np;
    std::vector<std::string> args;
    std::string entry;
  };
  const std::string statistics_entry =
      "the statistics file " + statistics.file("shared.sta") + " is in use by another run";
  const std::string grid_entry = "FATAL: the diagnostics file " + first.file("soil_0.xml") +
                                 " cannot be taken for this run: it is no diagnostics file of "
                                 "this program";
  const later_run later[] = {
      {"onto its statistics file", &onto_statistics, 1, {"basin.ctl"}, statistics_entry},
      {"onto its statistics file", &onto_statistics, 3, {"basin.ctl"}, statistics_entry},
      {"a diagnostics file onto its grid", &onto_grid, 1, diag_onto_grid, grid_entry},
      {"a diagnostics file onto its grid", &onto_grid, 3, diag_onto_grid, grid_entry},
  };
  std::map<const cli_workdir*, std::map<std::string, std::string>> untouched;
  for (const later_run& l : later) untouched[l.dir] = entries_of(l.dir->path());

  cli_workdir consoles;
  const std::string out = shell_quote(consoles.path());
  // The first has claimed its files once its statistics file is there (at
  // the end of its set-up); it then waits for its partner.
  std::string script = "(" + first.velmo_command(0, {"basin.ctl"}, 1) + " < /dev/null > " + out +
                       "/first.txt 2>&1) & first=$!; for i in $(seq 2400); do [ -e " +
                       shell_quote(statistics.file("shared.sta")) +
                       " ] && break; sleep 0.05; done; ";
  for (size_t k = 0; k < std::size(later); ++k)
    script += "(" + later[k].dir->velmo_command(later[k].np, later[k].args, 1) + " < /dev/null > " +
              out + "/" + std::to_string(k) + ".txt 2>&1); echo later " + std::to_string(k) +
              " $?; ";
  script += "cd " + shell_quote(first.path()) + " && " + PARTNER_GOES +
            "; wait $first; echo first $?";
  const run_result r = run_shell(script);
  for (size_t k = 0; k < std::size(later); ++k) {
    SCOPED_TRACE(std::string(later[k].what) + ", " + std::to_string(later[k].np) + " processes");
    const std::string console = consoles.read(std::to_string(k) + ".txt");
    EXPECT_NE(r.output.find("later " + std::to_string(k) + " " + std::to_string(IN_USE_CODE) + "\n"),
              std::string::npos)
        << r.output << console;
    EXPECT_NE(console.find(later[k].entry), std::string::npos) << console;
  }
  EXPECT_NE(r.output.find("first 0\n"), std::string::npos) << r.output << consoles.read("first.txt");

  EXPECT_EQ(statistics.read("shared.sta"), alone_statistics.read("shared.sta"));
  EXPECT_EQ(names_in(statistics.path()), std::set<std::string>{"shared.sta"});
  for (auto& [dir, entries] : untouched) {
    std::map<std::string, std::string> found = entries_of(dir->path());
    // The refused runs' own diagnostics file, log and copy of the control file.
    found.erase("Velmo_Diag_0.xml");
    found.erase("modell_0.log");
    found.erase("basin.ctl.$$$");
    expect_same_entries(found, entries);
  }
  std::map<std::string, std::string> expected = contents_of(alone.path());
  std::map<std::string, std::string> found = contents_of(first.path());
  // The statistics file's folder is named in the control file.
  const auto as_run_alone = [&](std::map<std::string, std::string>& files,
                                const std::string& statistics_folder) {
    for (auto it = files.begin(); it != files.end();) {
      if (it->first.starts_with("gw_in.asc_")) {
        it = files.erase(it);
        continue;
      }
      std::string& text = it->second;
      for (size_t at = text.find(statistics_folder); at != std::string::npos;
           at = text.find(statistics_folder, at))
        text.replace(at, statistics_folder.size(), "<statistics>");
      text = without_clock(text);
      ++it;
    }
  };
  as_run_alone(expected, alone_statistics.path());
  as_run_alone(found, statistics.path());
  EXPECT_EQ(found.size(), expected.size());
  for (const auto& [name, text] : expected) {
    const auto it = found.find(name);
    ASSERT_NE(it, found.end()) << name;
    EXPECT_EQ(it->second, text) << name;
  }
}

// Two runs started together in one working folder, each with its own
// control file, output folder and diagnostics file, share the folder's
// logs, but the water-level tables that the routing writes there are one
// run's: the second is refused at set-up with 28 naming the table and the
// other run, and writes nothing, while the first (held in its second step
// until the second has ended, then going on through Ctrl-C's "continue")
// ends as it does alone, its tables whole. On one process and on three.
TEST(RunFiles, ASecondRunInTheWorkingFolderKeepsOffTheFirstRunsWaterLevelTables) {
  constexpr const char* HELD_GRID = "temperature_20010102.000";
  // The alpine example of 1 to 5 January into out<run>/, its temperature
  // grid written every step under a dated name.
  const auto two_runs = [](const cli_workdir& d) {
    const std::string control =
        replaced(copy_alpine_example(d, 5, 1, 2001), "temperature.asc         # result grid\n0",
                 "temperature.asc         # result grid\n2");
    for (const std::string run : {"a", "b"}) {
      d.write(run + ".ctl",
              replaced(control, "$set $out = output/", "$set $out = out" + run + "/"));
      fs::create_directory(d.file("out" + run));
    }
  };
  const std::vector<std::string> first_args = {"a.ctl", "-diagfile:a.xml"};
  for (const int np : {1, 3}) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    cli_workdir alone;
    two_runs(alone);
    const run_result reference = run_limited(alone, np, first_args);
    ASSERT_EQ(reference.status, 0) << reference.output;

    cli_workdir dir;
    two_runs(dir);
    dir.write("answer.txt", "0\n");
    cli_workdir consoles;
    const std::string out = shell_quote(consoles.path());
    std::string first = limited_command(dir, np, first_args);
    first.insert(first.find(shell_quote(VELMO_BINARY)),
                 signal_hold_env(HELD_GRID, SIGINT, 0, "held.txt") + " ");
    const std::string second = limited_command(dir, np, {"b.ctl", "-diagfile:b.xml"});
    const run_result r = run_shell(
        "(" + first + " < answer.txt > " + out + "/a.txt 2>&1) & a=$!; cd " +
        shell_quote(dir.path()) +
        "; until [ -s held.txt ] || ! kill -0 $a 2>/dev/null; do sleep 0.05; done; (" + second +
        " < /dev/null > " + out + "/b.txt 2>&1); echo b $?; kill -INT $(sed -n 's/^held //p' "
        "held.txt); wait $a; echo a $?");
    EXPECT_TRUE(dir.exists("held.txt")) << "the first run was never held";
    EXPECT_NE(r.output.find("b " + std::to_string(IN_USE_CODE) + "\n"), std::string::npos)
        << r.output << consoles.read("b.txt");
    EXPECT_NE(consoles.read("b.txt").find(
                  "the routing table wq_table.001 is in use by another run (lock file "),
              std::string::npos)
        << consoles.read("b.txt");
    EXPECT_NE(r.output.find("a 0\n"), std::string::npos) << r.output << consoles.read("a.txt");
    EXPECT_EQ(names_in(dir.file("outb")), std::set<std::string>{});
    EXPECT_EQ(leftovers_in(dir.path()), std::vector<std::string>{});
    for (const std::string name : {"wq_table.001", "wq_table.002"})
      EXPECT_EQ(dir.read(name), alone.read(name)) << name;
    EXPECT_EQ(names_in(dir.file("outa")), names_in(alone.file("outa")));
    for (const std::string& name : names_in(alone.file("outa")))
      EXPECT_EQ(dir.read("outa/" + name), alone.read("outa/" + name)) << name;
  }
}

}  // namespace

}  // namespace cli_run_files

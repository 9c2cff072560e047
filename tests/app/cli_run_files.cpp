// A run's files are its own: a second run in the same place is refused
// before it changes any of the first's files, a lock file that cannot be
// taken as the run's own is refused naming it, the clean-up of a killed
// run's leftovers takes no user file, and every way a run ends, on any
// process, removes its temporaries and its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_files.h"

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

constexpr const char* FIRST_DIAG =
    "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\">\n"
    "\t<line level=\"3\" description= \"the first run's entries\"/>\n";

// A second run whose diagnostics file a live run writes: in the same
// working folder, or from another folder through "-diagfile:". It is
// refused with 28 before it writes anything (no output, no lock file), and
// the first run's file keeps every byte. A file an earlier run left (not
// locked) is replaced as always.
TEST(RunFiles, ASecondRunIsRefusedBeforeItTouchesTheFirstRunsDiagnosticsFile) {
  struct second_run {
    const char* where;
    bool other_folder;  // from a working folder of its own, with -diagfile:
    bool first_live;
  };
  const second_run cases[] = {
      {"the same working folder", false, true},
      {"another folder, a shared -diagfile", true, true},
      {"a file an earlier run left", false, false},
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
        live.emplace(diag, FIRST_DIAG);
        ASSERT_TRUE(live->locked());
      } else {
        first.write("Velmo_Diag_0.xml", FIRST_DIAG);
      }
      const std::map<std::string, std::string> outputs = contents_of(runs_in.file("output"));
      const run_result r = runs_in.run_velmo(np, args, "", 1);
      const std::string xml = first.read("Velmo_Diag_0.xml");
      if (!c.first_live) {
        EXPECT_EQ(r.status, 0) << r.output;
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

// What stands in a file of a run apart from its clock: the time stamps of
// the diagnostics file and the log masked.
std::string without_clock(const std::string& text) {
  static const std::regex stamps(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}|"
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return std::regex_replace(text, stamps, "<time>");
}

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

}  // namespace

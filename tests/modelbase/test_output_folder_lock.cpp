// A run's own files in a folder: the lock file that holds the folder is
// taken only as a plain file of its own (never through a link, never when
// something else stands in its place), the clean-up of a killed run's
// leftovers takes only this program's temporaries, and an end that unwinds
// nothing still removes what the process made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "modelbase/output_folder_lock.h"
#include "modelbase/outputfile.h"
#include "modelbase/run_files.h"
#include "support/test_support.h"
#include "support/text_files.h"

namespace test_output_folder_lock {

namespace {

namespace fs = std::filesystem;

constexpr const char* USER_TEXT = "12.5 3.1 0.0\n";

struct lock_case {
  const char* what;
  // Puts what stands at the lock file's name into the folder.
  std::function<void(const scratch_dir&)> plant;
  output_folder_lock::outcome expected;
  const char* detail;  // a piece of the detail, empty: any
};

// What may stand at the name of the lock file, and what the run makes of
// it. Every case keeps prec.txt, the user's file, as it was.
TEST(OutputFolderLock, TakesOnlyAPlainFileOfItsOwnAndNeverFollowsALink) {
  const lock_case cases[] = {
      // Legitimate: nothing there, or the file a killed run left.
      {"nothing", [](const scratch_dir&) {}, output_folder_lock::outcome::taken, ""},
      {"a killed run's file",
       [](const scratch_dir& d) { d.write(OUTPUT_LOCK_NAME, "run of process 7 on gone\n"); },
       output_folder_lock::outcome::taken, ""},
      // Refused: not this run's to take, and it may stand for a live run.
      {"a folder",
       [](const scratch_dir& d) { fs::create_directory(d.file(OUTPUT_LOCK_NAME)); },
       output_folder_lock::outcome::unusable, "it is a folder"},
      {"a link to a user file",
       [](const scratch_dir& d) { fs::create_symlink("prec.txt", d.file(OUTPUT_LOCK_NAME)); },
       output_folder_lock::outcome::unusable, "it is a link"},
      {"a link to nothing",
       [](const scratch_dir& d) { fs::create_symlink("made.txt", d.file(OUTPUT_LOCK_NAME)); },
       output_folder_lock::outcome::unusable, "it is a link"},
      {"a pipe",
       [](const scratch_dir& d) { ASSERT_EQ(::mkfifo(d.file(OUTPUT_LOCK_NAME).c_str(), 0644), 0); },
       output_folder_lock::outcome::unusable, "it is no regular file"},
      // A plain file that is not the run's to write or remove either.
      {"another name of a user file",
       [](const scratch_dir& d) {
         fs::create_hard_link(d.file("prec.txt"), d.file(OUTPUT_LOCK_NAME));
       },
       output_folder_lock::outcome::unusable, "it has other names (hard links)"},
      {"a user's file of that name",
       [](const scratch_dir& d) { d.write(OUTPUT_LOCK_NAME, USER_TEXT); },
       output_folder_lock::outcome::unusable, "it is no lock file of this program"},
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    dir.write("prec.txt", USER_TEXT);
    c.plant(dir);
    const std::set<std::string> before = names_in(dir.path());
    std::string detail;
    output_folder_lock lock;
    EXPECT_EQ(lock.acquire(dir.path(), detail), c.expected) << detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    EXPECT_EQ(read_file(dir.file("prec.txt")), USER_TEXT);
    if (c.expected == output_folder_lock::outcome::taken) {
      EXPECT_TRUE(lock.held());
      EXPECT_EQ(read_file(dir.file(OUTPUT_LOCK_NAME)).rfind("run of process ", 0), 0U);
      lock.release();
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(OUTPUT_LOCK_NAME))));
    } else {
      EXPECT_FALSE(lock.held());
      EXPECT_EQ(names_in(dir.path()), before) << "nothing is made or removed";
      if (fs::is_regular_file(fs::symlink_status(dir.file(OUTPUT_LOCK_NAME)))) {
        EXPECT_EQ(read_file(dir.file(OUTPUT_LOCK_NAME)), USER_TEXT);
      }
    }
  }
}

// A live run's file (locked through another open file) is in use, named by
// its holder; once that run has ended it is taken over.
TEST(OutputFolderLock, ALiveRunsFileIsInUseUntilItEnds) {
  scratch_dir dir;
  output_folder_lock first;
  std::string detail;
  ASSERT_EQ(first.acquire(dir.path(), detail), output_folder_lock::outcome::taken);
  output_folder_lock second;
  EXPECT_EQ(second.acquire(dir.path(), detail), output_folder_lock::outcome::in_use);
  EXPECT_EQ(detail.rfind("run of process " + std::to_string(::getpid()) + " on ", 0), 0U)
      << detail;
  first.release();
  EXPECT_EQ(second.acquire(dir.path(), detail), output_folder_lock::outcome::taken) << detail;
}

// Another user's file at the lock file's name may stand for that user's
// run: it is neither written nor taken over (root alone makes one).
TEST(OutputFolderLock, AnotherUsersFileIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  constexpr uid_t OTHER_USER = 4242;
  scratch_dir dir;
  dir.write(OUTPUT_LOCK_NAME, "");
  ASSERT_EQ(::chown(dir.file(OUTPUT_LOCK_NAME).c_str(), OTHER_USER, OTHER_USER), 0);
  output_folder_lock lock;
  std::string detail;
  EXPECT_EQ(lock.acquire(dir.path(), detail), output_folder_lock::outcome::unusable);
  EXPECT_EQ(detail, "it belongs to another user");
  struct stat after {};
  ASSERT_EQ(::stat(dir.file(OUTPUT_LOCK_NAME).c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, OTHER_USER);
  EXPECT_EQ(after.st_size, 0);
}

// One name of a folder is held against the same name and against a hold
// of the whole folder; another name is free. The lock file goes with the
// last hold in it.
TEST(OutputFolderLock, ANameIsHeldAgainstTheSameNameAndTheWholeFolder) {
  using outcome = output_folder_lock::outcome;
  struct row {
    const char* what;
    const char* first;   // the name the first run holds; nullptr: the whole folder
    const char* second;  // asked by the second run
    outcome expected;
  };
  const row rows[] = {
      {"the same name", "a.sta", "a.sta", outcome::in_use},
      {"another name", "a.sta", "b.sta", outcome::taken},
      {"the whole folder with a name held", "a.sta", nullptr, outcome::in_use},
      {"a name of a folder held whole", nullptr, "a.sta", outcome::in_use},
  };
  const auto take = [](output_folder_lock& lock, const std::string& folder, const char* name) {
    std::string detail;
    return name == nullptr ? lock.acquire(folder, detail)
                           : lock.acquire_name(folder, name, detail);
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    output_folder_lock first;
    output_folder_lock second;
    ASSERT_EQ(take(first, dir.path(), r.first), outcome::taken);
    EXPECT_FALSE(first.shared_with_another_run());
    EXPECT_EQ(take(second, dir.path(), r.second), r.expected);
    EXPECT_EQ(first.shared_with_another_run(), r.expected == outcome::taken);
    first.release();
    EXPECT_EQ(fs::exists(dir.file(OUTPUT_LOCK_NAME)), r.expected == outcome::taken);
    second.release();
    EXPECT_FALSE(fs::exists(dir.file(OUTPUT_LOCK_NAME)));
  }
}

// The leftovers a killed run's outputs leave are removed; a user's file is
// kept whatever it is named, and so is anything that is no plain file and
// the cleaning run's own temporaries.
TEST(StaleTemporaries, OnlyThisProgramsTemporariesAreRemoved) {
  struct named {
    std::string name;
    bool removed;
  };
  const std::string mark = TEMPORARY_MARK;
  const named files[] = {
      {".soil_depth.sta" + mark + "4242_0.tmp", true},
      {".MPIRegions_0" + mark + "17_3.tmp", true},
      // Bases that are dots or hold the mark themselves; no base at all.
      {".." + mark + "1_2.tmp", true},
      {".a" + mark + "1_2" + mark + "3_4.tmp", true},
      {"." + mark + "1_2.tmp", false},
      {mark + "1_2.tmp", false},
      // Numbers that are not two runs of digits.
      {".a" + mark + "1x_2.tmp", false},
      {".a" + mark + "_2.tmp", false},
      {".a" + mark + "1_.tmp", false},
      {".a" + mark + "1_2_3.tmp", false},
      // A user's own files that only look like temporaries.
      {".notes.2023_1.tmp", false},
      {".soil_depth.sta.4242_0.tmp", false},
      {"soil_depth.sta" + mark + "4242_0.tmp", false},
      {".soil_depth.sta" + mark + "4242_0.tmp.bak", false},
      {"prec.txt", false},
      // The cleaning run's own.
      {".etp.sta" + mark + "99_0.tmp", false},
  };
  scratch_dir dir;
  for (const named& f : files) dir.write(f.name, USER_TEXT);
  // Named like a temporary, but a link to a user's file and a folder.
  const std::string link = ".prec.txt" + mark + "1_0.tmp";
  const std::string folder = ".results" + mark + "1_0.tmp";
  fs::create_symlink("prec.txt", dir.file(link));
  fs::create_directory(dir.file(folder));
  remove_stale_temporaries(dir.path(), {".etp.sta" + mark + "99_0.tmp"});
  for (const named& f : files) EXPECT_EQ(!fs::exists(dir.file(f.name)), f.removed) << f.name;
  EXPECT_TRUE(fs::is_symlink(dir.file(link)));
  EXPECT_TRUE(fs::is_directory(dir.file(folder)));
  EXPECT_EQ(read_file(dir.file("prec.txt")), USER_TEXT);
}

// An end that unwinds nothing (an abort from another thread, here a forked
// process that ends without its destructors): the temporaries of open and
// held outputs and the lock file of the run's folder go, the finished files
// and the targets stay as they were, and the run makes no temporary after
// it.
TEST(OwnRunFiles, AnEndThatUnwindsNothingRemovesTheRunsOwnFiles) {
  scratch_dir dir;
  dir.write("grid.asc", "old\n");
  const std::string folder = dir.path();
  EXPECT_EXIT(
      {
        auto* files = new run_files;
        std::string detail;
        bool ok = files->hold_output_folder(folder, detail) == output_folder_lock::outcome::taken;
        ok = ok && files->write_whole_file(folder + "/done.txt", "a finished file", "done\n");
        auto* open = new pending_file(*files, folder + "/grid.asc", "an open output");
        ok = ok && open->create();
        auto* hold = new file_hold(*files);
        auto* held = new pending_file(*files, folder + "/held.sta", "a held output");
        ok = ok && held->create() && held->commit();
        std::thread([files] { files->remove_before_abort(); }).join();
        pending_file later(*files, folder + "/later.asc", "an output after the end");
        ok = ok && later.create_stream("w") == nullptr;
        std::fflush(nullptr);
        (void)hold;
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"done.txt", "grid.asc"}));
  EXPECT_EQ(read_file(dir.file("grid.asc")), "old\n");
}

}  // namespace

}  // namespace test_output_folder_lock

// The run's files: an output is in the claims table as soon as it is
// opened, whichever way it is opened (the log of a process too), so no
// writer of the run escapes the claims; a hold belongs to one run's files
// alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "modelbase/model_log.h"
#include "modelbase/outputfile.h"
#include "modelbase/run_files.h"
#include "support/test_support.h"

namespace test_run_files {

namespace {

TEST(RunFiles, EveryWayOfOpeningAnOutputClaimsIt) {
  scratch_dir dir;
  captured_diag cap;
  struct opening {
    const char* file;
    const char* what;  // the use the opening claims the file for
    std::function<void(run_files& files, const std::string& path)> open;
  };
  const opening openings[] = {
      {"whole.txt", "table",
       [](run_files& files, const std::string& path) {
         EXPECT_TRUE(files.write_whole_file(path, "table", "x\n"));
       }},
      {"rows.txt", "table",
       [](run_files& files, const std::string& path) {
         std::FILE* file = files.open_stream(path, "a", "table");
         ASSERT_NE(file, nullptr);
         std::fclose(file);
       }},
      {"pending.txt", "table",
       [](run_files& files, const std::string& path) {
         pending_file pending(files, path, "table");
         std::FILE* file = pending.create_stream("w");
         ASSERT_NE(file, nullptr);
         std::fclose(file);
         EXPECT_TRUE(pending.commit());
       }},
      {"modell_3.log", "log of process 3",
       [&](run_files& files, const std::string&) {
         model_log log(files, *cap.diag, 3, dir.path());
         ASSERT_TRUE(log.is_open());
         log.write("a line\n");
         log.close();
       }},
  };
  for (const opening& o : openings) {
    SCOPED_TRACE(o.file);
    run_files files;
    const std::string path = dir.file(o.file);
    EXPECT_FALSE(files.claimed(path));
    o.open(files, path);
    EXPECT_TRUE(files.claimed(path));
    // Opened again by the same use: still one use.
    o.open(files, path);
    EXPECT_EQ(files.claim(path, o.what, true), "");
    // Any other use of the file is a clash naming both.
    const std::string as_input = files.claim(path, "grid file of dem", false);
    EXPECT_NE(as_input.find("grid file of dem"), std::string::npos) << as_input;
    EXPECT_NE(as_input.find(o.what), std::string::npos) << as_input;
    EXPECT_NE(files.claim(path, "statistics file", true), "");
  }
}

TEST(RunFiles, AStateReadAndWrittenBackIsOneUse) {
  struct row {
    const char* first_use;
    bool first_output;
    const char* second_use;
    bool second_output;
    bool clash;
  } rows[] = {
      {"storage content file", false, "storage content file", true, false},
      {"storage content file", true, "storage content file", false, false},
      {"statistics file", true, "statistics file", true, true},
      {"storage content file", false, "statistics file", true, true},
      {"observed discharge file", false, "special output file", true, true},
      {"diagnostics file", true, "statistics file", true, true},
  };
  scratch_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.first_use) + " then " + r.second_use);
    run_files files;
    const std::string path = dir.file("state_0");
    EXPECT_EQ(files.claim(path, r.first_use, r.first_output), "");
    EXPECT_EQ(files.claim(path, r.second_use, r.second_output).empty(), !r.clash);
  }
}

TEST(RunFiles, AHoldHoldsTheFilesOfItsOwnRunAlone) {
  scratch_dir dir;
  run_files held_run;
  run_files other_run;
  const std::string held = dir.file("held.asc");
  const std::string other = dir.file("other.asc");
  {
    file_hold hold(held_run);
    EXPECT_TRUE(held_run.write_whole_file(held, "grid output", "held\n"));
    EXPECT_TRUE(other_run.write_whole_file(other, "grid output", "other\n"));
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_EQ(read_file(other), "other\n");
    std::string failed;
    EXPECT_TRUE(hold.commit_all(failed)) << failed;
  }
  EXPECT_EQ(read_file(held), "held\n");
}

}  // namespace

}  // namespace test_run_files

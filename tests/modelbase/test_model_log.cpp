// The one writer of the log files "modell_<rank>.log": text appended in the
// order given, and a log that cannot be written whole (a link to /dev/full,
// a full disk) reported with the file and the reason on the console, the
// diagnostics file and the error channel, code 18, instead of passing for
// written. A full disk leaves the earlier lines and no part of a later one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "modelbase/gridfile_fixture.h"
#include "modelbase/model_log.h"
#include "modelbase/run_files.h"
#include "support/small_tmpfs.h"
#include "support/thrown_code.h"

namespace test_model_log {

namespace {

std::string reason(int error) { return std::string(": ") + std::strerror(error); }

TEST(ModelLog, AppendsInOrderBeyondWhatItHoldsAtOnce) {
  captured_diag cap;
  run_files files;
  cap.dir.write("modell_3.log", "earlier\n");
  // Lines enough to pass what the writer holds before it writes.
  std::string expected = "earlier\n";
  {
    model_log log(files, *cap.diag, 3, cap.dir.path(), "a+");
    ASSERT_TRUE(log.is_open());
    EXPECT_EQ(log.name(), cap.dir.file("modell_3.log"));
    for (int i = 1; i <= 5000; ++i) {
      log.printf("line %5d of %s\n", i, "the log");
      log.write("next\n");
      char line[40];
      std::snprintf(line, sizeof line, "line %5d of the log\nnext\n", i);
      expected += line;
    }
    log.close();
  }
  EXPECT_EQ(read_file(cap.dir.file("modell_3.log")), expected);
  EXPECT_EQ(cap.console(), "");
}

TEST(ModelLog, ALogThatDoesNotOpenLosesItsTextSilently) {
  captured_diag cap;
  run_files files;
  model_log log(files, *cap.diag, 0, cap.dir.file("missing"));
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(log.open_error(), ENOENT);
  log.write("lost\n");
  EXPECT_EQ(thrown_code([&] { log.close(); }), INT_MIN);
  EXPECT_FALSE(std::filesystem::exists(cap.dir.file("missing")));
  EXPECT_EQ(cap.console(), "");
}

TEST(ModelLog, ALogOnAFullDeviceIsAWriteError) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct row {
    const char* what;
    size_t bytes;  // written before the close
  } rows[] = {{"a line", 5}, {"more than the writer holds", 200000}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    captured_diag cap;
    run_files files;
    std::filesystem::create_symlink("/dev/full", cap.dir.file("modell_2.log"));
    model_log log(files, *cap.diag, 2, cap.dir.path());
    ASSERT_TRUE(log.is_open());
    testing::internal::CaptureStderr();
    const int code = thrown_code([&] {
      log.write(std::string(r.bytes, 'x'));
      log.close();
    });
    const std::string error_channel = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 18);
    const std::string text =
        "write error " + cap.dir.file("modell_2.log") + reason(ENOSPC) + " ! (18)";
    EXPECT_EQ(error_channel, "FATAL: " + text + "\n");
    EXPECT_NE(cap.console().find(text), std::string::npos) << cap.console();
    EXPECT_TRUE(has_fatal(cap, text)) << cap.console();
  }
}

// The disk fills while the log is written: the text written before stays,
// nothing of the block that did not fit, nor of any text after it (a
// smaller piece that would still fit must not leave a gap in the log).
TEST(ModelLog, AFullDiskKeepsTheEarlierLinesWholeAndAddsNothingAfterAGap) {
  small_tmpfs disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  captured_diag cap;
  run_files files;
  dir_write(disk.file("modell_0.log"), "earlier line\n");
  disk.fill();
  {
    model_log log(files, *cap.diag, 0, disk.path());
    ASSERT_TRUE(log.is_open());
    log.write(std::string(100000, 'b') + "\n");  // more than the disk's free room and the held text
    log.write("short\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(thrown_code([&] { log.close(); }), 18);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(read_file(disk.file("modell_0.log")), "earlier line\n");
  EXPECT_NE(cap.console().find("write error " + disk.file("modell_0.log") + reason(ENOSPC)),
            std::string::npos)
      << cap.console();
  disk.free_space();
}

}  // namespace

}  // namespace test_model_log

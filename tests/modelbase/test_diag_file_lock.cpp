// The diagnostics file of a run is its own: a second run that names the
// same file (the same working folder, a shared "-diagfile:") is refused
// before it changes one byte of it, while the file an earlier run left is
// replaced as always.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sstream>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/output_folder_lock.h"
#include "support/test_support.h"

namespace {

constexpr const char* FIRST_RUN = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag first run\n";

TEST(DiagFileLock, AFileAnotherRunWritesIsRefusedUntouchedAndALeftOverOneReplaced) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "written by a live run" : "left by an earlier run");
    scratch_dir dir;
    dir.write("run_0.xml", FIRST_RUN);
    // The first run: the file open and locked through its own descriptor.
    const int first = ::open(dir.file("run_0.xml").c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    if (live) {
      ASSERT_EQ(lock_whole_file(first), file_lock::taken);
    }
    std::ostringstream console;
    int code = 0;
    try {
      DiagStream second(dir.file("run.xml"), 4, console, 0, 1);
      second.close();
    } catch (int thrown) {
      code = thrown;
    }
    ::close(first);
    const std::string text = read_file(dir.file("run_0.xml"));
    if (live) {
      EXPECT_EQ(code, DIAG_FILE_IN_USE_CODE);
      EXPECT_EQ(text, FIRST_RUN);
      EXPECT_NE(console.str().find("FATAL: the diagnostics file " + dir.file("run_0.xml") +
                                   " is in use by another run"),
                std::string::npos)
          << console.str();
    } else {
      EXPECT_EQ(code, 0) << console.str();
      EXPECT_EQ(text.find("first run"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with("</Diag>\n")) << text;
    }
  }
}

// A device is one node for the whole machine (a link to /dev/null or
// /dev/full names the same one in every folder): a run that writes its
// diagnostics there while another run does so too is not refused. The
// device is a node of its own, as /dev/null, so that no other program on
// the machine meets this test's lock.
TEST(DiagFileLock, ADeviceThatAnotherRunWritesIsTaken) {
  scratch_dir dir;
  if (::mknod(dir.file("run_0.xml").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node of its own here: " << std::strerror(errno);
  const int first = ::open(dir.file("run_0.xml").c_str(), O_RDWR);
  ASSERT_GE(first, 0);
  ASSERT_EQ(lock_whole_file(first), file_lock::taken);
  std::ostringstream console;
  int code = 0;
  try {
    DiagStream second(dir.file("run.xml"), 4, console, 0, 1);
    second.close();
  } catch (int thrown) {
    code = thrown;
  }
  ::close(first);
  EXPECT_EQ(code, 0) << console.str();
  EXPECT_EQ(console.str().find("in use by another run"), std::string::npos) << console.str();
}

}  // namespace

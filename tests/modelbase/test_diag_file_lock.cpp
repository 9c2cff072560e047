// The diagnostics file of a run is its own: a second run that names the
// same file (the same working folder, a shared "-diagfile:") is refused
// before it changes one byte of it, while the file an earlier run left is
// replaced as always. A file of the user's at its name is never emptied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/output_folder_lock.h"
#include "support/test_support.h"
#include "support/text_files.h"

namespace test_diag_file_lock {

namespace {

// The diagnostics file of an earlier run of this program.
const std::string FIRST_RUN = diag_file_head_start() +
                              "2001-01-01T00:00:00\"/>\n\t<line level=\"3\" description= "
                              "\"first run\"/>\n";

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

constexpr const char* USER_TEXT = "12.5 3.1 0.0\n";

// The regular files of a folder with their text, links by their targets.
std::map<std::string, std::string> entries_of(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (item.is_symlink())
      found[name] = "link to " + std::filesystem::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      found[name] = read_file(item.path().string());
    else
      found[name] = "no regular file";
  }
  return found;
}

// What may stand at the name of the diagnostics file. This program's file
// (or a piece of its head that reaches the root element, or an empty file)
// is emptied and written; a link to a device is written
// as the device. A file of the user's, through a link, by another name,
// under the name itself (also one that begins like this program's) or
// named on the command line as a control file, and a pipe, are refused with the reason on the console and left as they
// were, with every other file of the folder.
TEST(DiagFileLock, OnlyAFileOfThisProgramIsEmptied) {
  namespace fs = std::filesystem;
  struct row {
    const char* what;
    std::function<void(const scratch_dir&)> plant;
    bool control;  // run_0.xml is also a control file of the command line
    int code;
    const char* refusal;  // on the console, after the file's name
  };
  const row rows[] = {
      {"a file of an earlier run", [](const scratch_dir& d) { d.write("run_0.xml", FIRST_RUN); },
       false, 0, ""},
      {"an empty file", [](const scratch_dir& d) { d.write("run_0.xml", ""); }, false, 0, ""},
      {"a piece of the head, left by a run killed as it wrote it",
       [](const scratch_dir& d) { d.write("run_0.xml", diag_file_head_start().substr(0, 50)); },
       false, 0, ""},
      {"a link to a device",
       [](const scratch_dir& d) { fs::create_symlink("/dev/null", d.file("run_0.xml")); }, false,
       0, ""},
      {"a link to a user's file",
       [](const scratch_dir& d) { fs::create_symlink("prec.txt", d.file("run_0.xml")); }, false,
       DIAG_FILE_IN_USE_CODE, " cannot be taken for this run: it is a link"},
      {"a link to nothing",
       [](const scratch_dir& d) { fs::create_symlink("made.xml", d.file("run_0.xml")); }, false,
       DIAG_FILE_IN_USE_CODE, " cannot be taken for this run: it is a link"},
      {"another name of a user's file",
       [](const scratch_dir& d) {
         fs::create_hard_link(d.file("prec.txt"), d.file("run_0.xml"));
       },
       false, DIAG_FILE_IN_USE_CODE,
       " cannot be taken for this run: it has other names (hard links)"},
      {"a user's file of that name", [](const scratch_dir& d) { d.write("run_0.xml", USER_TEXT); },
       false, DIAG_FILE_IN_USE_CODE,
       " cannot be taken for this run: it is no diagnostics file of this program"},
      // A file that begins as this program's but is no piece of its head.
      {"a user's XML whose root element is Diagram",
       [](const scratch_dir& d) {
         d.write("run_0.xml", "<?xml version='1.0' encoding='UTF-8'?>\n<Diagram id=\"7\"/>\n");
       },
       false, DIAG_FILE_IN_USE_CODE,
       " cannot be taken for this run: it is no diagnostics file of this program"},
      {"the five bytes <?xml", [](const scratch_dir& d) { d.write("run_0.xml", "<?xml"); }, false,
       DIAG_FILE_IN_USE_CODE,
       " cannot be taken for this run: it is no diagnostics file of this program"},
      {"the head's first line alone, before the root element",
       [](const scratch_dir& d) {
         d.write("run_0.xml", "<?xml version='1.0' encoding='UTF-8'?>\n");
       },
       false, DIAG_FILE_IN_USE_CODE,
       " cannot be taken for this run: it is no diagnostics file of this program"},
      {"a pipe",
       [](const scratch_dir& d) { ASSERT_EQ(::mkfifo(d.file("run_0.xml").c_str(), 0644), 0); },
       false, DIAG_FILE_IN_USE_CODE, " cannot be taken for this run: it is a pipe"},
      {"a control file of the command line",
       [](const scratch_dir& d) { d.write("run_0.xml", "[model_time]\n"); }, true,
       DIAG_FILE_CLASH_CODE,
       " is the control file, which the run reads: an output cannot be written onto an input"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    dir.write("prec.txt", USER_TEXT);
    r.plant(dir);
    const std::map<std::string, std::string> before = entries_of(dir.path());
    std::vector<std::string> controls = {dir.file("other.ctl")};
    if (r.control) controls.push_back(dir.file("run_0.xml"));
    std::ostringstream console;
    int code = 0;
    try {
      DiagStream diag(dir.file("run.xml"), 4, console, 0, 1, controls);
      diag.close();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, r.code) << console.str();
    EXPECT_EQ(read_file(dir.file("prec.txt")), USER_TEXT);
    if (r.code != 0) {
      EXPECT_NE(console.str().find("FATAL: the diagnostics file " + dir.file("run_0.xml") +
                                   r.refusal),
                std::string::npos)
          << console.str();
      EXPECT_EQ(entries_of(dir.path()), before);
    } else if (fs::is_regular_file(fs::symlink_status(dir.file("run_0.xml")))) {
      const std::string text = read_file(dir.file("run_0.xml"));
      EXPECT_EQ(text.find("first run"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with("</Diag>\n")) << text;
    } else {
      EXPECT_EQ(entries_of(dir.path()), before);
    }
  }
}

}  // namespace

}  // namespace test_diag_file_lock

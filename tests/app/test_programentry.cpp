// The first pass over the command line: diagnostics options and the arguments
// the second pass skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/programentry.h"

namespace test_programentry {

namespace {

// Each word is upper-cased and must then match a level name exactly. Anything else, including the
// empty word, a trailing blank or a shortened name, falls back to level 4.
TEST(ProgramEntry, LevelWordIsUpperCasedThenCompared) {
  struct row {
    const char* word;
    int level;
  };
  const std::vector<row> rows = {
      {"FATAL", 0}, {"error", 1}, {"warning", 2}, {"Warning", 2}, {"WARNING", 2}, {"iNfO", 3},
      {"DEBUG", 4}, {"", 4},      {"VERBOSE", 4}, {"2", 4},       {"INFO ", 4},   {"WARN", 4},
  };
  for (const row& r : rows) EXPECT_EQ(diag_level_of(r.word), r.level) << r.word;
}

// An index is the argument's position in argv, with the program name at 0, so the second row gives
// level_index 1 and file_index 3. Index 0 means the option never appeared, and a later occurrence
// replaces both the value and the index.
TEST(ProgramEntry, LastOccurrenceOfEachOptionCounts) {
  struct row {
    std::vector<std::string> args;  // without the program name
    int level;
    int level_index;
    std::string file;
    int file_index;
  };
  const std::vector<row> rows = {
      {{"a.ctl"}, 4, 0, "", 0},
      {{"-diaglevel:info", "a.ctl", "-diagfile:d.xml"}, 3, 1, "d.xml", 3},
      {{"-diaglevel:ERROR", "-diagfile:x", "-diaglevel:warning", "-diagfile:y"}, 2, 3, "y", 4},
      {{"-diagfile:"}, 4, 0, "", 1},
      // Without the colon, or in another case, the text is no option.
      {{"-diaglevel", "-DIAGLEVEL:info", "-diagfile"}, 4, 0, "", 0},
      {{"-diaglevel:-diagfile:z"}, 4, 1, "", 0},
  };
  // The row "-diaglevel:-diagfile:z" shows that an unrecognised level word still records its index
  // while the level stays 4. The file option inside it is not read.
  for (const row& r : rows) {
    std::vector<std::string> storage = {"velmo"};
    storage.insert(storage.end(), r.args.begin(), r.args.end());
    std::vector<char*> argv;
    // The pointers lead into storage, which must not grow or be destroyed while argv is in use.
    for (std::string& s : storage) argv.push_back(s.data());
    const diag_options options = read_diag_options(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(testing::PrintToString(r.args));
    EXPECT_EQ(options.level, r.level);
    EXPECT_EQ(options.level_index, r.level_index);
    EXPECT_EQ(options.file_name, r.file);
    EXPECT_EQ(options.file_index, r.file_index);
  }
}

// The option names are sought as case-sensitive substrings anywhere in the argument, so a control
// file name that contains one is skipped too.
TEST(ProgramEntry, DumpOptionsAnywhereInAnArgumentAreSkipped) {
  struct row {
    const char* argument;
    bool skipped;
  };
  const std::vector<row> rows = {
      {"-dumpmode", true},       {"-dumpmode:20", true},      {"run-dumpmode.ctl", true},
      {"-closeAfterDump", true}, {"x-repairAfterDump", true}, {"run.ctl", false},
      {"-dumpMode", false},      {"dumpmode", false},         {"-closeafterdump", false},
  };
  for (const row& r : rows) EXPECT_EQ(is_skipped_argument(r.argument), r.skipped) << r.argument;
}

TEST(ProgramEntry, VersionTextHasNoDollarSigns) {
  EXPECT_EQ(version_text(),
            "Richards 9.10.00, last change: Date: December 04 2016 01:48 , compiled at Dec  4 "
            "2016, 13:27:19");
}

}  // namespace

}  // namespace test_programentry

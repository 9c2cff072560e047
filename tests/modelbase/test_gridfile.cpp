// read_grid, write_grid and write_grid_region of one process: bad files and
// their codes and entries, round trips of every format, the rows a process
// keeps, binary statistics, hole filling with its entries and log lines, and
// the Ctrl-C convention of file operations.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "modelbase/signals.h"
#include "modelbase/gridfile_fixture.h"
#include "support/console_trigger.h"
#include "support/test_support.h"

namespace test_gridfile {

namespace {

// Measures equal to those of read_fixture's object (3 x 2, corner 1000/2000, cell 25, nodata
// -9999), with cells 1 to 6 row by row; the rows below replace its first character, or its first
// seven characters "ncols 3".
const std::string VALID_TEXT =
    "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value -9999\n"
    "1 2 3\n4 5 6\n";

// The first five header pairs of VALID_TEXT; the caller supplies the nodata line, or leaves it
// out, and the body.
std::string text_grid(const std::string& header_tail, const std::string& body) {
  return "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n" + header_tail + body;
}

// A 3 x 2 binary grid with the given sixth header number, cut to size bytes
// (all of it when size is 0).
std::string binary_grid(bool single, double nodata_value, size_t size = 0) {
  // Twelve header numbers (the six measures, then six statistics left at 0) followed by the six
  // cells: 96 header bytes in double and 48 in single, which the cut sizes below count from.
  std::string bytes = binary_bytes(
      {3, 2, 1000, 2000, 25, nodata_value, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}, single);
  return size > 0 ? bytes.substr(0, size) : bytes;
}

// cap and store are declared before object, whose constructor uses them, because members are built
// in declaration order.
struct read_fixture {
  read_fixture() : object(*cap.diag, store, 3, 2, 1000, 2000, 25) {}
  // The code read_grid throws (0 when it returns).
  int read(const std::string& path, bool keep_full = true) {
    // thrown_code gives INT_MIN when nothing is thrown; keep_full is the eighth argument of
    // read_grid.
    const int code = thrown_code(
        [&] { object.read_grid(path, grid, 0, true, false, 0, false, keep_full, false, false); });
    return code == INT_MIN ? 0 : code;
  }
  scratch_dir dir;
  captured_diag cap;
  grid_store store;
  file_object object;
  grid_matrix grid;
};

TEST(GridFile, BadFilesGiveTheirCodeAndEntry) {
  struct row {
    const char* what;
    std::string bytes;
    bool keep_full;
    int code;
    std::string entry;  // after "FATAL: ", with @ for the path
  };
  const std::string unknown =
      "could not recognise file format (neither ascii, nor single, double, or GIF) for @";
  // A capitalised keyword, a binary grid with nodata -9998 and an empty file all fail recognition
  // (22), while text with nodata -9998 is recognised and then fails the measures (24). Of the
  // binary cuts, 60 bytes ends inside the double header, 30 bytes holds seven whole single
  // numbers, and 96 + 5 * 8 and 48 + 4 both end inside the cells.
  const std::vector<row> rows = {
      {"capitalised keyword", "N" + VALID_TEXT.substr(1), true, 22, unknown},
      {"binary nodata -9998", binary_grid(false, -9998), true, 22, unknown},
      {"empty file", "", true, 22, unknown},
      {"header number not a number", "ncols abc\n", true, 22,
       "error reading ascii value #1 from @"},
      {"misspelt keywords", "ncol 3\nrowz 2\nx 1000.75\ny 2000\nsize 25\nnd -9999\n1 2 3 4 5 6",
       true, 22, "unknown word \"ncol\" in line 1 of the header of @ (expected ncols)"},
      {"header of four pairs", "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\n", true, 22,
       "error reading ascii value #5 from @"},
      {"body too short", text_grid("nodata_value -9999\n", "1 2 3\n4 5\n"), true, 22,
       "error reading ascii grid @ in ASCII-Format in row 2, col 3"},
      {"body word not a number", text_grid("nodata_value -9999\n", "1 2 3\n4 x 6\n"), true, 22,
       "error reading ascii grid @ in ASCII-Format in row 2, col 2"},
      {"double header cut", binary_grid(false, -9999, 60), true, 22,
       "error reading double value from the header of @"},
      {"single header cut after 7 numbers", binary_grid(true, -9999, 30), true, 22,
       "error reading double value #8 from the header of @"},
      {"double body cut, parallel read", binary_grid(false, -9999, 96 + 5 * 8), false, 22,
       "error reading double grid @"},
      {"single body cut, whole read", binary_grid(true, -9999, 48 + 4), true, 22,
       "error reading double grid @"},
      {"other ncols", "ncols 4" + VALID_TEXT.substr(7), true, 24,
       "@ has not the specified grid measures (in file_object)!\n @\n3 4\n2 2\n1000 1000\n2000 "
       "2000\n25 25\n-9999 -9999"},
      {"cell size differs in the fourth decimal",
       "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 25.0001\nnodata_value "
       "-9999\n1 2 3\n4 5 6\n",
       true, 24, "@ has not the specified grid measures"},
      {"file nodata above the model's", text_grid("nodata_value -9998\n", "1 2 3\n4 5 6\n"), true,
       24, "@ has not the specified grid measures"},
  };
  // A fresh fixture for each row, so no entry from an earlier row can match.
  for (const row& r : rows) {
    read_fixture f;
    const std::string path = f.dir.file("grid.asc");
    f.dir.write("grid.asc", r.bytes);
    EXPECT_EQ(f.read(path, r.keep_full), r.code) << r.what;
    std::string entry = r.entry;
    for (size_t at = entry.find('@'); at != std::string::npos; at = entry.find('@'))
      entry.replace(at, 1, path);
    // A code-24 entry continues with the measure pairs after the text given, so its escaped start
    // is searched for in the raw XML as a level-0 element rather than as a whole entry.
    if (r.code == 24)  // the entry goes on with the measures
      EXPECT_NE(f.cap.xml().find("level=\"0\" description= \"" + escape_diag_text(entry)),
                std::string::npos)
          << r.what << "\n"
          << f.cap.console();
    else
      EXPECT_TRUE(has_fatal(f.cap, entry)) << r.what << "\n" << f.cap.console();
  }
}

// The entry of a cell that cannot be read stands as written; the next entry
// names its word and why it is not taken.
TEST(GridFile, TheWordOfACellThatCannotBeReadFollowsInAnEntryOfItsOwn) {
  struct row {
    const char* what;
    std::string body;
    std::string entry;  // after the path
    std::string word;   // the entry after it
  };
  // "6x" fails as a number glued to text, and "nan" reads as a number but is refused as not
  // finite; each is reported at its own cell's row and column.
  const std::vector<row> rows = {
      {"a word", "1 2 3\n4 x 6\n", " in ASCII-Format in row 2, col 2",
       "the value \"x\" is no number"},
      {"a number glued to text", "1 2 3\n4 5 6x\n", " in ASCII-Format in row 2, col 3",
       "the value \"6x\" is no number"},
      {"nan where no caller settles it", "1 2 3\n4 nan 6\n", " in ASCII-Format in row 2, col 2",
       "the value \"nan\" is no finite number"},
  };
  for (const row& r : rows) {
    read_fixture f;
    const std::string path = f.dir.file("grid.asc");
    f.dir.write("grid.asc", text_grid("nodata_value -9999\n", r.body));
    EXPECT_EQ(f.read(path, true), 22) << r.what;
    const std::string xml = f.cap.xml();
    // The whole element, from the tab to the closing "/>" and newline, so that the comparison
    // starting right after it proves the word's entry is the very next one.
    const std::string first = "\t<line level=\"0\" description= \"" +
                              escape_diag_text("error reading ascii grid " + path + r.entry) +
                              "\"/>\n";
    const size_t at = xml.find(first);
    ASSERT_NE(at, std::string::npos) << r.what << "\n" << xml;
    const std::string second =
        "\t<line level=\"0\" description= \"" + escape_diag_text(r.word) + "\"/>\n";
    EXPECT_EQ(xml.compare(at + first.size(), second.size(), second), 0) << r.what << "\n" << xml;
  }
}

// The entry of measures that differ stands as written; the next entry names
// each of its pairs.
TEST(GridFile, MeasuresThatDifferAreNamedPairByPairAfterTheirEntry) {
  read_fixture f;
  const std::string path = f.dir.file("grid.asc");
  // Replacing the first seven characters, "ncols 3", with "ncols 4" makes ncols the only pair that
  // differs.
  f.dir.write("grid.asc", "ncols 4" + VALID_TEXT.substr(7));
  EXPECT_EQ(f.read(path, true), 24);
  const std::string entry = path + " has not the specified grid measures (in file_object)!\n " +
                            path + "\n3 4\n2 2\n1000 1000\n2000 2000\n25 25\n-9999 -9999";
  // The zone grid's value comes first and the file's second; 3 and 4 is the one pair marked as
  // differing.
  const std::string pairs =
      "the pairs above are, line by line, the zone grid's measure and the file's: ncols 3 and 4 "
      "(these differ: the whole numbers must agree), nrows 2 and 2, xllcorner 1000 and 1000, "
      "yllcorner 2000 and 2000, cellsize 25 and 25, nodata -9999 and -9999";
  const std::string xml = f.cap.xml();
  const std::string first = "\t<line level=\"0\" description= \"" + escape_diag_text(entry) +
                            "\"/>\n";
  const size_t at = xml.find(first);
  ASSERT_NE(at, std::string::npos) << xml;
  const std::string second =
      "\t<line level=\"0\" description= \"" + escape_diag_text(pairs) + "\"/>\n";
  EXPECT_EQ(xml.compare(at + first.size(), second.size(), second), 0) << xml;
}

TEST(GridFile, FilesThatFitAreRead) {
  struct row {
    const char* what;
    std::string bytes;
    double xll_record;  // the header record keeps the floored corner
  };
  // Reading goes by numbers, not by lines, so rows may be split or joined across lines. A corner
  // of 1000.75 is kept floored as 1000, and a file nodata below the model's -9999 is accepted,
  // where one above it is refused with 24.
  const std::vector<row> rows = {
      {"text", VALID_TEXT, 1000},
      {"fractional corner, rows over several lines",
       "ncols 3\nnrows 2\nxllcorner 1000.75\nyllcorner 2000\ncellsize 25\nnodata_value -9999\n"
       "1 2\n3\n4\n5 6",
       1000},
      {"two rows on one line, then a row over two lines",
       text_grid("nodata_value -9999\n", "1 2 3 4 5\n6\n"), 1000},
      {"file nodata below the model's", text_grid("nodata_value -99999\n", "1 2 3\n4 5 6\n"), 1000},
      {"double", binary_grid(false, -9999), 1000},
      {"single", binary_grid(true, -9999), 1000},
  };
  for (const row& r : rows) {
    read_fixture f;
    f.dir.write("grid", r.bytes);
    // ASSERT stops at the first format that fails; the console text shows why.
    ASSERT_EQ(f.read(f.dir.file("grid")), 0) << r.what << f.cap.console();
    // Cell (row, col) holds (row - 1) * 3 + col, the order 1 to 6 in which the files list them.
    for (int row = 1; row <= 2; ++row)
      for (int col = 1; col <= 3; ++col) EXPECT_EQ(f.grid[row][col], (row - 1) * 3 + col) << r.what;
    EXPECT_EQ(f.object.last_file_header().xllcorner, r.xll_record) << r.what;
  }
}

// Six attempts, the first and five retries: each failure announces the retries left from 5 down to
// 1, then a last entry follows with code 21.
TEST(GridFile, OpenIsTriedSixTimesBeforeCode21) {
  read_fixture f;
  const std::string path = f.dir.file("missing.asc");
  EXPECT_EQ(f.read(path), 21);
  EXPECT_EQ(count_of(f.cap.console(), "Will try again"), 5);
  const std::string reason = ": " + std::string(std::strerror(ENOENT));
  for (int left = 5; left >= 1; --left)
    EXPECT_TRUE(has_fatal(f.cap, "error opening " + path + reason +
                                     ". Will try again in 200 ms... "
                                     "(retriesleft = " +
                                     std::to_string(left) + ")"))
        << left;
  EXPECT_TRUE(has_fatal(f.cap, "still error opening " + path + reason + " - no retry."));
}

TEST(GridFile, AFileThatAppearsWhileRetryingIsRead) {
  read_fixture f;
  const std::string path = f.dir.file("late.asc");
  int code = -1;
  {
    // The file appears, whole, while the third retry is announced.
    const console_trigger trigger(f.cap.out, "(retriesleft = 3)", [&] {
      // The file is written under another name and then renamed, so it never exists half written
      // when a retry opens it.
      f.dir.write("late.tmp", VALID_TEXT);
      std::filesystem::rename(f.dir.file("late.tmp"), path);
    });
    // The read runs inside the block, so the trigger watches the console for the whole read.
    code = f.read(path);
  }
  ASSERT_EQ(code, 0);
  // The retries count down from 5 without a gap and stop once it is there.
  const std::string text = f.cap.console();
  // Only 5, 4 and 3 are announced: the attempt after the third finds the file.
  EXPECT_EQ(count_of(text, "Will try again"), 3);
  for (int left = 5; left >= 3; --left)
    EXPECT_NE(text.find("(retriesleft = " + std::to_string(left) + ")"), std::string::npos);
  EXPECT_EQ(f.grid[2][3], 6);
}

TEST(GridFile, AGridNotAllocatedHereMustBeGiven) {
  read_fixture f;
  const std::string path = f.dir.file("grid.asc");
  f.dir.write("grid.asc", VALID_TEXT);
  // With the fourth argument false the caller must supply the grid; the empty grid gives 22, and a
  // 2 x 3 matrix is filled.
  EXPECT_EQ(thrown_code([&] {
              f.object.read_grid(path, f.grid, 0, false, false, 0, false, true, false, false);
            }),
            22);
  f.grid = f.object.matrix(1, 2, 1, 3, 0);
  f.object.read_grid(path, f.grid, 0, false, false, 0, false, true, false, false);
  EXPECT_EQ(f.grid[2][1], 4);
  EXPECT_TRUE(has_fatal(f.cap, "error reading grid " + path +
                                   " no memory allocated (pointer given to function is NULL)"));
}

TEST(GridFile, EveryFormatReadsBackWhatItWroteWithFarCorners) {
  // "%g" would print the corner as 3.45679e+06 = 3456790, whose floor differs
  // from the model's and made the model refuse its own file (code 24).
  struct row {
    bool as_text;
    bool double_precision;
  };
  // Text, double binary and single binary in turn.
  for (const row& r : std::vector<row>{{true, false}, {false, true}, {false, false}}) {
    scratch_dir dir;
    captured_diag cap;
    grid_store store;
    file_object object(*cap.diag, store, 4, 3, 3456789.5, 5432100.0, 12.5);
    grid_matrix grid = object.matrix(1, 3, 1, 4, 0);
    // Every value is a multiple of 0.25 below 305, which is exact in single precision and short
    // enough for six significant digits in text, so the comparison can be exact.
    for (int row = 1; row <= 3; ++row)
      for (int col = 1; col <= 4; ++col) grid[row][col] = row * 100 + col * 0.25;  // 6 digits
    object.write_grid(dir.file("g"), grid, r.as_text, r.double_precision);
    grid_matrix back;
    object.read_grid(dir.file("g"), back, 0, true, false, 0, false, true, false, false);
    for (int row = 1; row <= 3; ++row)
      for (int col = 1; col <= 4; ++col)
        EXPECT_EQ(back[row][col], grid[row][col]) << r.as_text << r.double_precision;
    const std::string header =
        "ncols\t4\nnrows\t3\nxllcorner\t3456789.5\nyllcorner\t5432100\ncellsize\t12.5\n"
        "nodata_value\t-9999\n";
    // Only the text form has a readable header: tab separated, with the corner in all its digits.
    if (r.as_text) { EXPECT_EQ(read_file(dir.file("g")).substr(0, header.size()), header); }
  }
}

TEST(GridFile, WriterWritesRowsItDoesNotHoldAsNodata) {
  scratch_dir dir;
  captured_diag cap;
  grid_store store;
  file_object object(*cap.diag, store, 3, 4, 1000, 2000, 25);
  // Holds rows 2 and 3 only, columns 1 to 3.
  grid_matrix grid = object.matrix(2, 3, 1, 3, 4);
  const double row2[] = {0.1, 1.0 / 3, 1e-5};
  const double row3[] = {123456789, -2.5, 0};
  for (int c = 1; c <= 3; ++c) {
    grid[2][c] = row2[c - 1];
    grid[3][c] = row3[c - 1];
  }
  object.write_grid(dir.file("g.asc"), grid, true, false);
  // Rows that are not held come out as -9999; values print with six significant digits, so 1/3 is
  // 0.333333 and 123456789 is 1.23457e+08.
  EXPECT_EQ(
      read_file(dir.file("g.asc")),
      "ncols\t3\nnrows\t4\nxllcorner\t1000\nyllcorner\t2000\ncellsize\t25\nnodata_value\t-9999\n"
      "-9999\t-9999\t-9999\n0.1\t0.333333\t1e-05\n1.23457e+08\t-2.5\t0\n-9999\t-9999\t-9999\n");
  // A region writes those rows with the model's nodata and blanks the cells
  // outside the spans: row 3 keeps columns 2..3, row 4 has no span.
  object.set_nodata(-1);
  // One span per row, indexed by row number; {0, -1}, whose first column lies after its last,
  // marks a row without a span.
  std::vector<row_strip> spans = {{0, -1}, {1, 3}, {1, 3}, {2, 3}, {0, -1}};
  object.set_strips(&spans);
  object.write_grid_region(dir.file("r.asc"), grid, true, false);
  EXPECT_EQ(read_file(dir.file("r.asc")),
            "ncols\t3\nnrows\t4\nxllcorner\t1000\nyllcorner\t2000\ncellsize\t25\nnodata_value\t-1\n"
            "-1\t-1\t-1\n0.1\t0.333333\t1e-05\n-1\t-2.5\t0\n-1\t-1\t-1\n");
  // Row 3's column 1 (123456789) lay outside its span 2..3, so write_grid_region put -1 into the
  // grid itself.
  EXPECT_EQ(grid[3][1], -1);  // the caller's grid is changed
}

TEST(GridFile, BinaryStatisticsCoverTheHeldCellsOfTheSpans) {
  scratch_dir dir;
  captured_diag cap;
  grid_store store;
  file_object object(*cap.diag, store, 3, 4, 1000, 2000, 25);
  grid_matrix grid = object.matrix(2, 3, 1, 3, 4);
  for (int c = 1; c <= 3; ++c) {
    grid[2][c] = c;      // 1 2 3
    grid[3][c] = c + 3;  // 4 5 6, column 1 outside the span
  }
  // Row 3 spans columns 2..3, so its 4 is written but not counted; rows 1 and 4 are not held.
  std::vector<row_strip> spans = {{0, -1}, {1, 3}, {1, 3}, {2, 3}, {0, -1}};
  object.set_strips(&spans);
  grid_matrix area = object.matrix(1, 4, 1, 3, 0);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 3; ++c) area[r][c] = 1;
  // Weights of 0.5 on value 1 and 2 on value 5 make the statistics weighted by relative cell area.
  area[2][1] = 0.5;
  area[3][2] = 2;
  object.set_rel_cell_area(&area);
  object.write_grid(dir.file("g.bin"), grid, false, true);
  // Counted: (1, 0.5), (2, 1), (3, 1), (5, 2), (6, 1) as (value, weight):
  // count 5.5, sum 21.5, sum of weight x value^2 99.5.
  const double count = 5.5;
  const double sum = 21.5;
  // Sample variance from weighted sums: (99.5 - 21.5 * 21.5 / 5.5) / (5.5 - 1) = 15.4545... / 4.5,
  // about 3.434; its root is the sixth statistic.
  const double variance = (99.5 - sum * sum / count) / (count - 1);
  // Header order: the six measures, then count, minimum 1, maximum 6, sum, mean and standard
  // deviation, then the 12 cells with rows not held as -9999.
  const std::string expected = binary_bytes(
      {3,     4,     1000,  2000, 25, -9999, count, 1, 6, sum,   sum / count, std::sqrt(variance),
       -9999, -9999, -9999, 1,    2,  3,     4,     5, 6, -9999, -9999,       -9999},
      false);
  EXPECT_EQ(read_file(dir.file("g.bin")), expected);
  // Single precision: the same numbers narrowed.
  object.write_grid(dir.file("g.flt"), grid, false, false);
  const std::string single = read_file(dir.file("g.flt"));
  // 48 header bytes and 12 cells of 4 bytes each.
  ASSERT_EQ(single.size(), 48u + 12 * 4);
  // Offset 40 is the eleventh float, the mean.
  EXPECT_EQ(load_le_float(reinterpret_cast<const unsigned char*>(single.data()) + 40),
            static_cast<float>(sum / count));
}

// Each failed write names the C library's reason after the file's name.
TEST(GridFile, WriteFailuresGiveTheirCodesAndReasons) {
  scratch_dir dir;
  const std::string missing = dir.file("no/such/dir/g.asc");
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  auto reason = [](int error) { return ": " + std::string(std::strerror(error)); };
  struct row {
    const char* what;
    std::string path;
    bool as_text;
    bool double_precision;
    int code;
    std::string entry;
  };
  // Create failures give 26 with wording for text or binary mode; a missing parent folder yields
  // ENOENT, and a folder in place of the file yields EISDIR.
  std::vector<row> rows = {
      {"text, missing folder", missing, true, false, 26,
       "error creating " + missing + reason(ENOENT) + " for writing in text mode."},
      {"binary, missing folder", missing, false, true, 26,
       "error creating " + missing + reason(ENOENT) + " for writing in binary mode."},
      {"text, a folder", folder, true, false, 26,
       "error creating " + folder + reason(EISDIR) + " for writing in text mode."},
      {"binary, a folder", folder, false, false, 26,
       "error creating " + folder + reason(EISDIR) + " for writing in binary mode."},
  };
  // The full device takes nothing: it is written to in place, never replaced.
  if (std::filesystem::is_character_file("/dev/full")) {
    // /dev/full opens, but every write fails with ENOSPC, giving 18 in each format; these rows run
    // only where the device exists.
    const std::string full = "write error /dev/full" + reason(ENOSPC) + " ! (18)";
    rows.push_back({"text, full device", "/dev/full", true, false, 18, full});
    rows.push_back({"single, full device", "/dev/full", false, false, 18, full});
    rows.push_back({"double, full device", "/dev/full", false, true, 18, full});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    captured_diag cap;
    grid_store store;
    file_object object(*cap.diag, store, 3, 2, 1000, 2000, 25);
    grid_matrix grid = object.matrix(1, 2, 1, 3, 0);
    EXPECT_EQ(thrown_code([&] { object.write_grid(r.path, grid, r.as_text, r.double_precision); }),
              r.code);
    EXPECT_TRUE(has_fatal(cap, r.entry)) << cap.console();
  }
  // The failed writes leave the folder standing where the file would have been.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(GridFile, RelativeNamesGetTheirDirectories) {
  scratch_dir dir;
  captured_diag cap;
  grid_store store;
  file_object object(*cap.diag, store, 3, 2, 1000, 2000, 25);
  const std::string in = dir.path() + "/in_";
  const std::string out = dir.path() + "/out_";
  // Relative names are joined to these by plain concatenation: "g.asc" is written as out_g.asc and
  // read from in_g.asc.
  object.set_directories(&in, &out);
  grid_matrix grid = object.matrix(1, 2, 1, 3, 0);
  object.write_grid("g.asc", grid, true, false);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out_g.asc")));
  dir.write("in_g.asc", VALID_TEXT);
  grid_matrix back;
  object.read_grid("g.asc", back, 0, true, false, 0, false, true, false, false);
  EXPECT_EQ(back[1][2], 2);
}

TEST(GridFile, ProcessKeepsItsBandWithOrWithoutHalo) {
  struct row {
    const char* what;
    bool binary;
    bool keep_full;
    bool with_halo;
    int first;
    int last;
  };
  // Own rows 2..3 of 5; the halo adds rows 1 and 4.
  const std::vector<row> rows = {
      {"text, band", false, false, false, 2, 3},
      {"text, band and halo", false, false, true, 1, 4},
      {"text, whole grid kept", false, true, true, 1, 5},
      {"binary read in parallel, band", true, false, false, 2, 3},
      {"binary read in parallel, band and halo", true, false, true, 1, 4},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    captured_diag cap;
    grid_store store;
    file_object object(*cap.diag, store, 2, 5, 0, 0, 1);
    // Own rows are 2..3 of 5; the halo adds one row on each side, keep_full keeps all 5 rows
    // whatever the halo, and text and binary agree.
    object.set_band(2, 3);
    grid_matrix source = object.matrix(1, 5, 1, 2, 0);
    for (int row = 1; row <= 5; ++row)
      for (int col = 1; col <= 2; ++col) source[row][col] = row * 10 + col;
    // Text or binary as the row says; the second flag asks for double precision.
    object.write_grid(dir.file("g"), source, !r.binary, true);
    grid_matrix grid;
    object.read_grid(dir.file("g"), grid, 0, true, false, 0, false, r.keep_full, false,
                     r.with_halo);
    EXPECT_EQ(grid.first_row(), r.first) << r.what;
    EXPECT_EQ(grid.last_row(), r.last) << r.what;
    for (int row = 1; row <= 5; ++row) {
      const bool held = row >= r.first && row <= r.last;
      // Rows outside what the process holds are null, not just filled with nodata.
      ASSERT_EQ(grid[row] != nullptr, held) << r.what << " row " << row;
      if (held) { EXPECT_EQ(grid[row][2], row * 10 + 2) << r.what << " row " << row; }
    }
  }
}

// A zone grid 3 x 3 (entry 1) with a column without data, and a read grid.
struct hole_fixture {
  // Members are built in declaration order: dir before work, which takes dir's path, and cap and
  // store before object; the log modell_0.log is then found in dir.
  hole_fixture() : work(dir.path()), object(*cap.diag, store, 3, 3, 0, 0, 1) {
    zone = object.matrix(1, 3, 1, 3, 0);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) zone[r][c] = c == 3 ? NODATA : 1;
    // Column 3 of the zone grid has no data; registered as entry 1, the zone grid decides which
    // cells stay nodata after holes are filled.
    object.register_grid(1, "zones.asc", &zone, nullptr, 0, "zonegrid", 0, 1, 3);
  }
  int read(const std::string& text, int mode, bool report) {
    // File nodata is -99999, below the model's -9999.
    dir.write(
        "g.asc",
        "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -99999\n" + text);
    const int code = thrown_code([&] {
      // 0.5 is the value holes take when they are not reported.
      object.read_grid(dir.file("g.asc"), grid, mode, true, true, 0.5, report, true, false, false);
    });
    return code == INT_MIN ? 0 : code;
  }
  scratch_dir dir;
  scratch_workdir work;
  captured_diag cap;
  grid_store store;
  file_object object;
  grid_matrix zone;
  grid_matrix grid;
};

TEST(GridFile, HolesAreReportedInEntriesAndTheLog) {
  hole_fixture f;
  // File nodata -99999: the hole (2,2) takes its northern neighbour 2, the
  // first cell of ring 1.
  ASSERT_EQ(f.read("1 2 3\n4 -99999 6\n7 8 9\n", 1, true), 0) << f.cap.console();
  const std::string path = f.dir.file("g.asc");
  EXPECT_EQ(f.grid[2][2], 2);
  EXPECT_EQ(f.grid[2][3], NODATA);  // outside the zone after a hole was found
  EXPECT_TRUE(has_entry(f.cap, 4, "reading " + path + " for file_object..."));
  EXPECT_TRUE(has_entry(f.cap, 4, "... " + path + " checking nodata values and replace"));
  // The entry shows -9999: the file's -99999 has already become the model's nodata by the time the
  // hole is filled.
  EXPECT_TRUE(has_entry(f.cap, 4, "y: 2 x: 2in " + path + ": -9999 replaced by 2"));
  EXPECT_TRUE(has_entry(f.cap, 4, "In " + path + ": 1 nodata values replaced!"));
  // The log words it differently from the entries: two spaces before "in", six decimals, and a
  // blank line after the count.
  EXPECT_EQ(read_file(f.dir.file("modell_0.log")),
            "y: 2 x: 2  in " + path + " -9999.000000 replaced by 2.000000!\n" + "in " + path +
                ": 1 nodata values replaced!\n\n");
}

TEST(GridFile, ALogThatCannotBeOpenedOrWrittenStopsFilling) {
  struct row {
    const char* what;
    bool full_device;  // else a folder of the log's name, which takes no lines
    int code;
    std::string fatal;
  };
  // A folder with the log's name fails the open with EISDIR and code 5; a link to /dev/full opens,
  // then fails the write with ENOSPC and code 18.
  std::vector<row> rows = {{"a folder", false, 5,
                            "error opening log file modell_0.log: " +
                                std::string(std::strerror(EISDIR))}};
  if (std::filesystem::is_character_file("/dev/full"))
    rows.push_back({"a full device", true, 18,
                    "write error modell_0.log: " + std::string(std::strerror(ENOSPC)) +
                        " ! (18)"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    hole_fixture f;
    if (r.full_device)
      std::filesystem::create_symlink("/dev/full", f.dir.file("modell_0.log"));
    else
      std::filesystem::create_directory(f.dir.file("modell_0.log"));
    // Whatever goes to stderr during the read is captured and dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.read("1 2 3\n4 -99999 6\n7 8 9\n", 1, true), r.code);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_fatal(f.cap, r.fatal)) << f.cap.console();
  }
}

TEST(GridFile, AHoleTooBigStopsWithCode25) {
  const std::string NO_DATA_AT_ALL =
      "-99999 -99999 -99999\n-99999 -99999 -99999\n-99999 -99999 -99999\n";
  hole_fixture f;
  // No cell has data, so the first hole, at x/y 1/1, is too big; with reporting on, that is fatal
  // with 25.
  ASSERT_EQ(f.read(NO_DATA_AT_ALL, 1, true), 25);
  const std::string path = f.dir.file("g.asc");
  EXPECT_TRUE(has_fatal(f.cap, "In " + path + " is a too big hole at x/y = 1/1!"));
  // In the log, the text breaks before the final "!".
  EXPECT_EQ(read_file(f.dir.file("modell_0.log")),
            "In " + path + " is a too big hole at x/y = 1/1\n!\n");
  // Without reporting the same holes take the fill value.
  hole_fixture g;
  ASSERT_EQ(g.read(NO_DATA_AT_ALL, 1, false), 0);
  // Without reporting, the six zone cells of columns 1 and 2 take 0.5; column 3 lies outside the
  // zone and is not counted.
  EXPECT_EQ(g.grid[3][2], 0.5);
  EXPECT_EQ(read_file(g.dir.file("modell_0.log")),
            "in " + g.dir.file("g.asc") + ": 6 nodata values replaced!\n\n");
}

void (*sigint_disposition())(int) {
  struct sigaction current {};
  // A null new action only reads the current handler.
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

TEST(GridFile, ReadersRestoreTheDefaultCtrlCWritersTheHandler) {
  read_fixture f;
  f.dir.write("grid.asc", VALID_TEXT);
  // arm_sigint installs on_sigint as the starting state.
  arm_sigint();
  f.read(f.dir.file("grid.asc"));
  // A read leaves SIGINT at its default.
  EXPECT_EQ(sigint_disposition(), SIG_DFL);
  f.object.write_grid(f.dir.file("out.asc"), f.grid, true, false);
  // A write leaves on_sigint installed.
  EXPECT_EQ(sigint_disposition(), &on_sigint);
  // Also when the operation fails.
  EXPECT_EQ(f.read(f.dir.file("absent.asc")), 21);
  // Failing operations leave the same dispositions: the default after the failed read (21), the
  // handler after the failed write (26).
  EXPECT_EQ(sigint_disposition(), SIG_DFL);
  EXPECT_EQ(thrown_code([&] { f.object.write_grid(f.dir.file("x/y"), f.grid, true, false); }), 26);
  EXPECT_EQ(sigint_disposition(), &on_sigint);
  disarm_sigint();
}

}  // namespace

}  // namespace test_gridfile

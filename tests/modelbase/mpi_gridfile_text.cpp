// Text grid bodies parsed by 1 to 4 processes together: whatever the line
// layout, each process receives exactly the rows it asks for with the values
// one reader gets, and a missing or malformed value is reported with the same
// row and column on every process.
#include <gtest/gtest.h>
#include <mpi.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modelbase/gridfile_format.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/gridfile_text_parallel.h"
#include "modelbase/memhandling.h"

namespace mpi_gridfile_text {

namespace {

int my_rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int process_count() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// A file written by process 0, removed with its directory at the end.
class shared_file {
 public:
  explicit shared_file(const std::string& text) {
    if (my_rank() == 0) {
      char pattern[] = "/tmp/velmo_text_parallel.XXXXXX";
      dir_ = mkdtemp(pattern);
      path_ = dir_ + "/grid.asc";
      std::FILE* f = std::fopen(path_.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    broadcast_string(communicator(), path_);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ~shared_file() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (my_rank() == 0) std::filesystem::remove_all(dir_);
  }
  shared_file(const shared_file&) = delete;
  shared_file& operator=(const shared_file&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

double cell_value(int row, int col) { return row * 1000 + col + 0.5; }

// The body of a rows x cols grid with lines that do not follow the rows:
// line breaks after every 'wrap' values (rows run over several lines, and
// several rows share a line), doubled blanks and tabs.
std::string body(int rows, int cols, int wrap) {
  std::string text = "ncols x\n";  // a header of 2 words the reader skips by offset
  int k = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      char number[32];
      std::snprintf(number, sizeof number, "%.1f", cell_value(r, c));
      text += number;
      text += ++k % wrap == 0 ? "\n" : (k % 3 == 0 ? " \t " : " ");
    }
  return text;
}

class alloc_object : public memory_handling {};

TEST(GridFileTextMpi, EveryProcessGetsTheRowsItAsks) {
  const int rows = 23;
  const int cols = 7;
  for (bool process_0_parses : {true, false}) {
    for (int wrap : {1, 5, 7, 200}) {
      const shared_file file(body(rows, cols, wrap));
      // Each process asks for a different range; the last asks for nothing.
      struct request {
        int first;
        int last;
      };
      const int n = process_count();
      const int me = my_rank();
      const request mine = me == n - 1 && n > 1 ? request{1, 0}
                                                : request{1 + me * 3, std::min(rows, 12 + me * 5)};
      alloc_object alloc;
      grid_matrix grid = alloc.matrix(mine.first, std::max(mine.first, mine.last), 1, cols, rows);
      const file_failure failure = read_text_body_parallel(
          communicator(), file.path(), 8, grid, mine.first, mine.last, rows, cols, nullptr,
          process_0_parses);
      EXPECT_EQ(failure.code, 0) << failure.text;
      for (int r = mine.first; r <= mine.last; ++r)
        for (int c = 1; c <= cols; ++c)
          EXPECT_EQ(grid[r][c], cell_value(r, c))
              << "wrap " << wrap << " cell " << r << "," << c << " process 0 parses "
              << process_0_parses;
    }
  }
}

TEST(GridFileTextMpi, FailuresNameTheFirstBadCellOnEveryProcess) {
  const int rows = 9;
  const int cols = 4;
  const std::string good = body(rows, cols, 4);
  // The word of cell (row, col) replaced.
  auto with_word = [](std::string text, int row, int col, const std::string& word) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", cell_value(row, col));
    const size_t at = text.find(number);
    return text.replace(at, std::string(number).size(), word);
  };
  struct row {
    const char* what;
    std::string text;
    int code;
    std::string message;  // after the path
    std::string word;     // the entry after it
  };
  const std::vector<row> cases = {
      {"malformed value", with_word(good, 7, 3, "7x"), 22, " in ASCII-Format in row 7, col 3",
       "the value \"7x\" is no number"},
      {"two malformed values, the first counts", with_word(with_word(good, 8, 4, "b"), 2, 2, "a"),
       22, " in ASCII-Format in row 2, col 2", "the value \"a\" is no number"},
      {"too few values", good.substr(0, good.rfind("9001.5")), 22,
       " in ASCII-Format in row 9, col 1", ""},
      // The rows would shift against each other: more words than cells are
      // refused, whatever the words are.
      {"a value after the last cell", good + " 7\n", 22,
       ": it holds more values than the 4 x 9 cells of its header (a row longer than ncols, or "
       "values after the last row)",
       ""},
      {"a word after the last cell", good + " junk\n", 22,
       ": it holds more values than the 4 x 9 cells of its header (a row longer than ncols, or "
       "values after the last row)",
       ""},
      {"nothing after the header", "ncols x\n", 22, " in ASCII-Format in row 1, col 1", ""},
  };
  for (bool process_0_parses : {true, false}) {
    for (const row& c : cases) {
      const shared_file file(c.text);
      alloc_object alloc;
      grid_matrix grid = alloc.matrix(1, rows, 1, cols, rows);
      const file_failure failure =
          read_text_body_parallel(communicator(), file.path(), 8, grid, 1,
                                  my_rank() == 0 ? rows : 0, rows, cols, nullptr, process_0_parses);
      EXPECT_EQ(failure.code, c.code) << c.what << ", process 0 parses " << process_0_parses;
      if (c.code != 0) {
        EXPECT_EQ(failure.text, "error reading ascii grid " + file.path() + c.message) << c.what;
        EXPECT_EQ(failure.detail, c.word) << c.what;
      }
    }
  }
}

// "nan" and "inf" stand in the grid as in a binary one when the caller
// settles such cells itself (the standard grids, by the zone grid), on
// every process that asks for their rows; otherwise the first of them is
// refused with its word, on every process.
TEST(GridFileTextMpi, WordsOfNoFiniteNumberStandInTheGridWhenKept) {
  const int rows = 9;
  const int cols = 4;
  std::string text = body(rows, cols, 3);
  for (const char* number : {"2003.5", "6001.5", "9004.5"}) {
    const size_t at = text.find(number);
    text.replace(at, std::string(number).size(), number[0] == '6' ? "-inf" : "nan");
  }
  const shared_file file(text);
  auto kept = [](int r, int c) { return (r == 2 && c == 3) || (r == 6 && c == 1) || r * c == 36; };
  for (bool process_0_parses : {true, false}) {
    SCOPED_TRACE(process_0_parses);
    alloc_object alloc;
    grid_matrix grid = alloc.matrix(1, rows, 1, cols, rows);
    const file_failure failure = read_text_body_parallel(
        communicator(), file.path(), 8, grid, 1, rows, rows, cols, nullptr, process_0_parses,
        true);
    EXPECT_EQ(failure.code, 0) << failure.text;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        if (kept(r, c)) {
          EXPECT_FALSE(std::isfinite(grid[r][c])) << r << "," << c;
        } else {
          EXPECT_EQ(grid[r][c], cell_value(r, c)) << r << "," << c;
        }
      }
    const file_failure refused = read_text_body_parallel(
        communicator(), file.path(), 8, grid, 1, rows, rows, cols, nullptr, process_0_parses);
    EXPECT_EQ(refused.code, 22);
    EXPECT_EQ(refused.text,
              "error reading ascii grid " + file.path() + " in ASCII-Format in row 2, col 3");
    EXPECT_EQ(refused.detail, "the value \"nan\" is no finite number");
  }
}

// A text grid is one number after the other: line breaks may stand
// anywhere between the values. However a body is wrapped, the parallel
// reader and the one reader taking the words one by one read the grid the
// unwrapped body gives, on every process; only a bad value is refused, with
// the same entry.
TEST(GridFileTextMpi, LineBreaksStandAnywhereBetweenTheValues) {
  const int rows = 5;
  const int cols = 4;
  const std::string header = text_grid_header(grid_measures{cols, rows, 0, 0, 100, -9999});
  // Row r holds the values 10 r + 1 ... 10 r + 4.
  auto values = [](int row, int from, int to) {
    std::string text;
    for (int c = from; c <= to; ++c) text += (c > from ? " " : "") + std::to_string(10 * row + c);
    return text;
  };
  auto line = [&](int row) { return values(row, 1, cols) + "\n"; };
  struct row {
    const char* what;
    std::string body;
    std::string message;  // after the path; empty when the grid is read
  };
  const std::vector<row> cases = {
      {"one row per line", line(1) + line(2) + line(3) + line(4) + line(5), ""},
      {"a line break one value after a row's end, then one before the next row's end",
       line(1) + line(2).substr(0, line(2).size() - 1) + " " + values(3, 1, 1) + "\n" +
           values(3, 2, 4) + "\n" + line(4) + line(5),
       ""},
      {"a line break one value before a row's end",
       line(1) + values(2, 1, 3) + "\n" + values(2, 4, 4) + " " + line(3) + line(4) + line(5),
       ""},
      {"two rows on one line, with windows line ends",
       "\r\n" + values(1, 1, 4) + "\r\n" + values(2, 1, 4) + "\t" + values(3, 1, 4) + "\r\n" +
           line(4) + line(5),
       ""},
      {"the whole body on one line",
       values(1, 1, 4) + " " + values(2, 1, 4) + " " + values(3, 1, 4) + " " + values(4, 1, 4) +
           " " + values(5, 1, 4) + "\n",
       ""},
      {"one value per line",
       [&] {
         std::string text;
         for (int r = 1; r <= rows; ++r)
           for (int c = 1; c <= cols; ++c) text += values(r, c, c) + "\n";
         return text;
       }(),
       ""},
      {"rows wrapped over lines, blank lines and trailing blanks",
       line(1) + values(2, 1, 1) + "\n" + values(2, 2, 4) + " \t\n\n" + values(3, 1, 2) + "\r\n" +
           values(3, 3, 4) + "\n" + line(4) + "  \n" + values(5, 1, 4),
       ""},
      {"a bad value in a wrapped body",
       line(1) + "x 12 13 14\n" + line(3) + " 1\n" + line(4) + line(5),
       " in ASCII-Format in row 2, col 1"},
      {"a bad first value of a row that shares its line",
       line(1) + values(2, 1, 4) + " x " + values(3, 2, 4) + "\n" + line(4) + line(5),
       " in ASCII-Format in row 3, col 1"},
  };
  const bool zero = my_rank() == 0;
  for (const row& c : cases) {
    const shared_file file(header + c.body);
    // One reader, word by word, as a single process reads.
    std::string serial;
    std::string serial_word;
    std::vector<double> serial_cells;
    {
      std::FILE* f = std::fopen(file.path().c_str(), "rb");
      ASSERT_NE(f, nullptr);
      text_scanner scanner(f);
      grid_header read_header;
      ASSERT_EQ(read_text_grid_header(scanner, read_header).failed_pair, 0) << c.what;
      std::vector<double> all(static_cast<size_t>(rows * cols + 1));
      serial = read_text_grid_rows(
          scanner, file.path(), rows, cols, [&](int r) { return all.data() + (r - 1) * cols; },
          false, &serial_word);
      serial_cells.assign(all.begin() + 1, all.end());
      std::fclose(f);
    }
    const std::string expected =
        c.message.empty() ? "" : "error reading ascii grid " + file.path() + c.message;
    EXPECT_EQ(serial, expected) << c.what;
    // A bad value's word follows in an entry of its own.
    const std::string word = c.message.empty() ? "" : "the value \"x\" is no number";
    EXPECT_EQ(serial_word, word) << c.what;
    for (bool process_0_parses : {true, false}) {
      alloc_object alloc;
      grid_matrix grid = alloc.matrix(1, rows, 1, cols, rows);
      const file_failure failure = read_text_body_parallel(
          communicator(), file.path(), static_cast<long long>(header.size()), grid, 1,
          zero ? rows : 0, rows, cols, nullptr, process_0_parses);
      EXPECT_EQ(failure.code, c.message.empty() ? 0 : 22) << c.what;
      EXPECT_EQ(failure.text, expected) << c.what << ", process 0 parses " << process_0_parses;
      EXPECT_EQ(failure.detail, word) << c.what;
      if (!c.message.empty()) continue;
      for (int r = 1; r <= rows; ++r)
        for (int col = 1; col <= cols; ++col) {
          EXPECT_EQ(serial_cells[static_cast<size_t>((r - 1) * cols + col - 1)], 10 * r + col)
              << c.what;
          if (zero) {
            EXPECT_EQ(grid[r][col], 10 * r + col) << c.what;
          }
        }
    }
  }
}

// Process 0 makes its whole grid while the others parse, as the grid reader
// does; a failure to make it is every process's failure, ahead of a malformed
// cell.
TEST(GridFileTextMpi, ProcessZeroMakesItsGridWhileTheOthersParse) {
  const int rows = 11;
  const int cols = 6;
  const bool zero = my_rank() == 0;
  for (bool process_0_parses : {true, false}) {
    const shared_file file(body(rows, cols, 4));
    alloc_object alloc;
    grid_matrix grid;
    int made = 0;
    auto make = [&]() -> file_failure {
      ++made;
      grid = alloc.matrix_for_overwrite(1, rows, 1, cols, 0);
      return {};
    };
    const file_failure failure = read_text_body_parallel(
        communicator(), file.path(), 8, grid, 1, zero ? rows : 0, rows, cols,
        zero ? std::function<file_failure()>(make) : nullptr, process_0_parses);
    EXPECT_EQ(failure.code, 0) << failure.text;
    EXPECT_EQ(made, zero ? 1 : 0);
    if (zero && !grid.empty()) {
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) EXPECT_EQ(grid[r][c], cell_value(r, c)) << r << "," << c;
    }
  }
  std::string text = body(rows, cols, 4);
  text.replace(text.find("3002.5"), 6, "bad");
  const shared_file file(text);
  grid_matrix grid;
  auto fail = [] { return file_failure{1, "no memory"}; };
  const file_failure failure = read_text_body_parallel(
      communicator(), file.path(), 8, grid, 1, zero ? rows : 0, rows, cols,
      zero ? std::function<file_failure()>(fail) : nullptr, false);
  EXPECT_EQ(failure.code, 1);
  EXPECT_EQ(failure.text, "no memory");
}

TEST(GridFileTextMpi, AMissingFileStopsEveryProcess) {
  alloc_object alloc;
  grid_matrix grid = alloc.matrix(1, 2, 1, 2, 2);
  const file_failure failure =
      read_text_body_parallel(communicator(), "/nonexistent/velmo/grid.asc", 8, grid, 1, 2, 2,
                              2);
  EXPECT_EQ(failure.code, 22);
  EXPECT_EQ(failure.text.rfind("error reading ascii grid /nonexistent/velmo/grid.asc", 0), 0u)
      << failure.text;
}

}  // namespace

}  // namespace mpi_gridfile_text

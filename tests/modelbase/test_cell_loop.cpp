// The one loop of the modules over the cells a process computes: which
// cells it hands the kernel and which the rest of the spans, and which
// failure it reports, the same for every way of sharing the rows and on 1
// and 4 threads. A grid of 7 rows and 6 columns, its spans, zone cells
// that "MPIRegions" gives to this process (0) and to another (1), and cells
// that follow a hydrologic response unit (nodata in the masters' grid):
//
//   row  spans  zones      regions    masters
//   1    none   . . . . . .
//   2    2..5   . z z . z .  . 0 1 . 0 .  . m f . m .
//   3    1..6   z z z z z z  0 0 0 0 0 0  m m m f m m
//   4    3..3   . . z . . .  . . 1 . . .  . . m . . .
//   5    1..4   z z z z . .  0 0 0 0 . .  m m m m . .
//   6    2..6   . z z z z z  . 1 0 0 0 0  . m m m m m
//   7    4..5   . . . z z .  . . . 0 0 .  . . . m m .
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modelbase/memhandling.h"
#include "modelbase/cell_loop.h"
#include "support/test_support.h"
#include "support/text_match.h"

namespace test_cell_loop {

namespace {

constexpr int ROWS = 7, COLS = 6;
using cell = std::pair<int, int>;
using cells = std::set<cell>;

const char* const ZONES[ROWS] = {"......", ".zz.z.", "zzzzzz", "..z...",
                                 "zzzz..", ".zzzzz", "...zz."};
const char* const REGIONS[ROWS] = {"......", ".01.0.", "000000", "..1...",
                                   "0000..", ".10000", "...00."};
const char* const MASTERS[ROWS] = {"......", ".mf.m.", "mmmfmm", "..m...",
                                   "mmmm..", ".mmmmm", "...mm."};
const row_strip SPANS[ROWS + 1] = {{0, -1}, {0, -1}, {2, 5}, {1, 6},
                                   {3, 3},  {1, 4},  {2, 6}, {4, 5}};

struct division {
  memory_handling memory;
  grid_matrix zones = memory.matrix(1, ROWS, 0, COLS, ROWS);
  grid_matrix regions = memory.matrix(1, ROWS, 0, COLS, ROWS);
  grid_matrix masters = memory.matrix(1, ROWS, 0, COLS, ROWS);
  std::vector<row_strip> spans{std::begin(SPANS), std::end(SPANS)};

  division() {
    for (int r = 1; r <= ROWS; ++r)
      for (int c = 1; c <= COLS; ++c) {
        const char z = ZONES[r - 1][c - 1], p = REGIONS[r - 1][c - 1];
        zones[r][c] = z == 'z' ? 3 : NODATA;
        regions[r][c] = p == '.' ? NODATA : p - '0';
        masters[r][c] = MASTERS[r - 1][c - 1] == 'f' ? NODATA : 1;
      }
  }
};

// Counted by hand from the pictures above.
const cells COMPUTED = {{2, 2}, {2, 5}, {3, 1}, {3, 2}, {3, 3}, {3, 5}, {3, 6}, {5, 1}, {5, 2},
                        {5, 3}, {5, 4}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {7, 4}, {7, 5}};
const cells OTHERS = {{2, 3}, {2, 4}, {3, 4}, {4, 3}, {6, 2}};

struct outcome {
  cells computed, others;
  int code = 0;
  std::string console;
};

// run(loop, out, diag) runs the loop, its rows shared as `shares` says, on
// `threads` threads.
template <class Run>
outcome run_loop(row_shares shares, int threads, Run run) {
  division d;
  captured_diag cap;
  const std::string module = "test_module";
  outcome out;
  omp_set_num_threads(threads);
  try {
    cell_loop loop(1, ROWS, COLS, &d.spans, cell_ownership{&d.zones, &d.regions, 0, NODATA},
                   shares, MPI_COMM_WORLD, *cap.diag, module);
    loop.followers_of(&d.masters).threaded(threads > 1).checking("test kernel");
    run(loop, out, *cap.diag);
  } catch (int code) {
    out.code = code;
  }
  omp_set_num_threads(1);
  out.console = cap.console();
  return out;
}

std::string cell_entry(int r, int c) {
  return "in modul test_module: the error above arose in the cell at row " + std::to_string(r) +
         ", column " + std::to_string(c);
}

const row_shares SHARES[] = {row_shares::equal, row_shares::one_at_a_time, row_shares::runtime};

TEST(OwnCells, TheLoopComputesTheOwnMastersAndHandsTheRestOfTheSpansOn) {
  for (const row_shares shares : SHARES) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE("shares " + std::to_string(static_cast<int>(shares)) + ", threads " +
                   std::to_string(threads));
      const outcome out = run_loop(shares, threads, [](cell_loop& loop, outcome& o, DiagStream&) {
        loop.run(
            [&](int r, int c) {
#pragma omp critical
              o.computed.insert({r, c});
            },
            [&](int r, int c) {
#pragma omp critical
              o.others.insert({r, c});
            });
      });
      EXPECT_EQ(out.code, 0) << out.console;
      EXPECT_EQ(out.computed, COMPUTED);
      EXPECT_EQ(out.others, OTHERS);
    }
  }
}

// Failing cells: the loop reports the failure of the cell first in row
// order with its entry and the cell's name, once, whatever the threads and
// the shares; a cell that throws ends its row. Cells that throw nothing
// note a value that is no finite number and go on.
TEST(OwnCells, TheFirstFailingCellInRowOrderIsReportedWithItsPlace) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    cells failing;  // throw 100 + row (attempted), or give NaN (noted)
    bool noted;
    int code;
    cell first;
  } rows[] = {
      {"one cell", {{5, 3}}, false, 105, {5, 3}},
      {"later rows fail too", {{7, 5}, {6, 3}, {3, 6}, {3, 2}}, false, 103, {3, 2}},
      {"a follower and another process's cell are never computed",
       {{2, 3}, {4, 3}, {7, 4}},
       false,
       107,
       {7, 4}},
      {"noted values, first in the last row", {{7, 5}}, true, NON_FINITE_CODE, {7, 5}},
      {"noted values, first of three", {{6, 6}, {3, 5}, {5, 1}}, true, NON_FINITE_CODE, {3, 5}},
  };
  for (const row& r : rows) {
    for (const row_shares shares : SHARES) {
      for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::string(r.name) + ", shares " + std::to_string(static_cast<int>(shares)) +
                     ", threads " + std::to_string(threads));
        const outcome out =
            run_loop(shares, threads, [&](cell_loop& loop, outcome& o, DiagStream& diag) {
              auto computed = [&](int row, int col) {
#pragma omp critical
                o.computed.insert({row, col});
              };
              if (r.noted) {
                loop.run_noting([&](int row, int col, const cell_note& finite) {
                  computed(row, col);
                  finite({{"x", r.failing.count({row, col}) != 0 ? NaN : 1.0}});
                });
              } else {
                loop.run([&](int row, int col) {
                  computed(row, col);
                  if (r.failing.count({row, col}) != 0)
                    fail_fatal(diag, 100 + row, "cell [", row, "][", col, "] failed");
                });
              }
            });
        EXPECT_EQ(out.code, r.code) << out.console;
        EXPECT_NE(out.console.find(cell_entry(r.first.first, r.first.second)), std::string::npos)
            << out.console;
        EXPECT_EQ(count_of(out.console, "the error above arose"), 1) << out.console;
        if (r.noted) {
          EXPECT_NE(out.console.find("in modul test_module:\nthe test kernel gives x = nan"),
                    std::string::npos)
              << out.console;
          EXPECT_EQ(out.computed, COMPUTED);
        } else {
          EXPECT_EQ(count_of(out.console, "failed"), 1) << out.console;
          // The failing cell's row ends with it.
          for (const cell& c : out.computed)
            EXPECT_FALSE(c.first == r.first.first && c.second > r.first.second) << c.second;
        }
      }
    }
  }
}

}  // namespace

}  // namespace test_cell_loop

// Errors thrown inside a parallel cell loop: the loop ends, the entry and
// the code of the failing cell first in row order come out after the
// region, the same on 1 and 4 threads; entries of cells that succeed pass.
#include <gtest/gtest.h>
#include <omp.h>

#include <new>
#include <set>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/parallel_cells.h"
#include "support/test_support.h"
#include "support/text_match.h"

namespace test_parallel_cells {

namespace {

constexpr int ROWS = 40, COLS = 25;

struct loop_outcome {
  int code = 0;           // 0: nothing thrown
  bool bad_alloc = false;  // a std::bad_alloc came out
  std::string console;
};

// Every cell in failing throws its code after a FATAL entry naming it; cell
// (2, 3) writes a warning and succeeds.
loop_outcome run_loop(int threads, const std::set<std::pair<int, int>>& failing,
                      bool alloc_failure = false) {
  captured_diag cap;
  DiagStream& diag = *cap.diag;
  loop_outcome out;
  omp_set_num_threads(threads);
  cell_failures failures;
  try {
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= ROWS; ++r)
      for (int c = 1; c <= COLS; ++c) {
        const bool done = failures.attempt(cell_failures::cell_key(r, c, COLS), [&] {
          if (r == 2 && c == 3) diag_entry(diag, "WARNING: cell [2][3] is odd");
          if (failing.count({r, c}) != 0) {
            if (alloc_failure) throw std::bad_alloc();
            fail_fatal(diag, 100 + r, "cell [", r, "][", c, "] failed");
          }
        });
        if (!done) break;
      }
    failures.rethrow_first();
  } catch (int code) {
    out.code = code;
  } catch (const std::bad_alloc&) {
    out.bad_alloc = true;
  }
  omp_set_num_threads(1);
  out.console = cap.console();
  return out;
}

TEST(ParallelCells, TheFirstFailureInRowOrderIsReportedOnAnyThreadCount) {
  struct row {
    const char* name;
    std::set<std::pair<int, int>> failing;
    int code;
    const char* entry;
  } rows[] = {
      {"none", {}, 0, ""},
      {"one cell", {{17, 4}}, 117, "cell [17][4] failed"},
      // Cells in the chunks of later threads fail too, some earlier in time.
      {"one per thread chunk", {{39, 1}, {29, 25}, {12, 9}, {12, 10}, {3, 1}}, 103,
       "cell [3][1] failed"},
      {"last cell", {{40, 25}}, 140, "cell [40][25] failed"},
  };
  for (const row& r : rows) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(r.name) + ", threads " + std::to_string(threads));
      const loop_outcome out = run_loop(threads, r.failing);
      EXPECT_EQ(out.code, r.code);
      EXPECT_EQ(count_of(out.console, "failed"), r.code != 0 ? 1 : 0) << out.console;
      if (r.code != 0) {
        EXPECT_NE(out.console.find(r.entry), std::string::npos) << out.console;
      }
      // The warning of a cell before the failure is written once, whole.
      EXPECT_EQ(count_of(out.console, "cell [2][3] is odd"), 1) << out.console;
    }
  }
}

TEST(ParallelCells, OtherExceptionsComeOutAfterTheRegionAsThemselves) {
  for (int threads : {1, 4}) {
    const loop_outcome out = run_loop(threads, {{5, 5}, {30, 1}}, true);
    EXPECT_TRUE(out.bad_alloc) << threads;
    EXPECT_EQ(out.code, 0);
  }
}

}  // namespace

}  // namespace test_parallel_cells

// What the soil columns report besides their results: the log line of a
// long iteration ("modell_0.log") and the dump file of a column out of
// range, on the basin fixture's twelve zone cells in six rows, river cells
// (computed ahead of their turn on threads) and others mixed. A
// cell-after-cell run writes them in row order; any number of threads must
// write the same log, the same dump files under a cap, the same entries,
// and stop under -closeAfterDump or at a failing cell as that run does.
#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "soilwater/unsatzon_basin_fixture.h"

namespace test_unsatzon_column_notices {

namespace {

using cell = std::pair<int, int>;  // row, column

// Every water sub-step iterates 150 times: each computed cell logs.
const char* const LONG_ITERATIONS = "[unsatzon_tuning]\nmax_iterations = 150\nmax_error = 0\n\n";

struct notice_case {
  std::vector<cell> out_of_range;  // water contents above saturation at the start
  cell bad_link{0, 0};             // a river link no routing knows (a failing cell)
  bool close = false;              // -closeAfterDump, else -repairAfterDump
  int64_t max_files = 0;
  bool full_log = false;  // "modell_0.log" a link to a full device
};

struct notice_run {
  int code = 0;
  std::string log, console;
  std::set<std::string> dumps;
};

notice_run run_step(int threads, const notice_case& k) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  notice_run out;
  {
    unsatzon_basin run(LONG_ITERATIONS, "0 0", "0", true);
    // Column 2 of the odd rows takes no river water: its cells run in the
    // threads' loop, the others ahead of their turn.
    for (int r = 1; r <= unsatzon_basin::ROWS; r += 2) run.river_links[r][2] = NODATA;
    if (k.bad_link.first > 0) run.river_links[k.bad_link.first][k.bad_link.second] = 7;
    stack_matrix& theta = *run.f.store[run.entry("theta")].stack;
    for (const cell& c : k.out_of_range) theta[c.first][c.second][6] = 0.6;
    run.unsat->set_dump_options(true, k.close, !k.close, k.max_files);
    riverflow_table* table = run.unsat->get_riverflow_table();
    EXPECT_NE(table, nullptr);
    if (table != nullptr) {
      riverflow_record& rec = (*table)[1];
      rec.flowm3s = 5;
      rec.speed = 5 / (0.5 * 4);
      rec.taken = 0;
    }
    if (k.full_log) {
      std::filesystem::remove("modell_0.log");
      std::filesystem::create_symlink("/dev/full", "modell_0.log");
    }
    std::vector<double> runoff;
    testing::internal::CaptureStderr();
    try {
      run.step(1, runoff);
    } catch (int e) {
      out.code = e;
    }
    testing::internal::GetCapturedStderr();
    if (!k.full_log) out.log = read_file("modell_0.log");
    out.console = run.f.console();
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().extension() == ".dmp") out.dumps.insert(entry.path().filename().string());
  }
  omp_set_num_threads(before);
  return out;
}

// The same run on 2 and 4 threads as on one.
void expect_as_one_thread(const notice_case& k, const notice_run& one) {
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const notice_run many = run_step(threads, k);
    EXPECT_EQ(many.code, one.code);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.dumps, one.dumps);
    EXPECT_EQ(many.console, one.console);
  }
}

bool has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

TEST(UnsatzonColumnNotices, LogAndCappedDumpsFollowRowOrderOnAnyThreadCount) {
  // Five cells out of range in five rows, river cells and others, three files allowed.
  const notice_case k{{{1, 2}, {2, 1}, {3, 2}, {4, 1}, {6, 2}}, {0, 0}, false, 3};
  const notice_run one = run_step(1, k);
  ASSERT_EQ(one.code, 0) << one.console;
  // Every cell logged, in row order.
  size_t at = 0;
  for (int r = 1; r <= unsatzon_basin::ROWS; ++r)
    for (int c = 1; c <= 2; ++c) {
      char line[40];
      std::snprintf(line, sizeof line, "h r=%3d, c=%3d : ziter=150", r, c);
      const size_t found = one.log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << one.log;
      at = found;
    }
  // The cap keeps the files of the first failures in row order.
  ASSERT_EQ(one.dumps.size(), 3U);
  for (const char* cell_name : {"_row_1_col_2_", "_row_2_col_1_", "_row_3_col_2_"}) {
    bool found = false;
    for (const std::string& name : one.dumps) found = found || has(name, cell_name);
    EXPECT_TRUE(found) << cell_name;
  }
  EXPECT_TRUE(has(one.console, "-repairAfterDump active!")) << one.console;
  expect_as_one_thread(k, one);
}

// Under -closeAfterDump the first dump in row order ends the run, unless a
// cell before it fails: neither a later dump nor a later failure shows.
TEST(UnsatzonColumnNotices, CloseAfterDumpAndFailingCellsStopInRowOrder) {
  struct stop_case {
    notice_case k;
    bool closed;       // the close message, else the failing cell's
    const char* dump;  // the one dump file's cell, null: none
  } cases[] = {
      {{{{2, 1}, {3, 1}, {5, 2}}, {0, 0}, true, 0}, true, "_row_2_col_1_"},
      {{{{2, 1}, {3, 1}}, {4, 2}, true, 0}, true, "_row_2_col_1_"},
      {{{{3, 2}, {4, 1}}, {2, 2}, true, 0}, false, nullptr},
      {{{{2, 1}, {3, 1}}, {1, 2}, true, 0}, false, nullptr},
  };
  for (const stop_case& s : cases) {
    SCOPED_TRACE("bad link in row " + std::to_string(s.k.bad_link.first) + ", first dump in row " +
                 std::to_string(s.k.out_of_range[0].first));
    const notice_run one = run_step(1, s.k);
    EXPECT_EQ(one.code, 199);
    EXPECT_EQ(has(one.console, "a dumpfile has been written and Velmo aborts now."), s.closed)
        << one.console;
    EXPECT_EQ(has(one.console, "There is a river link \"7\""), !s.closed) << one.console;
    ASSERT_EQ(one.dumps.size(), s.dump != nullptr ? 1U : 0U);
    if (s.dump != nullptr) {
      EXPECT_TRUE(has(*one.dumps.begin(), s.dump)) << *one.dumps.begin();
    }
    expect_as_one_thread(s.k, one);
  }
}

// Every cell's line meets a log that takes nothing: the step ends with the
// write error of the first cell in row order, on any number of threads.
TEST(UnsatzonColumnNotices, ALogOnAFullDeviceEndsTheStepWithAWriteError) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  notice_case k;
  k.full_log = true;
  const notice_run one = run_step(1, k);
  EXPECT_EQ(one.code, 18);
  EXPECT_TRUE(has(one.console, "write error modell_0.log: No space left on device ! (18)"))
      << one.console;
  expect_as_one_thread(k, one);
}

}  // namespace

}  // namespace test_unsatzon_column_notices

// The thread count and wait policy a process starts with when the user sets
// neither: the cores available to it, divided among the processes that
// share them, and threads that sleep while they wait.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_support.h"
#include "support/text_match.h"

namespace cli_threads {

namespace {

// The example basin run with the given environment in front of the command
// (the user's OpenMP settings removed first), on cores 0 and 1. The runtime
// shows its settings when it starts.
run_result run_on_two_cores(const cli_workdir& dir, int np, const std::string& environment) {
  std::string command = "cd " + shell_quote(dir.path()) +
                        " && env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "
                        "OMP_DISPLAY_ENV=verbose "
                        "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " +
                        environment + " taskset -c 0,1 ";
  if (np > 0)
    command += std::string(VELMO_MPIRUN) +
               " --oversubscribe --bind-to none --mca btl self,vader -np " + std::to_string(np) +
               " ";
  command += shell_quote(VELMO_BINARY) + " basin.ctl < /dev/null 2>&1";
  run_result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

// The thread count each process reports, by rank (-1: no report).
std::vector<int> reported_threads(const std::string& output, int processes) {
  std::vector<int> threads(static_cast<size_t>(processes), -1);
  for (const auto& m : all_matches(
           output, R"(\*\*\* There are (\d+) OpenMP threads total for MPI process (\d+))")) {
    const int rank = std::stoi(m[2]);
    if (rank >= 0 && rank < processes) threads[static_cast<size_t>(rank)] = std::stoi(m[1]);
  }
  return threads;
}

TEST(CliThreads, DefaultIsTheSharedCoresAndAUserCountIsKept) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two cores";
  struct row {
    int np;                   // 0: the program alone
    std::string environment;  // in front of the command
    std::vector<int> expected;
  };
  const std::vector<row> rows = {
      {0, "", {2}},                    // alone: both cores of its mask
      {2, "", {1, 1}},                 // two processes share the two cores
      {3, "", {1, 1, 1}},              // never fewer than one
      {2, "OMP_NUM_THREADS=3", {3, 3}},  // the user's count
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "np " << r.np << " " << r.environment);
    cli_workdir dir;
    copy_example_basin(dir);
    const run_result result = run_on_two_cores(dir, r.np, r.environment);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(reported_threads(result.output, std::max(r.np, 1)), r.expected) << result.output;
  }
}

TEST(CliThreads, WaitingThreadsSleepUnlessTheUserSaysOtherwise) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two cores";
  struct row {
    std::string environment;
    std::string spin_count;  // as the runtime that runs the model shows it
  };
  const std::vector<row> rows = {
      {"", "GOMP_SPINCOUNT = '0'"},                              // sleep at once
      {"OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT = '30000000000'"},  // the user's policy
      {"GOMP_SPINCOUNT=5000", "GOMP_SPINCOUNT = '5000'"},          // the user's spinning
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.environment);
    cli_workdir dir;
    copy_example_basin(dir);
    const run_result result = run_on_two_cores(dir, 0, r.environment);
    EXPECT_EQ(result.status, 0) << result.output;
    // The settings shown last are those of the runtime that ran the model.
    const size_t last = result.output.rfind("GOMP_SPINCOUNT = ");
    ASSERT_NE(last, std::string::npos) << result.output;
    EXPECT_EQ(result.output.compare(last, r.spin_count.size(), r.spin_count), 0)
        << result.output.substr(last, 60);
    EXPECT_EQ(count_of(result.output, "*** There are 2 OpenMP threads total for MPI process 0"), 1);
  }
}

}  // namespace

}  // namespace cli_threads

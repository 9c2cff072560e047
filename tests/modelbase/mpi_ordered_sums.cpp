// Running sums handed from process to process: process 0 ends with the bits
// one process gets adding the cells in row order, on any process count and
// on a communicator of part of the processes too.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "modelbase/ordered_sums.h"
#include "support/test_support.h"

namespace mpi_ordered_sums {

namespace {

// Cells 0..n-1 in row order, divided as the grid is: the highest rank holds
// the first block.
bool owns(int cell, int cells, int rank, int size) {
  const int block = (cells + size - 1) / size;
  return size - 1 - cell / block == rank;
}

TEST(OrderedSumsMpi, RunningSumsEndAsOnOneProcess) {
  struct sum_case {
    const char* what;
    double start;              // held by process 0 before the cells
    std::vector<double> cells;  // in row order
    double one_process;        // the running sum of one process
  };
  // 16 x 6.682499999999999 rounds up at every addition to 106.92000000000002
  // (the rain of the day that printed 6.683 on one process and 6.682 on
  // three); 1e16 + 1 + 1 stays 1e16 in a running sum but not summed in
  // halves; the start value comes first.
  const std::vector<sum_case> cases = {
      {"rounding tie", 0.0, std::vector<double>(16, 6.682499999999999), 106.92000000000002},
      {"absorbed ones", 1e16, std::vector<double>(8, 1.0), 1e16},
      {"start first", 0.5, {1e16, -1e16, 0.25}, 0.25},
  };
  MPI_Comm odd_even;
  MPI_Comm_split(MPI_COMM_WORLD, world_rank() % 2, world_rank(), &odd_even);
  for (MPI_Comm comm : {MPI_COMM_WORLD, odd_even}) {
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    for (const sum_case& c : cases) {
      const std::string label = std::string(c.what) + " on " + std::to_string(size);
      double check = c.start;
      for (double v : c.cells) check += v;
      ASSERT_EQ(check, c.one_process) << label;  // the oracle is a plain running sum
      zone_record record;
      record.code = 7;
      record.sum = rank == 0 ? c.start : 0.0;
      const int n = static_cast<int>(c.cells.size());
      add_records_in_row_order(comm, {&record}, [&] {
        for (int i = 0; i < n; ++i)
          if (owns(i, n, rank, size)) {
            record.sum += c.cells[static_cast<size_t>(i)];
            record.count += 1;
          }
      });
      EXPECT_EQ(record.sum, rank == 0 ? c.one_process : 0.0) << label;
      EXPECT_EQ(record.count, rank == 0 ? n : 0) << label;
      EXPECT_EQ(record.code, 7) << label;  // only the three sums travel
    }
  }
  MPI_Comm_free(&odd_even);
}

// A value a process other than 0 read from its state file joins the sums; a
// row left open by one process reaches the next lower rank whole.
TEST(OrderedSumsMpi, HeldValuesJoinAndOpenRowsGoDown) {
  const int rank = world_rank(), size = world_size();
  zone_record record;
  record.weight = rank == size - 1 && size > 1 ? 2.0 : 0.0;
  add_records_in_row_order(MPI_COMM_WORLD, {&record}, [&] { record.count += 1; });
  EXPECT_EQ(record.count, rank == 0 ? size : 0);
  EXPECT_EQ(record.weight, rank == 0 && size > 1 ? 2.0 : 0.0);

  std::vector<double> running{rank == 0 ? 100.0 : -1.0};
  std::vector<std::vector<double>> seen;
  add_in_row_order(MPI_COMM_WORLD, running, [&](std::vector<double>& sums,
                                                std::vector<double>& carried) {
    seen.push_back(carried);
    sums[0] += rank;
    if (rank > 0) {
      carried.push_back(rank);
    } else {
      carried.clear();
    }
  });
  ASSERT_EQ(seen.size(), 1u);
  std::vector<double> above;  // the ranks above this one, highest first
  for (int p = size - 1; p > rank; --p) above.push_back(p);
  EXPECT_EQ(seen[0], above);
  // Process 0's value went to the highest rank first.
  if (rank == 0) {
    EXPECT_EQ(running[0], 100.0 + size * (size - 1) / 2);
  }
}

}  // namespace

}  // namespace mpi_ordered_sums

// The default thread count over the processes of one node: processes with
// the same cores divide them, a process with cores of its own keeps them.
#include <gtest/gtest.h>
#include <mpi.h>

#include "modelbase/thread_count.h"

namespace mpi_thread_count {

namespace {

cpu_set_t cores(int first, int count) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int c = first; c < first + count; ++c) CPU_SET(c, &mask);
  return mask;
}

int sum_over(MPI_Comm comm, int value) {
  int sum = 0;
  MPI_Allreduce(&value, &sum, 1, MPI_INT, MPI_SUM, comm);
  return sum;
}

TEST(ThreadCountMpi, ProcessesWithTheSameCoresDivideThem) {
  int size = 1;
  int rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Twelve cores shared by every process: 12, 6 + 6, 4 + 4 + 4, 3 x 4.
  const int threads = default_thread_count(cores(0, 12), MPI_COMM_WORLD);
  EXPECT_EQ(threads, 12 / size);
  EXPECT_EQ(sum_over(MPI_COMM_WORLD, threads), 12);
  // Seven cores: the first 7 % size processes take one more.
  const int seven = default_thread_count(cores(0, 7), MPI_COMM_WORLD);
  EXPECT_EQ(seven, 7 / size + (rank < 7 % size ? 1 : 0));
  EXPECT_EQ(sum_over(MPI_COMM_WORLD, seven), 7);
}

TEST(ThreadCountMpi, ProcessBoundToItsOwnCoresKeepsThem) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Every process bound to two cores of its own.
  EXPECT_EQ(default_thread_count(cores(2 * rank, 2), MPI_COMM_WORLD), 2);
  // Odd processes share cores 100-105, even ones have three each.
  const bool odd = rank % 2 == 1;
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int odd_count = size / 2;
  const int threads = default_thread_count(odd ? cores(100, 6) : cores(3 * rank, 3), MPI_COMM_WORLD);
  if (odd) {
    EXPECT_EQ(threads, 6 / odd_count + ((rank - 1) / 2 < 6 % odd_count ? 1 : 0));
  } else {
    EXPECT_EQ(threads, 3);
  }
}

}  // namespace

}  // namespace mpi_thread_count

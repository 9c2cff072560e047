// Collectives of model objects on part of the processes: the world is split
// into two halves (the lower and the upper ranks), and on both halves at the
// same time a model object sums zone records and reads a text grid that all
// its processes parse together, and a zonal statistic writes its half's file. Each half must see its own processes only:
// a collective that still ran on the world would mix the halves or hang.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modelbase/grid_object_fixture.h"
#include "modelbase/settings_context.h"
#include "modelbase/zonalstat.h"
#include "support/test_support.h"

namespace mpi_communicator {

namespace {

// The half of world rank w among n processes: the lower ranks 0, the others 1.
int half_of(int w, int n) { return w < (n + 1) / 2 ? 0 : 1; }

struct half_run {
  half_run()
      : half(half_of(world_rank(), world_size())),
        handle(split(half)),
        settings(with_comm(handle)),
        cap(4, settings.comm.rank(), settings.comm.size()),
        object(*cap.diag, store, 3, 2, NODATA, 100.0, settings) {}
  ~half_run() { MPI_Comm_free(&handle); }
  half_run(const half_run&) = delete;
  half_run& operator=(const half_run&) = delete;

  static MPI_Comm split(int half) {
    MPI_Comm comm = MPI_COMM_NULL;
    MPI_Comm_split(MPI_COMM_WORLD, half, world_rank(), &comm);
    return comm;
  }
  static settings_context with_comm(MPI_Comm comm) {
    settings_context s;
    s.comm = communicator(comm);
    return s;
  }

  int half;
  MPI_Comm handle;
  settings_context settings;
  captured_diag cap;
  grid_store store;
  grid_object object;
};

// The world ranks of half h, counted independently of the communicator.
std::vector<int> members(int h) {
  std::vector<int> ranks;
  for (int w = 0; w < world_size(); ++w)
    if (half_of(w, world_size()) == h) ranks.push_back(w);
  return ranks;
}

TEST(CommunicatorMpi, ObjectsTakeRankAndSizeFromTheirHalf) {
  half_run run;
  const std::vector<int> mine = members(run.half);
  EXPECT_EQ(run.object.comm().size(), static_cast<int>(mine.size()));
  int expected_rank = -1;
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i] == world_rank()) expected_rank = static_cast<int>(i);
  EXPECT_EQ(run.object.comm().rank(), expected_rank);
}

TEST(CommunicatorMpi, ZoneRecordsAreSummedAndSharedWithinEachHalf) {
  half_run run;
  const int w = world_rank();
  // Record k of world rank w: count w + 1, sum k (w + 1), weight 2 k (w + 1).
  std::vector<zone_record> records(4);
  for (int k = 0; k <= 3; ++k) {
    records[static_cast<size_t>(k)].count = w + 1;
    records[static_cast<size_t>(k)].sum = k * (w + 1.0);
    records[static_cast<size_t>(k)].weight = 2.0 * k * (w + 1);
  }
  run.object.reduce_zone_records(records.data(), 3, 1);
  if (run.object.comm().rank() == 0) {
    double members_sum = 0;
    for (int m : members(run.half)) members_sum += m + 1;
    for (int k = 0; k <= 3; ++k) {
      SCOPED_TRACE("record " + std::to_string(k));
      EXPECT_EQ(records[static_cast<size_t>(k)].count, members_sum);
      EXPECT_EQ(records[static_cast<size_t>(k)].sum, k * members_sum);
      EXPECT_EQ(records[static_cast<size_t>(k)].weight, 2 * k * members_sum);
    }
  }
  // The first process of each half hands its half a value of its own.
  std::vector<zone_record> shared(2);
  if (run.object.comm().rank() == 0) {
    shared[1].count = 100.0 + run.half;
    shared[1].sum = 7.0;
  }
  run.object.broadcast_zone_records(shared.data(), 1);
  EXPECT_EQ(shared[1].count, 100.0 + run.half);
  EXPECT_EQ(shared[1].sum, 7.0);
}

TEST(CommunicatorMpi, EachHalfParsesItsOwnTextGridTogether) {
  shared_workdir dir;
  half_run run;
  auto value = [](int half, int r, int c) { return 100.0 * half + 10.0 * r + c + 0.5; };
  auto path = [&](int half) { return dir.path() + "/half" + std::to_string(half) + ".asc"; };
  if (world_rank() == 0)
    for (int h = 0; h <= 1; ++h) {
      grid_matrix g = run.object.matrix(1, 2, 1, 3, 0);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) g[r][c] = value(h, r, c);
      run.object.write_grid(path(h), g, true, false);
    }
  MPI_Barrier(MPI_COMM_WORLD);
  grid_matrix grid;
  run.object.read_grid_to_process_0(path(run.half), grid, false, 0, false);
  if (run.object.comm().rank() != 0) {
    EXPECT_TRUE(grid.empty());
    return;
  }
  ASSERT_FALSE(grid.empty());
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(grid[r][c], value(run.half, r, c)) << r << "," << c;
}

TEST(CommunicatorMpi, EachHalfWritesItsOwnZonalStatistic) {
  scratch_dir dir;
  half_run run;
  std::string name = shared_path(dir) + "/half" + std::to_string(run.half) + ".txt";
  std::vector<zone_record> zones(2);
  zones[1].code = 7;
  zones[1].share = 1.0;
  std::vector<int> listed = {0};
  int status = -1;
  zonalstatistic stat(status, run.cap.diag.get(), nullptr, 0, nullptr, 0, 0, zones.data(), 1,
                      2001, 3, name, nullptr, 0, &listed, run.object.comm());
  ASSERT_EQ(status, 0);
  stat.write_header("q", "half", nullptr, 0);
  // Each process adds its world rank + 1: the mean is that of its half only.
  stat.clear_step_sums();
  stat.add_value(0, 0, 1, world_rank() + 1.0, 1);
  stat.complete_step(2003, 12, 31, 22, 1);
  const std::vector<int> mine = members(run.half);
  if (run.object.comm().rank() == 0) {
    EXPECT_EQ(zones[1].count, static_cast<double>(mine.size()));
  }
  stat.release();
  MPI_Barrier(MPI_COMM_WORLD);
  // The folder is world process 0's and goes with its test: every half reads
  // its file before any process leaves.
  const std::string text = run.object.comm().rank() == 0 ? read_file(name) : std::string();
  MPI_Barrier(MPI_COMM_WORLD);
  if (run.object.comm().rank() != 0) return;
  double sum = 0;
  for (int m : mine) sum += m + 1;
  char mean[32];
  std::snprintf(mean, sizeof mean, "%.3f", sum / static_cast<double>(mine.size()));
  const std::string row = "2003\t12\t31\t22\t" + std::string(mean);
  EXPECT_NE(text.find(row), std::string::npos) << text;
}

}  // namespace

}  // namespace mpi_communicator

// Zonal statistics summed over all processes: the file written by process 0
// is the same for any number of processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <memory>
#include <string>
#include <vector>

#include "modelbase/zonalstat.h"
#include "support/test_support.h"

namespace mpi_zonalstat {

namespace {

// Twelve cells in three zones (codes 2, 4, 9): cell i belongs to zone
// i % 3 + 1 and has the value i / 2 + s in step s; process p adds the cells
// with i % n == p. Per step: zone 1 sums 9 + 4 s, zone 2 11 + 4 s, zone 3
// 13 + 4 s, four cells each; every value is a multiple of 1/2, so the sums
// are exact in any order.
void run_steps(zonalstatistic& stat, int steps) {
  const int rank = world_rank();
  const int size = world_size();
  for (int s = 1; s <= steps; ++s) {
    stat.clear_step_sums();
    for (int i = 0; i < 12; ++i)
      if (i % size == rank) stat.add_value(0, 0, i % 3 + 1, i / 2.0 + s, 1);
    stat.complete_step(2003, 12, 31, 21 + s, 1);
  }
}

std::vector<zone_record> three_zones() {
  std::vector<zone_record> z(4);
  const double codes[] = {0, 2, 4, 9};
  const double shares[] = {0, 0.25, 0.25, 0.5};
  for (int k = 1; k <= 3; ++k) {
    z[static_cast<size_t>(k)].code = codes[k];
    z[static_cast<size_t>(k)].share = shares[k];
  }
  return z;
}

// One statistic of every step (code 2001, three decimals) over
// three_zones(), all zones listed, writing `file` in a scratch folder of
// process 0 (collective).
struct single_statistic {
  single_statistic(const std::string& file, const char* header)
      : path(shared_path(dir) + "/" + file) {
    stat = std::make_unique<zonalstatistic>(status, cd.diag.get(), nullptr, 0, nullptr, 0, 0,
                                            zones.data(), 3, 2001, 3, path, nullptr, 0, &listed,
                                            communicator());
    if (status == 0) stat->write_header(header, "all", nullptr, 0);
  }
  // Releases the statistic; its file on process 0, empty elsewhere
  // (collective: every process waits until process 0 has read it).
  std::string written() {
    stat->release();
    MPI_Barrier(MPI_COMM_WORLD);
    std::string text = world_rank() == 0 ? read_file(path) : std::string();
    MPI_Barrier(MPI_COMM_WORLD);
    return text;
  }

  scratch_dir dir;
  captured_diag cd{4, world_rank(), world_size()};
  std::string path;
  std::vector<zone_record> zones = three_zones();
  std::vector<int> listed = {0};
  int status = -1;
  std::unique_ptr<zonalstatistic> stat;
};

TEST(ZonalStatisticMpi, FileIsTheSameForAnyProcessCount) {
  scratch_dir dir;
  captured_diag cd(4, world_rank(), world_size());
  const std::string path = shared_path(dir);

  struct row {
    int code;
    int precision;
    std::vector<int> listed;
    double zone1_count;  // on process 0 after the last step
    std::string expected;
  } rows[] = {
      // Means over two steps: zone 1 (13 + 17) / 8, zone 2 (15 + 19) / 8,
      // zone 3 (17 + 21) / 8, all 102 / 24.
      // Zone 1 then holds the count of the period: 2 steps of 4 cells.
      {2002, 3, {0}, 8,
       "YY\tMM\tDD\tHH\t\"2\"\t\"4\"\t\"9\"\ttot_average\nq_submodel:all\n"
       "--\t--\t--\t--\t0.2500000\t0.2500000\t0.5000000\t1.0000\n"
       "2003\t12\t31\t23\t3.750\t4.250\t4.750\t4.250\n"},
      // Listed zones 4 and 9, one row per step: 15/4, 17/4, 45/12, then
      // 19/4, 21/4, 57/12.
      {6001, 99, {2, 4, 9}, 4,
       "YY\tMM\tDD\tHH\t\"4\"\t\"9\"\ttot_average\nq_submodel:all\n"
       "--\t--\t--\t--\t0.2500000\t0.5000000\t1.0000\n"
       "2003\t12\t31\t22\t3.75\t4.25\t3.75\n"
       "2003\t12\t31\t23\t4.75\t5.25\t4.75\n"},
  };
  int n = 0;
  for (row& r : rows) {
    std::vector<zone_record> zones = three_zones();
    std::string name = path + "/stat" + std::to_string(n++) + ".txt";
    int status = -1;
    zonalstatistic stat(status, cd.diag.get(), nullptr, 0, nullptr, 0, 0, zones.data(), 3, r.code,
                        r.precision, name, nullptr, r.listed[0], &r.listed, communicator());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(stat.write_header("q", "all", nullptr, 0), world_rank() == 0 ? 0 : -1);
    run_steps(stat, 2);
    if (world_rank() == 0) {
      EXPECT_EQ(zones[1].count, r.zone1_count);  // the cells of all processes
    } else {
      EXPECT_EQ(stat.rows_in_use(), 0);
      EXPECT_EQ(zones[1].count, 0);  // left with zeros for the next step
      EXPECT_EQ(zones[1].code, 2);   // codes and shares stay
      EXPECT_EQ(zones[3].share, 0.5);
    }
    stat.release();
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) { EXPECT_EQ(read_file(name), r.expected) << r.code; }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Sixteen cells of 6.682499999999999 in zone 1, added one after the other in
// row order as one process adds them: the running sum ends at
// 106.92000000000002 (each step rounds up), the mean 6.682500000000001
// prints as 6.683; the exact sum 106.91999999999999 and partial sums of two
// halves give 6.682499999999998 and 6.682. Process p holds a block of the
// cells, the highest rank the first (the northern rows), as the division
// gives them; the printed value must be that of one process on any count.
TEST(ZonalStatisticMpi, AValueOnARoundingTiePrintsAsOnOneProcess) {
  single_statistic s("tie.txt", "rain");
  ASSERT_EQ(s.status, 0);
  const int cells = 16;
  const int block = (cells + world_size() - 1) / world_size();
  s.stat->clear_step_sums();
  for (int i = 0; i < cells; ++i)
    if (world_size() - 1 - i / block == world_rank())
      s.stat->add_value(0, 0, 1, 6.682499999999999, 1);
  s.stat->complete_step(2012, 1, 17, 24, 1);
  const std::string text = s.written();
  if (world_rank() == 0) {
    EXPECT_NE(text.find("2012\t 1\t17\t24\t6.683\t0.000\t0.000\t6.683\n"), std::string::npos)
        << text;
  }
}

// A module that sets a zone's record outright on process 0 (a runoff formed
// there from summed heads) and then sums the step over all processes: the
// value stays, beside the cells every process added.
TEST(ZonalStatisticMpi, ARecordProcessZeroSetItselfKeepsItsValue) {
  single_statistic s("set.txt", "qd");
  ASSERT_EQ(s.status, 0);
  s.stat->clear_step_sums();
  // Zone 1: cell values 1, 2, 3, 4, one per process in turn (mean 2.5).
  for (int i = 0; i < 4; ++i)
    if (i % world_size() == world_rank()) s.stat->add_value(0, 0, 1, i + 1.0, 1);
  if (world_rank() == 0) s.zones[2] = {1, 0.75, 4, 0.25, 1};
  s.stat->complete_step(2003, 1, 2, 24, 1);
  const std::string text = s.written();
  if (world_rank() == 0) {
    EXPECT_NE(text.find("2003\t 1\t 2\t24\t2.500\t0.750\t0.000\t"), std::string::npos)
        << text;
  }
}

// Several statistics summed over the processes at once: process 0's records
// get the bits of one process adding cell after cell in row order (values on
// rounding ties, so any other order shows), every other process is left
// with zeros, and a later step without the summing at once still sums.
// Statistics that share their records are left to their complete_step.
TEST(ZonalStatisticMpi, StatisticsSummedAtOnceGetTheBitsOfOneProcess) {
  scratch_dir dir;
  captured_diag cd(4, world_rank(), world_size());
  const std::string path = shared_path(dir);
  const int rank = world_rank(), size = world_size();
  constexpr int CELLS = 23;
  auto value = [](int stat, int i) { return 6.682499999999999 * (stat + 1) + (i % 5) * 0.1; };
  // Cell i lies in zone i % 3 + 1; the highest rank holds the first cells.
  const int block = (CELLS + size - 1) / size;
  auto mine = [&](int i) { return size - 1 - i / block == rank; };

  std::vector<std::vector<zone_record>> zones(3, three_zones());
  std::vector<zone_record> shared = three_zones();
  std::vector<int> listed = {0};
  std::vector<std::unique_ptr<zonalstatistic>> stats;
  auto make = [&](zone_record* z, int code) {
    int status = -1;
    std::string name = path + "/s" + std::to_string(stats.size()) + ".txt";
    stats.push_back(std::make_unique<zonalstatistic>(status, cd.diag.get(), nullptr, 0, nullptr, 0,
                                                     0, z, 3, code, 6, name, nullptr, 0, &listed,
                                                     communicator()));
    stats.back()->write_header("q", "all", nullptr, 0);
  };
  for (auto& z : zones) make(z.data(), 2001);
  std::vector<zone_record> off_zones = three_zones();
  make(off_zones.data(), 0);
  make(shared.data(), 2001);  // two on the same records
  make(shared.data(), 2001);
  for (int step = 1; step <= 2; ++step) {
    for (auto& s : stats) s->clear_step_sums();
    for (int i = 0; i < CELLS; ++i)
      if (mine(i))
        for (size_t k = 0; k < stats.size(); ++k)
          stats[k]->add_value(0, 0, i % 3 + 1, value(static_cast<int>(k), i), 1);
    if (step == 1) {
      std::vector<zonalstatistic*> list;
      for (auto& s : stats) list.push_back(s.get());
      list.insert(list.begin() + 1, nullptr);
      zonalstatistic::sum_steps_over_processes(list, 1);
    }
    for (size_t k = 0; k < 3; ++k) {
      stats[k]->complete_step(2003, 1, 1, step, 1);
      SCOPED_TRACE("step " + std::to_string(step) + ", statistic " + std::to_string(k));
      for (int zone = 1; zone <= 3; ++zone) {
        zone_record expected;
        if (rank == 0)
          for (int i = 0; i < CELLS; ++i)
            if (i % 3 + 1 == zone) {
              expected.count += 1;
              expected.sum += value(static_cast<int>(k), i);
              expected.weight += 1;
            }
        const zone_record& got = zones[k][static_cast<size_t>(zone)];
        EXPECT_EQ(got.count, expected.count);
        EXPECT_EQ(got.sum, expected.sum);
        EXPECT_EQ(got.weight, expected.weight);
      }
    }
    for (size_t k = 3; k < stats.size(); ++k) stats[k]->complete_step(2003, 1, 1, step, 1);
  }
  for (auto& s : stats) s->release();
  MPI_Barrier(MPI_COMM_WORLD);
}

// Zones laid out in runs of cells along the rows, so that with several
// processes some zones lie on one process only and others reach over to the
// process to the north: every process adds its own cells while the sums of
// the northern processes are on their way, and a zone that arrives with sums
// must still get the bits of one process adding cell after cell. Values on
// rounding ties show any other order; in one case process 0 holds a value of
// its own in a zone without cells, which joins as in a reduction.
TEST(ZonalStatisticMpi, ZonesOnOneProcessOrSeveralGetTheBitsOfOneProcess) {
  const int rank = world_rank(), size = world_size();
  struct layout {
    const char* name;
    std::vector<int> zone_of_cell;  // in row order, the first on the highest rank
    double held_on_zero;            // set by process 0 into zone 2 (then without cells)
  };
  const layout layouts[] = {
      {"runs", {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 0},
      {"runs, a held value", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       0.375},
      {"one zone northmost only", {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       0},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.name);
    single_statistic s("runs.txt", "q");
    ASSERT_EQ(s.status, 0);
    const int cells = static_cast<int>(l.zone_of_cell.size());
    const int block = (cells + size - 1) / size;
    auto value = [](int i) { return 6.682499999999999 + (i % 4) * 0.1; };
    s.stat->clear_step_sums();
    if (rank == 0) s.zones[2].sum = l.held_on_zero;
    for (int i = 0; i < cells; ++i)
      if (size - 1 - i / block == rank)
        s.stat->add_value(0, 0, l.zone_of_cell[static_cast<size_t>(i)], value(i), 1);
    std::vector<zonalstatistic*> list = {s.stat.get()};
    zonalstatistic::sum_steps_over_processes(list, 1);
    if (rank == 0) {
      for (int zone = 1; zone <= 3; ++zone) {
        // One process: the cells in row order.
        double sum = zone == 2 ? l.held_on_zero : 0, count = 0;
        for (int i = 0; i < cells; ++i)
          if (l.zone_of_cell[static_cast<size_t>(i)] == zone) {
            sum += value(i);
            count += 1;
          }
        EXPECT_EQ(s.zones[static_cast<size_t>(zone)].sum, sum) << "zone " << zone;
        EXPECT_EQ(s.zones[static_cast<size_t>(zone)].count, count) << "zone " << zone;
      }
    }
    s.stat->complete_step(2003, 1, 1, 1, 1);
    s.written();
  }
}

}  // namespace

}  // namespace mpi_zonalstat

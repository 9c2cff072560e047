// Statistics of a cell loop recorded per row on the threads: the zone records
// must get the bits that cell after cell on one thread gives them, for any
// thread count. The values mix magnitudes so that any other order of the
// additions (per-row partial sums, rows out of order) changes the last bits.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modelbase/memhandling.h"
#include "modelbase/statistic_rows.h"
#include "modelbase/zonalstat.h"
#include "support/test_support.h"

namespace test_statistic_rows {

namespace {

// Rows enough for several blocks of additions (add_statistics_by_rows merges
// one block while the threads record the next).
constexpr int ROWS = 2001, COLS = 23, ZONES = 3;

double cell_value(int r, int c) {
  // Large and small values in turn: the sums keep only what the order allows.
  const double small = 0.1 * r + 0.01 * c;
  return (r * COLS + c) % 3 == 0 ? 1e15 + small : small;
}

int cell_zone(int r, int c) { return 1 + (r + 2 * c) % ZONES; }

struct statistic_fixture {
  captured_diag cd;
  memory_handling mh;
  grid_matrix weights = mh.matrix(1, ROWS, 1, COLS, COLS);
  std::vector<zone_record> zones_a, zones_b, own;
  std::unique_ptr<zonalstatistic> a, b, twin;  // b and twin share their records
  std::vector<row_strip> strips;

  statistic_fixture() {
    for (auto* z : {&zones_a, &zones_b, &own}) {
      z->assign(ZONES + 1, zone_record{});
      for (int k = 1; k <= ZONES; ++k) (*z)[static_cast<size_t>(k)].code = k;
    }
    for (int r = 1; r <= ROWS; ++r)
      for (int c = 1; c <= COLS; ++c)
        weights[r][c] = (r + c) % 5 == 0 ? WEIGHT_GRID_MISSING : 0.25 + 0.125 * ((r * c) % 7);
    int status = -1;
    std::string name_a = cd.dir.file("a.stat"), name_b = cd.dir.file("b.stat");
    a = std::make_unique<zonalstatistic>(status, cd.diag.get(), nullptr, 0, &weights, ROWS, COLS,
                                         zones_a.data(), ZONES, 2001, 6, name_a, nullptr, 0,
                                         nullptr, communicator());
    b = std::make_unique<zonalstatistic>(status, cd.diag.get(), nullptr, 0, nullptr, ROWS, COLS,
                                         zones_b.data(), ZONES, 4001, 6, name_b, nullptr, 0,
                                         nullptr, communicator());
    std::string name_c = cd.dir.file("c.stat");
    twin = std::make_unique<zonalstatistic>(status, cd.diag.get(), nullptr, 0, nullptr, ROWS, COLS,
                                         zones_b.data(), ZONES, 4001, 6, name_c, nullptr, 0,
                                         nullptr, communicator());
    // Rows of different widths, one without cells.
    strips.assign(ROWS + 1, row_strip{0, -1});
    for (int r = 1; r <= ROWS; ++r)
      if (r != 7) strips[static_cast<size_t>(r)] = row_strip{1 + r % 4, COLS - r % 3};
  }
};

// What one cell adds, through the given adders.
template <class AddStat, class AddOwn>
void add_cell(int r, int c, AddStat add_stat, AddOwn add_own) {
  const int z = cell_zone(r, c);
  const double v = cell_value(r, c);
  const double f = 0.125 * (c % 4);  // a cell split in two parts, as for glaciers
  add_stat(0, r, c, z, v, 1 - f);
  add_stat(1, r, c, z, -v, 1.0);
  add_stat(2, r, c, z, 0.5 * v + 1e-3, 1.0);
  if (f > 0) add_stat(0, r, c, z, 0.0, f);
  add_own(z, zone_sums{1.0, v * 3, 1.0});
}

bool same_bits(const std::vector<zone_record>& x, const std::vector<zone_record>& y) {
  for (size_t k = 0; k < x.size(); ++k)
    if (std::memcmp(&x[k].count, &y[k].count, sizeof(double)) != 0 ||
        std::memcmp(&x[k].sum, &y[k].sum, sizeof(double)) != 0 ||
        std::memcmp(&x[k].weight, &y[k].weight, sizeof(double)) != 0)
      return false;
  return true;
}

TEST(StatisticRows, ZonesGetTheBitsOfOneThreadCellAfterCell) {
  const int before = omp_get_max_threads();
  // Cell after cell on this thread, as the modules add without recording.
  statistic_fixture serial;
  zonalstatistic* serial_stats[] = {serial.a.get(), serial.b.get(), serial.twin.get()};
  for (int r = 1; r <= ROWS; ++r)
    for (int c = serial.strips[static_cast<size_t>(r)].first;
         c <= serial.strips[static_cast<size_t>(r)].last; ++c)
      add_cell(
          r, c,
          [&](int s, int rr, int cc, int z, double v, double w) {
            serial_stats[s]->add_value(rr, cc, z, v, w);
          },
          [&](int z, const zone_sums& sums) {
            zone_record& rec = serial.own[static_cast<size_t>(z)];
            rec.count += sums.count;
            rec.sum += sums.sum;
            rec.weight += sums.weight;
          });

  // The same additions as per-row partial sums: other bits, so the fixture
  // tells the orders apart.
  statistic_fixture partial;
  for (int r = 1; r <= ROWS; ++r) {
    std::vector<zone_sums> row_sums(ZONES + 1);
    for (int c = partial.strips[static_cast<size_t>(r)].first;
         c <= partial.strips[static_cast<size_t>(r)].last; ++c)
      add_cell(
          r, c,
          [&](int s, int rr, int cc, int z, double v, double w) {
            if (s == 0) partial.a->add_value_to(row_sums[static_cast<size_t>(z)], rr, cc, v, w);
          },
          [](int, const zone_sums&) {});
    for (int z = 1; z <= ZONES; ++z) partial.a->add_sums(z, row_sums[static_cast<size_t>(z)]);
  }
  ASSERT_FALSE(same_bits(partial.zones_a, serial.zones_a));

  struct run_case {
    int threads;
    bool threaded;
  };
  for (const run_case& k : {run_case{1, true}, run_case{4, true}, run_case{3, true},
                            run_case{4, false}}) {
    SCOPED_TRACE("threads " + std::to_string(k.threads) + (k.threaded ? "" : ", serial band"));
    omp_set_num_threads(k.threads);
    statistic_fixture rec;
    zonalstatistic* stats[] = {rec.a.get(), rec.b.get(), rec.twin.get()};
    add_statistics_by_rows(rec.strips, 1, ROWS, k.threaded, [&](int r, statistic_row& row) {
      for (int c = rec.strips[static_cast<size_t>(r)].first;
           c <= rec.strips[static_cast<size_t>(r)].last; ++c)
        add_cell(
            r, c,
            [&](int s, int rr, int cc, int z, double v, double w) {
              row.add_value(stats[s], rr, cc, z, v, w);
            },
            [&](int z, const zone_sums& sums) {
              row.add_to_record(rec.own[static_cast<size_t>(z)], sums);
            });
    });
    EXPECT_TRUE(same_bits(rec.zones_a, serial.zones_a));
    EXPECT_TRUE(same_bits(rec.zones_b, serial.zones_b));
    EXPECT_TRUE(same_bits(rec.own, serial.own));
  }
  omp_set_num_threads(before);
}

TEST(StatisticRows, MissingAndSwitchedOffStatisticsRecordNothing) {
  captured_diag cd;
  std::vector<zone_record> zones(2);
  int status = -1;
  std::string name = cd.dir.file("off.stat");
  zonalstatistic off(status, cd.diag.get(), nullptr, 0, nullptr, 1, 1, zones.data(), 1, 1000, 2,
                     name, nullptr, 0, nullptr, communicator());
  ASSERT_TRUE(off.off());
  statistic_row row;
  row.add_value(nullptr, 1, 1, 1, 5.0, 1.0);
  row.add_value(&off, 1, 1, 1, 5.0, 1.0);
  row.replay();
  EXPECT_EQ(zones[1].count, 0.0);
  EXPECT_EQ(zones[1].sum, 0.0);
  EXPECT_EQ(zones[1].weight, 0.0);
}

}  // namespace

}  // namespace test_statistic_rows

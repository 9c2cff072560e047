// The look-ups search a layer's water contents without branches, or start
// from the entry found before. They must find the same table entry, and so
// the same bits, as the plain walk over the entries: checked here against such a walk, written out in the test,
// for soils from sand to clay and for water contents on, next to and
// between the table entries, outside the table and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tables/soil_lookup.h"
#include "tables/soiltable.h"
#include "tests/tables/table_test_support.h"

namespace test_soil_layer_search {

namespace {

constexpr int N = SOIL_TABLE_STEPS;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The largest j in 1..29 with table[j] > x, walking down the table (the
// caller has made sure table[1] > x >= table[30]).
size_t walked_index(const std::vector<double>& table, double x) {
  size_t j = 1;
  while (j + 1 < static_cast<size_t>(N) && table[j + 1] > x) ++j;
  return j;
}

double walked_suction(const soil_entry& e, size_t l, double x) {
  const std::vector<double>& t = e.theta_at_suction_table[l];
  const std::vector<double>& h = e.suction_list[l];
  if (std::isnan(x)) return NaN;
  if (x <= t[N]) return h[N];
  if (x >= t[1]) return 0;
  const size_t j = walked_index(t, x);
  const double f = (x - t[j + 1]) / (t[j] - t[j + 1]);
  return (1 - f) * h[j + 1] + f * h[j];
}

double walked_conductivity(const soil_entry& e, size_t l, double x, double limit) {
  const std::vector<double>& t = e.theta_table[l];
  const std::vector<double>& k = e.k_rel_table[l];
  if (std::isnan(x) || std::isnan(limit)) return NaN;
  const double y = std::min(x, limit);
  if (t[N] > y) return k[N];
  if (y >= t[1]) return 1;
  const size_t j = walked_index(t, y);
  const double f = (y - t[j + 1]) / (t[j] - t[j + 1]);
  return (1 - f) * k[j + 1] + f * k[j];
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Water contents to look up in a layer: every entry, its two neighbouring
// doubles, the midpoints, the ends and beyond, and random values over the
// whole range.
std::vector<double> probes(const std::vector<double>& t) {
  std::vector<double> x = {NaN, -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity(), 0.0, -0.0, 1.0};
  for (int j = 0; j <= N; ++j) {
    const double v = t[static_cast<size_t>(j)];
    x.insert(x.end(), {v, std::nextafter(v, 2.0), std::nextafter(v, -1.0)});
    if (j < N) x.push_back((v + t[static_cast<size_t>(j) + 1]) / 2);
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> range(t[N] - 0.01, t[1] + 0.01);
  for (int i = 0; i < 20000; ++i) x.push_back(range(random));
  return x;
}

TEST(SoilLayerSearch, SameBitsAsTheWalkOverTheTable) {
  // theta_sat theta_res alpha [m-1] n: sand to clay (Carsel and Parrish
  // 1988), a soil with n near 1 and one with a very steep curve.
  const std::vector<std::string> soils = {"0.43 0.045 14.5 2.68", "0.43 0.078 3.6 1.56",
                                          "0.45 0.067 2.0 1.41",  "0.38 0.068 0.8 1.09",
                                          "0.5 0.0 1.0 1.001",    "0.4 0.1 100 8"};
  for (const std::string& soil : soils) {
    SCOPED_TRACE(soil);
    captured_diag cap;
    soil_entry e;
    parse_soil_line(*cap.diag, e, "1 test 25 35 1e-5 300 1 " + soil + " 3 0.2 1000 1", 2);
    ASSERT_EQ(e.layer_tables.size(), 4u);
    for (size_t l = 1; l <= 3; ++l) {
      EXPECT_TRUE(e.layer_tables[l].theta_at_suction_falls);
      int differing = 0;
      // A search from the entry of the water content before, and from any
      // entry at all, in or out of the table.
      int carried = 0, stale_at = 0;
      const int stale[] = {-5, 0, 1, 15, 29, 30, 31, 40};
      for (double x : probes(e.theta_at_suction_table[l])) {
        const int layer = static_cast<int>(l);
        const double walked = walked_suction(e, l, x);
        if (!same_bits(e.suction_from_theta(layer, x), walked)) ++differing;
        if (!same_bits(e.layer_tables[l].suction_near(x, carried), walked)) ++differing;
        int hint = stale[stale_at++ % 8];
        if (!same_bits(e.layer_tables[l].suction_near(x, hint), walked)) ++differing;
        for (double limit : {1.0, 0.2, x})
          if (!same_bits(e.relative_conductivity_from_theta(layer, x, limit),
                         walked_conductivity(e, l, x, limit)))
            ++differing;
      }
      EXPECT_EQ(differing, 0) << "layer " << l;
    }
  }
}

TEST(SoilLayerSearch, TableThatRisesSomewhereIsBisected) {
  // Not a retention curve: entry 12 lies above entry 11. Such a table is
  // searched by bisection, whose entry is the one the look-up has always
  // given.
  soil_layer_tables t;
  for (int j = 0; j <= N; ++j) {
    t.theta_at_suction[static_cast<size_t>(j)] = 0.5 - 0.01 * j;
    t.suction[static_cast<size_t>(j)] = j;
  }
  t.theta_at_suction[12] = 0.395;
  t.theta_at_suction[N + 1] = -std::numeric_limits<double>::infinity();
  t.theta_at_suction_falls = false;
  for (double x : {0.3951, 0.392, 0.385, 0.3905, 0.25, 0.4801}) {
    SCOPED_TRACE(x);
    const int j = falling_table_index(t.theta_at_suction.data(), x);
    const double f = (x - t.theta_at_suction[static_cast<size_t>(j) + 1]) /
                     (t.theta_at_suction[static_cast<size_t>(j)] -
                      t.theta_at_suction[static_cast<size_t>(j) + 1]);
    EXPECT_TRUE(same_bits(t.suction_at(x), (1 - f) * (j + 1) + f * j));
  }
  // The same table given as falling would be searched to another entry:
  // the flag matters.
  soil_layer_tables wrong = t;
  wrong.theta_at_suction_falls = true;
  EXPECT_NE(wrong.suction_at(0.392), t.suction_at(0.392));
}

}  // namespace

}  // namespace test_soil_layer_search

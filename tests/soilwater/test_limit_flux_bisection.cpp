// The flux limiter's bisection must give the factor of the plain bisection
// bit for bit, also where it leaves out trials: checked here against the
// plain bisection written out in the test (51 halvings, each with both trial
// heads from the walk-free look-up), over random boundaries of soils from
// sand to clay with fluxes and interflow of either sign, both head orders,
// thin and thick layers and short and long steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "soilwater/soilcolumn_water.h"
#include "tables/soiltable.h"
#include "tests/tables/table_test_support.h"

namespace test_limit_flux_bisection {

namespace {

using vec = std::vector<double>;

struct plain_result {
  double q, t;
  int halvings;  // 0: no inversion to remove
};

// The limiter at boundary 1 of a three-layer column, every halving done.
plain_result plain_limit(const soil_entry& soil, const vec& z, const vec& t, const vec& h,
                         const vec& theta0, const vec& q, double dt) {
  constexpr double TOL = 0.001;  // [m]
  const double d1 = z[0] - z[1], d2 = z[1] - z[2];
  double qi = q[1];
  double ti = t[1];
  auto upper = [&] { return theta0[1] + (qi - ti - q[0]) * dt / d1; };
  auto lower = [&] { return theta0[2] + (q[2] - t[2] - qi) * dt / d2; };
  if (upper() > soil.theta_sat[1] && qi > 0) {
    const double r = std::fabs((soil.theta_sat[1] - theta0[1]) * d1 / dt) / qi;
    qi = r < 1 ? r * qi : 0;
  }
  double hi = 0, hi1 = 0;
  auto trial = [&] {
    hi = (z[0] + z[1]) / 2 - soil.suction_from_theta(1, upper());
    hi1 = (z[1] + z[2]) / 2 - soil.suction_from_theta(1, lower());
  };
  auto inverted = [&] {
    return (h[1] > h[2] && hi1 > hi + TOL) || (h[1] < h[2] && hi1 < hi - TOL);
  };
  trial();
  if (!inverted()) return {qi, ti, 0};
  const double q_start = qi, t_start = ti;
  double s = 1, step = 0.5;
  bool down = true;
  int k = 0;
  while (k < 51) {
    s += down ? -step : step;
    qi = s * q_start;
    ti = s * t_start;
    trial();
    ++k;
    if (inverted()) {
      down = true;
    } else {
      if (std::fabs(hi1 - hi) <= TOL) break;
      down = false;
    }
    step /= 2;
  }
  return {qi, ti, k};
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

soil_entry soil_of(const std::string& vg) {
  captured_diag cap;
  soil_entry e;
  parse_soil_line(*cap.diag, e, "1 test 25 35 1e-5 300 1 " + vg + " 3 0.2 1000 1", 2);
  return e;
}

TEST(LimitFluxBisection, SameBitsAsEveryHalvingDone) {
  // theta_sat theta_res alpha [m-1] n: sand, loam, silt loam, clay (Carsel
  // and Parrish 1988) and a very steep curve.
  const std::vector<std::string> soils = {"0.43 0.045 14.5 2.68", "0.43 0.078 3.6 1.56",
                                          "0.45 0.067 2.0 1.41", "0.38 0.068 0.8 1.09",
                                          "0.4 0.1 100 8"};
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  auto flux = [&] {  // [m s-1] either sign, 1e-10 to 1e-3
    const double size = std::pow(10.0, -10 + 7 * unit(random));
    return unit(random) < 0.5 ? -size : size;
  };
  int differing = 0, cases = 0, all_halvings = 0, stopped_early = 0;
  for (const std::string& vg : soils) {
    SCOPED_TRACE(vg);
    soil_entry soil = soil_of(vg);
    const double sat = soil.theta_sat[1], res = soil.theta_res[1];
    for (int pass = 0; pass < 2; ++pass) {
      // Second pass: the same soil not known to have a monotone curve.
      if (pass == 1) soil.layer_tables[1].suction_rises = false;
      for (int n = 0; n < 6000; ++n) {
        const double d1 = 0.02 + 0.5 * unit(random), d2 = 0.02 + 0.5 * unit(random);
        const vec z = {100, 100 - d1, 100 - d1 - d2, 100 - d1 - d2 - 0.2};
        const double dt = std::vector<double>{60, 600, 3600, 86400}[n % 4];
        vec theta0 = {0, res + (sat - res) * unit(random), res + (sat - res) * unit(random), 0.3};
        vec q = {flux(), flux(), flux(), 0};
        vec t = {0, 0, n % 3 == 0 ? 0.0 : flux(), 0};
        if (n % 3 == 1) t[1] = std::fabs(flux()) * (q[1] > 0 ? -1 : 1);  // opposite signs
        if (n % 3 == 2) t[1] = flux();
        const double order = n % 5 == 0 ? 0.0 : (n % 2 == 0 ? 1.0 : -1.0);
        const vec h = {0, 99.0 + order, 99.0, 98.0};
        const plain_result expected = plain_limit(soil, z, t, h, theta0, q, dt);
        const double returned =
            limit_flux(soil, 1, z.data(), t.data(), h.data(), theta0.data(), q.data(), dt);
        ++cases;
        if (!same_bits(q[1], expected.q) || !same_bits(t[1], expected.t) ||
            !same_bits(returned, expected.q)) {
          if (++differing <= 5)
            ADD_FAILURE() << "case " << n << ": q " << q[1] << " instead of " << expected.q
                          << ", T " << t[1] << " instead of " << expected.t;
        }
        if (expected.halvings == 51) ++all_halvings;
        if (expected.halvings > 0 && expected.halvings < 51) ++stopped_early;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of " << cases;
  // The sample holds bisections of every kind.
  EXPECT_GT(all_halvings, 1000);
  EXPECT_GT(stopped_early, 1000);
}

}  // namespace

}  // namespace test_limit_flux_bisection

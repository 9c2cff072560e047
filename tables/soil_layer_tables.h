// One soil layer's hydraulic look-up tables held side by side, with the
// searches the unsaturated zone runs many times per cell and step. The water
// contents fall with the table index; behind entry 30 each holds a pad of
// -infinity, so that a search of five halvings without branches finds the
// same entry as a bisection over the entries 1..30.
#pragma once

#include <array>
#include <cmath>
#include <limits>

// Look-up tables: entries 0..SOIL_TABLE_STEPS.
constexpr int SOIL_TABLE_STEPS = 30;

// Bisection over the entries 1..30 of a table falling with the index: the
// largest j with table[j] > x (the caller has made sure table[1] > x >=
// table[30]). Any table, also one that does not fall throughout.
int falling_table_index(const double* table, double x) noexcept;

struct soil_layer_tables {
  static constexpr int SIZE = SOIL_TABLE_STEPS + 2;  // entries 0..30 and the pad
  std::array<double, SIZE> theta_at_suction{};       // [m3 m-3]
  std::array<double, SIZE> theta{};                  // [m3 m-3]
  std::array<double, SIZE> suction{};                // [m]
  std::array<double, SIZE> k_rel{};                  // [-]
  // The water contents never rise over the entries 1..30 and hold no NaN:
  // the search without branches gives the bisection's entry.
  bool theta_at_suction_falls = false;
  bool theta_falls = false;
  // The suctions are finite and never fall over the entries 1..30, from 0 or
  // more: with theta_at_suction_falls, suction_at never rises with x but by
  // the rounding of its interpolation.
  bool suction_rises = false;

  // Suction [m] at water content x.
  double suction_at(double x) const noexcept {
    constexpr int N = SOIL_TABLE_STEPS;
    const double* t = theta_at_suction.data();
    const double* h = suction.data();
    if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
    if (x <= t[N]) return h[N];
    if (x >= t[1]) return 0;
    const int j = theta_at_suction_falls ? falling_prefix(t, x) : falling_table_index(t, x);
    const double f = (x - t[j + 1]) / (t[j] - t[j + 1]);
    return (1 - f) * h[j + 1] + f * h[j];
  }

  // suction_at(x), starting from the entry found for a nearby water content:
  // hint is that entry (0: none) and becomes this one. Where the water
  // contents fall, the one entry with t[j] > x >= t[j + 1] is the search's,
  // so a hint that still brackets x gives the same bits without a search.
  double suction_near(double x, int& hint) const noexcept {
    constexpr int N = SOIL_TABLE_STEPS;
    if (!theta_at_suction_falls) return suction_at(x);
    const double* t = theta_at_suction.data();
    const double* h = suction.data();
    if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
    if (x <= t[N]) return h[N];
    if (x >= t[1]) return 0;
    int j = hint;
    if (!(j >= 1 && j < N && t[j] > x && !(t[j + 1] > x))) j = falling_prefix(t, x);
    hint = j;
    const double f = (x - t[j + 1]) / (t[j] - t[j + 1]);
    return (1 - f) * h[j + 1] + f * h[j];
  }

  // Relative conductivity [-] at min(x, limit).
  double relative_conductivity_at(double x, double limit) const noexcept {
    constexpr int N = SOIL_TABLE_STEPS;
    const double* t = theta.data();
    const double* k = k_rel.data();
    if (std::isnan(x) || std::isnan(limit)) return std::numeric_limits<double>::quiet_NaN();
    const double y = limit < x ? limit : x;  // std::min's choice on a tie
    if (t[N] > y) return k[N];
    if (y >= t[1]) return 1;
    const int j = theta_falls ? falling_prefix(t, y) : falling_table_index(t, y);
    const double f = (y - t[j + 1]) / (t[j] - t[j + 1]);
    return (1 - f) * k[j + 1] + f * k[j];
  }

  // The number of leading entries from 1 on that exceed x, in five halvings
  // whose steps do not depend on a branch (entries 1..31, the last the pad).
  static int falling_prefix(const double* t, double x) noexcept {
    int j = 0;
    j += t[j + 16] > x ? 16 : 0;
    j += t[j + 8] > x ? 8 : 0;
    j += t[j + 4] > x ? 4 : 0;
    j += t[j + 2] > x ? 2 : 0;
    j += t[j + 1] > x ? 1 : 0;
    return j;
  }
};

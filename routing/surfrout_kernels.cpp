/*
 * Computes the per-cell pieces of overland routing on a 3x3 block, where index 0 is the centre and
 * 1 to 8 are the neighbours. slope_aspect_of classifies the cell and finds its steepest surface
 * gradient and its aspect. direction_weights_of turns these into outflow weights and stores the
 * main direction in velocity[0]. cell_flows_of then iterates a Manning-Strickler velocity per
 * weighted direction, using strickler_of for the roughness and crop_lambda for stem drag, and
 * turns it into fluxes bounded by the cell's storage. internal_steps, adjusted_step_bound and
 * plan_curvature_of supply the step lengths and the terrain curvature these need.
 */
#include "routing/surfrout_kernels.h"

#include <algorithm>
#include <cmath>

#include "modelbase/units.h"

namespace surfrout {

namespace {

// The residue factor multiplies v*h and the stem factor multiplies v*d to give a Reynolds number.
constexpr double RESIDUE_REYNOLDS_FACTOR = 4000000;  // [s m-2]
constexpr double STEM_REYNOLDS_FACTOR = 1000000;     // [s m-2]
constexpr double RESIDUE_REYNOLDS_LIMIT = 20000;     // [-]
constexpr double MIN_STEM_DIAMETER = 0.001;          // [m]
constexpr double LOW_FROUDE = 0.05;                  // [-]
// Convergence tolerance of the relative water-level iteration in crop_lambda.
constexpr double WATER_LEVEL_TOLERANCE = 0.0001;     // [-]

// In the drop-based branch of direction_weights_of, methods 2, 4 and 5 send all weight to the
// single steepest neighbour.
bool single_direction(int method) { return method == 2 || method == 4 || method == 5; }

// Diagonal neighbours lie DIAGONAL times farther away, so their flow length is scaled by it.
double length_factor(int d) { return diagonal(d) ? DIAGONAL : 1.0; }

// Drag coefficient of a stem at the stem Reynolds number.
double drag_coefficient(double re_d, double c_wr) {
  // Piecewise in the Reynolds number; from 10000 upwards the class's own value c_wr is used.
  if (re_d < 800) return 3.07 * std::pow(re_d, -0.168);
  if (re_d < 8000) return 1;
  if (re_d < 10000) return 1.2;
  return c_wr;
}

// Darcy-Weisbach friction of standing crop stems.
double crop_lambda(const Friction& f, const FlowParams& p, double v, double h, double s) {
  const double d = f.stem_diameter;
  // Zero is returned for thin stems, for flow shallower than h_crop, and for non-positive
  // velocity, depth or spacing, so the divisions by v*v and by the spacings below never see zero.
  if (d < MIN_STEM_DIAMETER || h < p.h_crop || v <= 0 || h <= 0 || f.crop_dist_x <= 0 ||
      f.crop_dist_y <= 0)
    return 0;
  const double c_w = drag_coefficient(v * d * STEM_REYNOLDS_FACTOR, f.c_wr);
  double s_eff = s;
  // Caps s*c_w/v^2 at 0.04: the replacement v^2/(25*c_w) gives exactly 1/25.
  if (s * c_w / (v * v) > 0.04) s_eff = v * v / c_w / 25;
  // Wake length: two successive values within eps_a, the first compared with 0.
  double a_nl = 50 * d;
  // Without this iteration a_nl stays at its start value 50*d; each step feeds the previous a_nl
  // into the formula.
  if (50 * d > p.eps_a && p.n_a > 0) {
    double previous = 0;
    for (int k = 0; k < p.n_a; ++k) {
      const double next =
          128.9 * c_w * d * std::pow(1 + GRAVITY * s_eff * a_nl / (0.5 * v * v), -2.14);
      a_nl = next;
      if (std::fabs(next - previous) <= p.eps_a) break;
      previous = next;
    }
  }
  // The wake width is derived from the converged (or last) wake length.
  const double a_nb = 0.24 * std::pow(a_nl, 0.59) * std::pow(c_w * d, 0.41);
  const double c_r =
      1.15 * std::pow(a_nl / f.crop_dist_x, -0.48) + 0.5 * std::pow(a_nb / f.crop_dist_y, 1.1);
  double fr = v / std::sqrt(GRAVITY * h);
  // The lateral spacing is taken as at least 5*d, which keeps blocking = a_y/(a_y-d) at or below
  // 1.25 (b3 about 1.95).
  const double a_y = f.crop_dist_y <= 5 * d ? 5 * d : f.crop_dist_y;
  const double blocking = a_y / (a_y - d);
  const double b3 = blocking * blocking * blocking;
  // Limits b3*fr to 2/3: fr becomes 2/(3*b3).
  if (b3 * fr > 0.666) fr = 2 / (3 * b3);
  double fr_used = fr;
  double factor = 0;
  // Froude numbers below 0.05 are replaced by 0.05 both in the factor (2/0.0025 = 800) and in the
  // level iteration.
  if (fr < LOW_FROUDE) {
    fr_used = LOW_FROUDE;
    factor = 2 / (LOW_FROUDE * LOW_FROUDE);
  } else {
    factor = 2 / (fr * fr);
  }
  double term = 0;
  // With no iterations allowed, the relative level keeps its start value 0.6, so 1 - y is 0.4.
  if (p.n_a <= 0) {
    term = 0.4 * factor;
  } else {
    double y = 0.6;
    double y_new = y;
    for (int k = 0; k < p.n_a; ++k) {
      // Fixed-point iteration from y = 0.6. If it does not converge within n_a steps, the last
      // y_new is used.
      y_new = 2 * fr_used * (y - blocking) / (y * y - 1);
      if (std::fabs(y - y_new) <= WATER_LEVEL_TOLERANCE) break;
      y = y_new;
    }
    term = (1 - y_new) * factor;
  }
  // Drag and water-level terms are combined and scaled by 4*h*d/(crop_dist_x*a_y).
  return 4 * h * d / (f.crop_dist_x * a_y) * (1.31 * c_w * c_r + term);
}

// One velocity iteration: v_prev and v_cur in and out, h and k_last out.
void iterate_velocity(const Friction& f, const FlowParams& p, double q_d, double length,
                      double factor, double sq, double& v_prev, double& v_cur, double& h,
                      double& k_last) {
  // The loop runs at least once and stops when two successive velocities differ by at most eps_v
  // or after n_v steps. With n_v <= 0 it does not run, and h and k_last keep the caller's values.
  for (int k = 0; (k == 0 || std::fabs(v_prev - v_cur) > p.eps_v) && k < p.n_v; ++k) {
    const double v_mean = (v_prev + v_cur) / 2;
    // Depth follows from continuity, q = v*h*length, evaluated with the mean of the last two
    // velocities. factor multiplies the depth for concentrated flow.
    h = v_mean > 0 ? factor * q_d / (v_mean * length) : 0;
    k_last = strickler_of(f, p, v_mean, h, sq);
    v_prev = v_cur;
    v_cur = h > 0 ? k_last * std::pow(h, MANNING_EXPONENT) * sq : 0;
  }
}

// Only outgoing (positive) entries are scaled. flux[0] becomes their new sum, and negative entries
// are neither changed nor counted.
void scale_positive(double* flux, double r) {
  double total = 0;
  for (int d = 1; d <= DIRECTIONS; ++d)
    if (flux[d] > 0) {
      flux[d] *= r;
      total += flux[d];
    }
  flux[0] = total;
}

double positive_total(const double* flux) {
  double total = 0;
  for (int d = 1; d <= DIRECTIONS; ++d)
    if (flux[d] > 0) total += flux[d];
  return total;
}

// What an internal step may take from the cell at most.
void bound_by_storage(const VelocityCell& cell, double* flux) {
  // Nothing is scaled when there is no outflow or no step length, which also keeps the division
  // below away from zero.
  const double total = positive_total(flux);
  if (total <= 0 || cell.longest_step <= 0) return;
  // Over the longest step, the outflow may not exceed the stored volume. Example: area 100 m2,
  // depth 0.02 m and a 10 s step give 0.2 m3/s, so a total of 0.4 halves each positive flux.
  const double bound = cell.area * cell.depth / cell.longest_step;
  if (total > bound) scale_positive(flux, bound / total);
}

void main_direction_flux(const double* velocity, double* flux) {
  // velocity[0] holds the main direction written by direction_weights_of. When it is 0 (no
  // downhill neighbour), flux[0] keeps the value it already had.
  const int main = static_cast<int>(velocity[0]);
  if (main >= 1 && main <= DIRECTIONS) flux[0] = flux[main];
}

}  // namespace

SlopeAspect slope_aspect_of(const SurfaceBlock& b, bool river, bool interior, double cs) {
  SlopeAspect out;
  // Kind 1 marks river cells and kind 3 non-interior cells; neither gets a slope or aspect.
  if (river) {
    out.kind = 1;
    return out;
  }
  if (!interior) {
    out.kind = 3;
    return out;
  }
  out.kind = 2;
  const double surface = b.z[0] + b.h[0];
  double gradient[9] = {};
  int winner = 1;
  for (int d = 1; d <= DIRECTIONS; ++d) {
    const double drop = surface - (b.z[d] + b.h[d]);
    // Gradient of the water surface (elevation plus head) towards each neighbour; diagonals use
    // SLOPE_DIAGONAL*cs as their distance.
    gradient[d] = diagonal(d) ? drop / (SLOPE_DIAGONAL * cs) : drop / cs;
    // Only a strictly larger gradient replaces the current winner, so on equal values the lowest
    // direction index wins.
    if (d > 1 && gradient[d] > gradient[winner]) winner = d;
  }
  out.slope = gradient[winner];
  // Each direction step turns the aspect by 45 degrees from direction 1: direction 3 gives 90.
  out.aspect = (winner - 1) * 45.0;
  int ties = 0;
  // The count starts at direction 2, so direction 1 is not counted even when it holds the maximum.
  for (int d = 2; d <= DIRECTIONS; ++d)
    if (gradient[d] == out.slope) ++ties;
  // With several equal maxima, the aspect comes instead from central differences across directions
  // 3/7 and 1/5.
  if (ties >= 2) {
    auto surface_of = [&](int d) { return b.z[d] + b.h[d]; };
    const double a = (surface_of(3) - surface_of(7)) / (2 * cs);
    const double bb = (surface_of(1) - surface_of(5)) / (2 * cs);
    // For example, a = 0.1 and bb = 0 give 270, while a = -0.1 and bb = 0 give 90.
    if (a != 0)
      out.aspect = (a / std::fabs(a)) * 90 + 180 - std::atan(bb / a) * DEGREES_PER_RADIAN;
    else
      out.aspect = bb > 0 ? 180 : 0;
  }
  return out;
}

// Returns the cell kind, which may switch from 2 to 3 when no aspect direction leads downhill.
// Also writes velocity[0], velocity[9] and weights[0].
int direction_weights_of(const WeightsInput& in, const SurfaceBlock& b, double* weights,
                         double* velocity) {
  // Previous weights are kept to count the unchanged directions at the end.
  double old[9];
  for (int d = 1; d <= DIRECTIONS; ++d) {
    old[d] = weights[d];
    weights[d] = 0;
  }
  int kind = in.kind;
  const double j = b.h[0];
  auto drop = [&](int d) { return b.z[0] + j - b.z[d] - b.h[d]; };
  bool divided = false;
  if (kind == 2 && in.slope != 0) {
    double aspect = in.aspect;
    // Wrapping aspects at or above 337.5 to negative values puts them in sector 0. Examples: 350
    // becomes -10, floor(12.5/45) = 0, main 1; 100 gives floor(122.5/45) = 2, main 3.
    if (aspect >= 337.5) aspect -= 360;
    const int sector = static_cast<int>(std::floor((22.5 + aspect) / 45));
    const int main = sector + 1;
    weights[main] = 1;
    velocity[0] = main;
    if (in.method == 1 || in.method == 3) {
      // deviation lies in [-22.5, 22.5). For 10 degrees the raw weights are cos10 = 0.985,
      // cos35*cos10 = 0.807 and sin35*cos10 = 0.565, normalised to about 0.42, 0.34 and 0.24.
      const double deviation = aspect - 45.0 * sector;
      const double alpha = deviation * RADIANS_PER_DEGREE;
      const double beta = (45 - std::fabs(deviation)) * RADIANS_PER_DEGREE;
      double w_main = std::cos(alpha);
      double w_ccw = 0;
      double w_cw = 0;
      if (alpha > 0) {
        w_ccw = std::fabs(std::cos(beta) * std::cos(alpha));
        w_cw = std::fabs(std::sin(beta) * std::cos(alpha));
      } else {
        w_ccw = std::fabs(std::sin(beta) * std::cos(alpha));
        w_cw = std::fabs(std::cos(beta) * std::cos(alpha));
      }
      for (double* w : {&w_main, &w_ccw, &w_cw})
        if (*w < 0.0001) *w = 0;
      const double sum = w_main + w_ccw + w_cw;
      if (sum > 0) {
        w_main /= sum;
        w_ccw /= sum;
        w_cw /= sum;
      }
      weights[main] = w_main;
      // The two side neighbours receive weight only on cells with plan curvature <= 0; otherwise
      // the main direction keeps its normalised share alone until the renormalisation below.
      if (in.plan_curvature <= 0) {
        weights[main == 1 ? 8 : main - 1] = w_ccw;
        weights[main == 8 ? 1 : main + 1] = w_cw;
      }
    }
    double sum = 0;
    for (int d = 1; d <= DIRECTIONS; ++d) {
      // A weighted direction whose neighbour surface lies above the centre surface loses its
      // weight. If all are lost, the cell falls back to kind 3 and the drop-based branch.
      if (weights[d] > 0 && drop(d) < 0) weights[d] = 0;
      sum += weights[d];
    }
    if (sum == 0) {
      kind = 3;
    } else {
      for (int d = 1; d <= DIRECTIONS; ++d) weights[d] /= sum;
      divided = true;
    }
  }
  if (!divided) {
    for (int d = 1; d <= DIRECTIONS; ++d) {
      weights[d] = 0;
      if (!b.valid[d]) continue;
      const double e = drop(d);
      // Only valid neighbours with a drop above MIN_DROP count; diagonal drops are divided by
      // DIAGONAL to compare per unit length.
      if (e > MIN_DROP) weights[d] = diagonal(d) ? e / DIAGONAL : e;
    }
    int main = 0;
    double sum = 0;
    for (int d = 1; d <= DIRECTIONS; ++d) {
      sum += weights[d];
      // main is the steepest direction, the first on ties. It stays 0 when nothing is downhill,
      // and then every weight is 0.
      if (weights[d] > 0 && (main == 0 || weights[d] > weights[main])) main = d;
    }
    if (single_direction(in.method)) {
      for (int d = 1; d <= DIRECTIONS; ++d) weights[d] = 0;
      if (main > 0) weights[main] = 1;
    } else if (sum > 0) {
      for (int d = 1; d <= DIRECTIONS; ++d) weights[d] /= sum;
    }
    velocity[0] = main;
  }
  // Level of the surface storage: millimetres converted to metres and added to the ground
  // elevation.
  velocity[9] = in.storage_mm / MM_PER_M + b.z[0];
  int unchanged = 0;
  // Counts directions whose weight moved by at most UNCHANGED_WEIGHT since the last call. It stays
  // 0 on pass 0, and a count of 8 lets cell_flows_of skip recomputation.
  if (in.pass > 0)
    for (int d = 1; d <= DIRECTIONS; ++d)
      if (std::fabs(old[d] - weights[d]) <= UNCHANGED_WEIGHT) ++unchanged;
  weights[0] = unchanged;
  return kind;
}

double strickler_of(const Friction& f, const FlowParams& p, double v, double h, double s) {
  // Cells without a land-use class get 0, so their water does not flow.
  if (!f.has_class) return 0;
  const double k_st = std::max(f.k_st, 0.0);
  double k = k_st;
  if (f.cultivation == 1) {
    const double re = RESIDUE_REYNOLDS_FACTOR * v * h;
    // The Reynolds number selects one of two coefficient sets, below and from 20000.
    const double* c = re < RESIDUE_REYNOLDS_LIMIT ? f.rough1 : f.rough2;
    // Without residue the surface keeps its own roughness.
    if (f.cover > 0 && re > 0) k = std::pow(re, c[2]) / (c[0] * std::pow(100 * f.cover, c[1]));
  } else if (f.cultivation == 2) {
    // Without water the plain class value applies.
    if (h <= 0) return k_st;
    const double lambda = crop_lambda(f, p, v, h, s);
    const double h_third = std::pow(h, THIRD);
    // Converts the bed Strickler value to a Darcy-Weisbach friction 8g/(k^2*h^(1/3)), adds the
    // stem friction and converts the sum back to a Strickler value.
    const double arg = EIGHT_G / ((EIGHT_G / (k_st * k_st * h_third) + lambda) * h_third);
    k = arg > 0 ? std::sqrt(arg) : 0.001;
  }
  // Non-finite or negative results fall back to the class value.
  if (!std::isfinite(k) || k < 0) return k_st;
  return k;
}

void cell_flows_of(const FlowParams& p, const Friction& f, const VelocityCell& cell,
                   const SurfaceBlock& b, const double* weights, double* velocity, double* flux) {
  // When all 8 weights are unchanged and this is neither the first nor a recompute pass, the
  // previous velocities and fluxes are reused; only the storage bound and flux[0] are refreshed.
  // Method 5 always recomputes.
  if (weights[0] == 8 && cell.pass != 0 && cell.pass != cell.recompute && p.method != 5) {
    bound_by_storage(cell, flux);
    main_direction_flux(velocity, flux);
    return;
  }
  const double cs = p.cs;
  const double h0 = cell.depth;
  const double surface = b.z[0] + b.h[0];
  flux[0] = 0;
  double bound_last = 0;
  for (int d = 1; d <= DIRECTIONS; ++d) {
    const double w = weights[d];
    if (w <= 0 || h0 <= 0) {
      velocity[d] = 0;
      flux[d] = 0;
      continue;
    }
    // A non-positive start velocity is replaced by START_VELOCITY so the first mean velocity, and
    // with it the depth, stays defined.
    if (velocity[d] <= 0) velocity[d] = START_VELOCITY;
    const double v_start = velocity[d];
    const double length = length_factor(d) * cs;
    const double neighbour = b.z[d] + b.h[d];
    const double drop = surface - neighbour;
    double slope = drop / length;
    // On kind-2 cells whose neighbour surface is not below the centre's ground, the slope is taken
    // across the cell, from the opposite neighbour to this one over two flow lengths.
    if (cell.kind == 2 && neighbour >= b.z[0]) {
      const int o = opposite(d);
      slope = (b.z[o] + b.h[o] - neighbour) / (2 * length);
    }
    // A negative slope gives sq = 0, so the velocity and flux in that direction become 0.
    const double sq = slope > 0 ? std::sqrt(slope) : 0;
    const double bound_drop = 2 * cs * cs * w * drop / p.s_max;
    // Example: cs = 10, w = 0.5, h0 = 0.02, drop = 0.005 and s_max = 60 give 0.5/60 from the drop
    // and 1/60 from the depth, so q_d = 0.0083.
    const double q_d = std::min(bound_drop, cs * cs * w * h0 / p.s_max);
    // This keeps the drop bound of the last direction processed, which limits the total below.
    bound_last = bound_drop;
    if (p.method == 5) {
      // Method 5 skips the iteration: the velocity is the smaller of length/(20*s_min) and
      // 10*h0^MANNING_EXPONENT*sq, applied at depth h0.
      const double v = std::min(length / (20 * p.s_min), 10 * std::pow(h0, MANNING_EXPONENT) * sq);
      velocity[d] = v;
      flux[d] = v * length * h0;
      flux[0] += flux[d];
      continue;
    }
    double v_prev = v_start;
    double v_cur = v_start;
    double h = 0;
    double k_last = 0;
    iterate_velocity(f, p, q_d, length, 1, sq, v_prev, v_cur, h, k_last);
    double factor = 1;
    const double ratio = f.k_st > 0 ? k_last / f.k_st : 1;
    // Bed shear stress, weighted by (k/k_st)^1.5. When it reaches the cell's critical value, the
    // flow is iterated again as concentrated flow, with depths multiplied by concentration.
    const double tau = RHO_G * h * sq * sq * std::pow(ratio, 1.5);
    if (p.n_v > 0 && tau >= cell.critical_shear && p.concentration > 1) {
      factor = p.concentration;
      v_prev = v_cur;
      iterate_velocity(f, p, q_d, length, factor, sq, v_prev, v_cur, h, k_last);
    }
    double v = v_cur;
    // Flow may not be deeper than the water present: h is clamped to factor*h0 and the velocity
    // re-iterated at that fixed depth.
    if (h / factor > h0) {
      h = factor * h0;
      double v_new = strickler_of(f, p, v_cur, h, sq) * std::pow(h, MANNING_EXPONENT) * sq;
      for (int k = 0; (k == 0 || std::fabs(v_cur - v_new) > p.eps_v) && k < p.n_v; ++k) {
        v_cur = v_new;
        v_new = strickler_of(f, p, v_cur, h, sq) * std::pow(h, MANNING_EXPONENT) * sq;
      }
      v = v_new;
    }
    if (h < MIN_FLOW_DEPTH) {
      h = 0;
      v = 0;
    }
    velocity[d] = v;
    // Dividing by factor turns the concentrated depth back into a cell-wide flux.
    flux[d] = length * v * h / factor;
    flux[0] += flux[d];
  }
  if (p.method != 5 && flux[0] > 0) {
    // Positive fluxes are scaled down so their sum stays within the smaller of bound_last and
    // cs*cs*h0/s_max.
    const double r = std::min(bound_last, cs * cs * h0 / p.s_max) / flux[0];
    if (r < 1) scale_positive(flux, r);
  }
  bound_by_storage(cell, flux);
  main_direction_flux(velocity, flux);
}

double adjusted_step_bound(double bound, double substep_seconds) {
  // A non-positive or NaN bound yields the whole substep.
  if (!(bound > 0)) return substep_seconds;
  // Rounds the bound up to an integer fraction of the substep: 3600 s and 700 give trunc(5.14) =
  // 5, so 720. A bound above the substep gives n = 0 and the substep itself.
  const double n = std::trunc(substep_seconds / bound);
  return n > 0 ? substep_seconds / n : substep_seconds;
}

InternalSteps internal_steps(double dt_sub, double cfl_limit, double s_min, double s_max) {
  InternalSteps out;
  double s = s_min;
  if (cfl_limit > 0) {
    // Splits dt_sub into one more part than the CFL limit fits, clamped to [s_min, s_max].
    // Example: 600 s and a limit of 100 give 600/7 = 85.7, which s_max = 60 clamps to 60; foreseen
    // is then 11 and recompute is int(11/10) = 1. Without a limit, s_min is used unclamped.
    s = dt_sub / (std::trunc(dt_sub / cfl_limit) + 1);
    if (s < s_min)
      s = s_min;
    else if (s > s_max)
      s = s_max;
  }
  out.length = s;
  out.foreseen = static_cast<int>(dt_sub / s) + 1;
  out.recompute = static_cast<int>(out.foreseen / (dt_sub / s_max));
  return out;
}

double plan_curvature_of(const double* z, double g, double nodata) {
  // Any nodata value in the block makes the curvature nodata.
  for (int d = 0; d <= DIRECTIONS; ++d)
    if (z[d] == nodata) return nodata;
  const double p = (z[1] - z[5]) / (2 * g);
  const double q = (z[3] - z[7]) / (2 * g);
  // A flat block has curvature 0; returning early also avoids dividing by p*p + q*q = 0.
  if (p == 0 && q == 0) return 0;
  const double g2 = g * g;
  return 2 *
         ((0.5 * (z[1] + z[5]) - z[0]) / g2 * q * q + (0.5 * (z[7] + z[3]) - z[0]) / g2 * p * p -
          (z[2] + z[6] - z[8] - z[4]) / (4 * g2) * p * q) /
         (p * p + q * q);
}

}  // namespace surfrout

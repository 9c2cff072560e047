// The lower boundary of a soil column (see soilcolumn_groundwater.h).
#include "soilwater/soilcolumn_groundwater.h"

#include <algorithm>

#include "modelbase/units.h"

namespace {

// A layer above 99.95% of its theta_sat counts as saturated; for example, theta_sat 0.40 gives a
// threshold of 0.3998.
constexpr double SATURATED_SHARE = 0.9995;   // [-] of theta_sat: a layer counts as saturated
constexpr double FULL_TOLERANCE = 0.0001;    // [m3 m-3] a table layer this close to saturation is full

bool saturated(const GroundwaterColumn& col, const double* theta, int k) {
  return theta[k] > SATURATED_SHARE * col.theta_sat[k];
}

}  // namespace

double withdraw_transpiration(const GroundwaterColumn& col, int roots, int groundwater_layer,
                              double* theta, double* transpiration) {
  const double dt = col.dt;
  const int n = col.layers;
  double actual = 0;
  // j is the next layer at or below the table that deeper roots drain. It persists across root
  // layers, so a later root layer resumes where the previous one stopped.
  int j = std::clamp(groundwater_layer, 1, n);
  for (int k = 1; k <= roots; ++k) {
    double& e = transpiration[k];
    if (k <= groundwater_layer) {
      theta[k] -= e * dt / col.d[k];
      // A negative content means the demand exceeded the water. The term (theta - limit) * d / dt
      // is then negative and lowers e to what the layer gave. Layer 1 may drain to 0, deeper
      // layers only to theta_res.
      if (theta[k] < 0) {
        const double limit = k == 1 ? 0.0 : col.theta_res[k];
        e += (theta[k] - limit) * col.d[k] / dt;
        theta[k] = limit;
      }
      actual += e;
      continue;
    }
    // Roots below the table draw on the saturated zone, each take layer
    // down to field capacity; the demand still missing goes on to the next.
    double wanted = e;  // [m s-1] of root layer k still to be taken
    e = 0;
    while (wanted > 0 && j <= n) {
      const double fc = col.field_cap[j];
      const double demand = wanted * dt / col.d[j];
      if (theta[j] - demand >= fc) {
        theta[j] -= demand;
        transpiration[j] += wanted;
        actual += wanted;
        wanted = 0;
      } else if (theta[j] <= fc) {
        ++j;
        break;
      } else {
        const double moved = (theta[j] - fc) * col.d[j] / dt;
        theta[j] = fc;
        transpiration[j] += moved;
        actual += moved;
        wanted -= moved;
        ++j;
        // After a partial take, the search stops once j passes the root depth, and the unmet
        // remainder is not kept.
        if (j > roots) break;
      }
    }
  }
  return actual;
}

double withdraw_evaporation(const GroundwaterColumn& col, int roots, const double* evaporation,
                            double* theta, int& lowest) {
  double taken = 0;
  for (int k = 1; k <= roots && k <= col.layers && evaporation[k] > 0; ++k) {
    theta[k] -= evaporation[k] * col.dt / col.d[k];
    taken += evaporation[k];
    lowest = std::max(lowest, k);
  }
  return taken;
}

int groundwater_layer_of(const GroundwaterColumn& col, const double* theta) noexcept {
  int k = col.layers;
  while (k >= 1 && saturated(col, theta, k)) --k;
  return std::max(k, 1);
}

double fill_from_below(const GroundwaterColumn& col, double inflow, double* theta,
                       double* from_below) {
  const double dt = col.dt;
  int k = col.layers;
  while (k >= 1 && saturated(col, theta, k)) --k;
  // With every layer saturated, layer 1's content is returned.
  const double theta_gw = k >= 1 ? theta[k] : theta[1];
  double rest = inflow;
  for (; k >= 1 && rest > 0; --k) {
    // room is the rate that saturates layer k within dt; for example, sat 0.45, theta 0.40, d 0.1
    // m and dt 3600 s give about 1.39e-6 m s-1. A negative room is counted as 0.
    const double room = (col.theta_sat[k] - theta[k]) * col.d[k] / dt;
    if (rest <= room) {
      theta[k] += rest * dt / col.d[k];
      from_below[k] += rest;
      rest = 0;
    } else {
      theta[k] = col.theta_sat[k];
      from_below[k] += std::max(room, 0.0);
      rest -= std::max(room, 0.0);
    }
  }
  // Whatever no layer could hold leaves at the surface through from_below[0].
  from_below[0] += rest;
  return theta_gw;
}

BaseflowExtraction extract_baseflow(const GroundwaterColumn& col, int groundwater_layer, double q,
                                    double* theta, double* to_base) {
  const double dt = col.dt;
  const int n = col.layers;
  BaseflowExtraction out;
  int j = std::clamp(groundwater_layer, 1, n);
  out.level = j;
  out.theta_gw = theta[j];
  // Walks down from the groundwater layer. Each layer above field capacity gives either all of q
  // or only its excess over fc; layers at or below fc are skipped.
  while (q > 0 && j <= n) {
    const double fc = col.field_cap[j];
    if (theta[j] > fc) {
      const double after = theta[j] - q * dt / col.d[j];
      if (after >= fc) {
        theta[j] = after;
        to_base[j] += q;
        q = 0;
        out.theta_gw = after;
        break;
      }
      const double given = (theta[j] - fc) * col.d[j] / dt;
      theta[j] = fc;
      to_base[j] += given;
      q -= given;
    }
    ++j;
    // level and theta_gw follow the last layer reached. After passing n they keep layer n's
    // values.
    if (j <= n) {
      out.level = j;
      out.theta_gw = theta[j];
    }
  }
  out.missing = std::max(q, 0.0);
  return out;
}

double table_height(const GroundwaterColumn& col, int layer, double theta_l1, double theta_gw) {
  const int l = layer;
  const double* z = col.z;
  // A saturated top layer puts the table at the surface z[0].
  if (l == 1 && theta_l1 > SATURATED_SHARE * col.theta_sat[1]) return z[0];
  const double sat = col.theta_sat[l], fc = col.field_cap[l];
  double h;
  // The table sits at the layer's top when nearly full. Above fc it lies between the bottom z[l]
  // and the top; below fc it lies at the bottom. For example, fc 0.2, sat 0.4, theta_gw 0.3, d 0.5
  // and z[l] 1.0 give h = 1.25.
  if (sat - theta_gw <= FULL_TOLERANCE)
    h = z[l - 1];
  else if (theta_gw > fc)
    h = z[l] + (theta_gw - fc) * col.d[l] / (sat - fc);
  else
    h = z[l];
  // Below layer 1 the table never rises past the layer's top.
  if (l > 1) h = std::min(h, z[l - 1]);
  return h;
}

int layer_of_height(const GroundwaterColumn& col, double h) noexcept {
  // Heights fall with depth, so the first bottom at or below h belongs to the layer that contains
  // h.
  for (int k = 1; k <= col.layers; ++k)
    if (col.z[k] <= h) return k;
  return col.layers;
}

double saturated_storage(const GroundwaterColumn& col, int layer, double table,
                         const double* theta) noexcept {
  const int l = std::clamp(layer, 1, col.layers);
  const double* z = col.z;
  // below is the part of layer l under the table, clamped to the layer's own span.
  const double below = std::clamp(table, z[l], z[l - 1]) - z[l];
  double s = (col.theta_sat[l] - col.field_cap[l]) * below;
  // Deeper layers count their water above field capacity, which may be negative.
  for (int k = l + 1; k <= col.layers; ++k) s += (theta[k] - col.field_cap[k]) * col.d[k];
  return s * MM_PER_M;
}

double column_balance_terms(const GroundwaterColumn& col, const BalanceTerms& t,
                            const double* theta, const double* q) {
  const double f = col.dt * MM_PER_M;
  const int l = t.layer;
  // With an external table, the recharge is the sign-flipped flux across layer l's top; for layer
  // 1 it is 0.
  if (t.external_table) return l >= 2 ? -q[l - 1] * f : 0.0;
  // The storage change since the sub-step start, in mm, is added to the outflows, which f converts
  // from m s-1 to mm over the sub-step.
  const double s = saturated_storage(col, l, t.table, theta) - t.old_storage;
  double flow = t.baseflow + t.surface_from_below;
  if (t.groundwater_model) flow += t.river_out - t.river_in;
  return flow * f + s;
}

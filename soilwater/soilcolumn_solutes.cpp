// Solute transport in one soil column (see soilcolumn_solutes.h).
#include "soilwater/soilcolumn_solutes.h"

#include <algorithm>

#include "modelbase/units.h"

namespace {

// Layers whose factor is at or below this value have their outflows split: a scaled part leaves
// from their own water, and the excess leaves at the state of the layer above.
constexpr double NOT_REDUCED = 0.99999;  // outflow factors above this count as 1
constexpr double MIN_WATER = 0.001;      // [m3 m-3] below it a layer gives no mass share

// A column without a found table (marker below 1) counts as saturated only
// in its bottom layer.
int groundwater_layer(const SoluteCell& cell) {
  // A marker larger than layers is passed through, which makes mix_saturated skip the column.
  return cell.groundwater_layer < 1 ? cell.layers : cell.groundwater_layer;
}

// The layer-by-layer pass of one tracer.
class TracerPass {
 public:
  TracerPass(const SoluteCell& cell, const SoluteWater& w, const SoluteWork& k,
             const SoluteTracer& tracer, SoluteTracerState& state)
      : cell_(cell), w_(w), k_(k), tr_(tracer), st_(state), c_(MM_PER_M * cell.dt),
        runoff_(cell.direct_runoff - w.q[0]) {}

  void run(int depth, SoluteFlows* flows) {
    double above = 0;  // V of the layer above
    for (int l = 1; l <= depth; ++l) {
      // Evaporating tracers are tracked as concentrations, others as masses. above hands layer l's
      // bottom outflow to layer l+1 as its top inflow.
      const SoluteFlows f = tr_.evaporating ? concentration_layer(l, above) : mass_layer(l, above);
      above = f.out_bottom;
      if (flows) flows[l] = f;
    }
  }

 private:
  bool reduced(int l) const { return k_.factor[l] <= NOT_REDUCED; }
  double aquifer_return(int l) const {
    return cell_.groundwater_model && st_.aquifer ? *st_.aquifer * w_.rising[l] * c_ : 0;
  }

  SoluteFlows concentration_layer(int l, double above) {
    const int n = cell_.layers;
    const double* u = st_.u;
    const double* u0 = st_.u0;
    const double* q = w_.q;
    SoluteFlows f;
    // A non-negative q[0] carries layer 1's starting state out through the top, as a negative
    // inflow. A negative q[0] brings the surface state u0[0] in.
    if (l == 1)
      f.in_top = q[0] >= 0 ? -u0[1] * q[0] * c_ : -q[0] * u0[0] * c_;
    else
      f.in_top = above;
    // Outflow above the layer's water leaves at the state of the layer above.
    auto split = [&](double total, double part) {
      // The scaled part leaves at layer l's state and the excess at the state of layer l-1.
      return reduced(l) ? (total - part) * u[l - 1] * c_ + u[l] * part * c_ : total * u[l] * c_;
    };
    // Upward flow (q[l] > 0) brings layer l+1's starting state in as a negative outflow. The
    // bottom layer has no neighbour below and gives 0.
    if (q[l] > 0)
      f.out_bottom = l < n ? -u0[l + 1] * q[l] * c_ : 0;
    else
      f.out_bottom = reduced(l) ? -u0[l] * k_.q_f[l] * c_ - (q[l] - k_.q_f[l]) * u[l - 1] * c_
                                : -u0[l] * q[l] * c_;
    f.lateral = split(w_.lateral[l], k_.lateral_f[l]);
    f.base = split(w_.base[l], k_.base_f[l]) - aquifer_return(l);
    f.river_out = split(w_.river_out[l], k_.river_out_f[l]);
    f.river_in = w_.river_in[l] > 0 ? w_.river_in[l] * st_.river * c_ : 0;
    // Concentration tracers collect flux over c_, a rate-weighted sum; transport_solutes divides
    // it by the cell totals afterwards.
    st_.interflow += f.lateral / c_;
    st_.baseflow += f.base / c_;
    st_.exfiltration += f.river_out / c_;
    const double water = w_.theta[l] * MM_PER_M * w_.d[l];
    // The new concentration is the starting amount plus the net of all fluxes, over the current
    // water in mm. A dry layer gets 0.
    st_.u[l] = w_.theta[l] > 0 ? (u0[l] * w_.d[l] * w_.theta0[l] * MM_PER_M + f.in_top -
                                  f.out_bottom - f.lateral - f.base - f.river_out + f.river_in) /
                                     water
                               : 0;
    return f;
  }

  // Mass share of layer l's mass moved by water rate rate.
  double share(double rate, int l, double mass) const {
    // Moves the fraction rate*dt/d of the water theta0; for example, rate 1e-6, dt 3600, d 0.1 and
    // theta0 0.3 move 0.036/0.3 = 12% of the mass.
    return w_.theta0[l] > MIN_WATER ? cell_.dt * rate / w_.d[l] * mass / w_.theta0[l] : 0;
  }
  // Mass share of the layer above carried by the excess rate. The share of a
  // layer is its mass times the excess water over its water, both in metres.
  double excess_share(int l, double excess) const {
    const double upper = st_.u[l - 1];
    // Layer 1's excess draws on the surface water runoff_*dt. With no surface water it moves
    // nothing.
    if (l == 1) return runoff_ > 0 ? excess * cell_.dt * upper / (runoff_ * cell_.dt) : 0;
    return w_.theta[l - 1] > 0 ? excess * cell_.dt * upper / (w_.theta[l - 1] * w_.d[l - 1]) : 0;
  }
  // A lateral, base or river outflow of a non-evaporating tracer.
  double mass_outflow(int l, double total, double part) const {
    const double cap = total * tr_.max_conc * c_;
    double moved;
    if (!reduced(l)) {
      moved = share(total, l, st_.u[l]);
    } else {
      moved = share(part, l, st_.u[l]);
      if (w_.theta0[l - 1] > MIN_WATER) moved += excess_share(l, total - part);
    }
    // A flow never carries more than its rate at max_conc.
    return std::min(cap, moved);
  }

  SoluteFlows mass_layer(int l, double above) {
    const int n = cell_.layers;
    const double* u0 = st_.u0;
    const double* q = w_.q;
    const double kappa_c = tr_.max_conc * c_;
    SoluteFlows f;
    if (l == 1) {
      if (q[0] >= 0) {
        f.in_top = -std::min(q[0] * kappa_c, share(q[0], 1, u0[1]));
      } else {
        // Infiltration takes the share -q[0]/runoff_ of the surface mass u0[0], capped at
        // max_conc.
        const double r = runoff_ > 0 ? -q[0] / runoff_ : 0;
        f.in_top = std::min(r * u0[0], -q[0] * kappa_c);
      }
    } else {
      f.in_top = above;
    }
    if (q[l] > 0) {
      f.out_bottom = l < n ? std::max(-share(q[l], l + 1, u0[l + 1]), -q[l] * kappa_c) : 0;
    } else {
      double moved;
      if (!reduced(l)) {
        // For downward flow q[l] <= 0, so passing -u0[l] makes the moved mass positive.
        moved = share(q[l], l, -u0[l]);
      } else {
        moved = share(k_.q_f[l], l, -u0[l]);
        moved -= excess_share(l, q[l] - k_.q_f[l]);
      }
      f.out_bottom = std::min(moved, -q[l] * kappa_c);
    }
    f.lateral = mass_outflow(l, w_.lateral[l], k_.lateral_f[l]);
    f.base = mass_outflow(l, w_.base[l], k_.base_f[l]) - aquifer_return(l);
    f.river_out = mass_outflow(l, w_.river_out[l], k_.river_out_f[l]);
    f.river_in = w_.river_in[l] > 0 ? w_.river_in[l] * st_.river * c_ : 0;
    st_.interflow += f.lateral;
    st_.baseflow += f.base;
    st_.exfiltration += f.river_out;
    st_.u[l] = u0[l] + f.in_top - f.out_bottom - f.lateral - f.base - f.river_out + f.river_in;
    // Mass entering layer 1 from the surface is taken off the surface store u[0].
    if (l == 1) st_.u[0] -= f.in_top;
    return f;
  }

  const SoluteCell& cell_;
  const SoluteWater& w_;
  const SoluteWork& k_;
  const SoluteTracer& tr_;
  SoluteTracerState& st_;
  double c_;       // [mm per (m s-1)] over the sub-step
  double runoff_;  // P - q(0): water at the surface [m s-1]
};

// Mixes layers g..n (and the aquifer layer below the column).
void mix_saturated(const SoluteCell& cell, const SoluteWater& w, const SoluteTracer& tracer,
                   SoluteTracerState& st) {
  const int n = cell.layers, g = groundwater_layer(cell);
  if (g > n) return;
  double mass = 0, water = 0;
  for (int l = g; l <= n; ++l) {
    // Concentrations are weighted by water to get mass; mass tracers already hold mass.
    mass += tracer.evaporating ? st.u[l] * w.theta[l] * w.d[l] : st.u[l];
    water += w.theta[l] * w.d[l];
  }
  const bool aquifer = cell.groundwater_model && st.aquifer;
  // The aquifer part below the column; none when the column reaches deeper.
  const double below = aquifer ? std::max(0.0, cell.aquifer_thickness - (w.z[0] - w.z[n])) : 0;
  if (aquifer) {
    const double sat = tracer.evaporating ? w.theta_sat[n] : w.theta_sat[g];
    mass += *st.aquifer * sat * below * (tracer.evaporating ? 1 : MM_PER_M);
    water += below * sat;
  }
  // All layers from g down share one concentration. No water gives 0.
  const double mixed = water > 0 ? mass / water : 0;
  for (int l = g; l <= n; ++l)
    st.u[l] = tracer.evaporating ? mixed : w.d[l] * w.theta[l] * mixed;
  // The aquifer takes the mixed value back, divided by MM_PER_M for mass tracers.
  if (aquifer) *st.aquifer = tracer.evaporating ? st.u[n] : mixed / MM_PER_M;
}

}  // namespace

int transport_depth(const SoluteCell& cell, const SoluteWater& water) noexcept {
  const int n = cell.layers, g = groundwater_layer(cell);
  // Transport reaches one layer below the groundwater layer. It then continues down while the next
  // layer receives rising water, and after that while the next layer has river exchange.
  if (g >= n) return n;
  int m = g + 1;
  while (m < n && water.rising[m + 1] > 0) ++m;
  while (m < n && (water.river_in[m + 1] > 0 || water.river_out[m + 1] > 0)) ++m;
  return m;
}

int transport_solutes(const SoluteCell& cell, const SoluteWater& water, const SoluteWork& work,
                      const SoluteTracer* tracers, SoluteTracerState* states, int tracer_count,
                      SoluteFlows* flows) noexcept {
  const int n = cell.layers;
  const double dt = cell.dt;
  // Starting states are copied first, so every update reads the state from before this sub-step.
  for (int j = 0; j < tracer_count; ++j)
    std::copy(states[j].u, states[j].u + n + 1, states[j].u0);
  const int depth = transport_depth(cell, water);
  for (int l = 1; l <= depth; ++l) {
    double& h = work.available[l];
    double& f = work.factor[l];
    h = 0;
    f = 1;
    // Outflows that a layer's water cannot cover within dt are scaled by f = h/out; for example, h
    // 2e-6 and out 4e-6 give f 0.5. A downward q counts as outflow.
    if (water.theta0[l] > 0) {
      h = water.theta0[l] * water.d[l] / dt;
      const double out = water.lateral[l] + water.base[l] - water.q[l] + water.river_out[l];
      if (out > h && h > 0) f = h / out;
    }
    work.lateral_f[l] = f * water.lateral[l];
    work.base_f[l] = f * water.base[l];
    work.river_out_f[l] = f * water.river_out[l];
    work.q_f[l] = f * water.q[l];
  }
  for (int j = 0; j < tracer_count; ++j) {
    const SoluteTracer& tracer = tracers[j];
    SoluteTracerState& st = states[j];
    st.interflow = st.baseflow = st.exfiltration = 0;
    // flows holds n+1 entries per tracer, with tracer j starting at j*(n+1).
    TracerPass(cell, water, work, tracer, st)
        .run(depth, flows ? flows + static_cast<size_t>(j) * static_cast<size_t>(n + 1) : nullptr);
    if (tracer.evaporating) {
      // The collected sums become mean concentrations once divided by the cell totals. A zero
      // total gives 0.
      st.interflow = cell.interflow_total > 0 ? st.interflow / cell.interflow_total : 0;
      st.baseflow = cell.baseflow > 0 ? st.baseflow / cell.baseflow : 0;
      st.exfiltration = cell.groundwater_model && cell.exfiltration_total > 0
                            ? st.exfiltration / cell.exfiltration_total
                            : 0;
    }
    mix_saturated(cell, water, tracer, st);
    // Decay scales every entry 0..n, the surface included, once per call after mixing.
    if (tracer.radioactive)
      for (int l = 0; l <= n; ++l) st.u[l] *= tracer.decay;
  }
  return depth;
}

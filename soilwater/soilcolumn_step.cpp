// The step of one soil column over one call (see soilcolumn_step.h).
#include "soilwater/soilcolumn_step.h"

#include <algorithm>
#include <cmath>

#include "modelbase/units.h"
#include "soilwater/soilcolumn_fluxes.h"
#include "soilwater/soilcolumn_groundwater.h"
#include "soilwater/soilcolumn_input.h"
#include "soilwater/soilcolumn_tracers.h"
#include "soilwater/unsatzon_column_services.h"
#include "soilwater/unsatzon_means.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"

namespace {

constexpr double SOLID_SNOW_BYPASS = 10.0;   // [mm] solid snow above which input bypasses
constexpr double LAKE_POND_LIMIT = 1.0;      // [mm] a lake pond from which macropores stop
constexpr int BALANCE_PASSES = 10;           // passes of balance_layers per iteration
constexpr int LOOSER_TOLERANCE_PASS = 21;    // pass from which the tolerance is 5 x max_error
constexpr int LONG_ITERATION = 101;          // passes from which a sub-step is logged
constexpr double MIN_STORAGE_COEFFICIENT = 0.01;  // [-]
constexpr double NO_VALUE = -9999;
// [-] the least unfrozen share the dynamic step assumes of a frozen layer
constexpr double FROZEN_CONDUCTIVITY_FLOOR = 0.5;

size_t index_of(int i) { return static_cast<size_t>(i); }

}  // namespace

ColumnWork::ColumnWork(int layers, int vegetation_layers, int tracer_count)
    : heat(layers), n(layers) {
  const size_t per = index_of(layers) + 1;
  const size_t veg = index_of(std::max(vegetation_layers, 0)) + 1;
  constexpr size_t LAYER_ARRAYS = 22;
  buffer.assign(per * LAYER_ARRAYS + 2 * veg, 0.0);
  double* p = buffer.data();
  auto next = [&](size_t count) {
    double* a = p;
    p += count;
    return a;
  };
  for (double** a : {&theta0, &theta_iter, &theta_b, &psi0, &lateral, &river_in, &river_out,
                     &from_below, &to_base, &field_cap, &ksat, &macro_capacity, &macro_in,
                     &root_fraction, &root_weight, &veg_transpiration, &veg_evaporation, &scratch,
                     &cell_transpiration, &cell_evaporation, &last_interflow})
    *a = next(per);
  next(per);
  share = next(veg);
  transpiration = next(veg);
  flags = std::make_unique<bool[]>(veg);
  has_landuse = flags.get();

  const size_t tracers = index_of(std::max(tracer_count, 0));
  constexpr size_t PER_TRACER_VALUES = 9;
  constexpr size_t SOLUTE_ARRAYS = 6;
  tracer_buffer.assign(tracers * PER_TRACER_VALUES + per * (1 + SOLUTE_ARRAYS + tracers), 0.0);
  p = tracer_buffer.data();
  for (double** a : {&tracer_direct, &tracer_lateral, &tracer_base, &tracer_exfiltration,
                     &tracer_decayed, &direct_water, &lateral_water, &base_water,
                     &exfiltration_water})
    *a = next(tracers);
  theta_start = next(per);
  for (double** a : {&solute_work.available, &solute_work.factor, &solute_work.lateral_f,
                     &solute_work.base_f, &solute_work.river_out_f, &solute_work.q_f})
    *a = next(per);
  solute_tracers.resize(tracers);
  solute_states.resize(tracers);
  for (SoluteTracerState& st : solute_states) st.u0 = next(per);
}

int water_substeps(const ColumnStepSettings& s, const ColumnInput& in, const double* theta,
                   double groundwater_level, const double* unfrozen) {
  if (s.method != 3) return 1;
  const soil_entry& soil = *in.soil;
  const double input_of_call = in.water_input / s.calls_per_step;
  const int g = static_cast<int>(groundwater_level);
  double step = s.call_seconds;
  for (int k = 1; k <= s.layers && (k == 1 || k < g); ++k) {
    const double limit =
        unfrozen != nullptr ? std::max(FROZEN_CONDUCTIVITY_FLOOR, unfrozen[k]) : 1.0;
    const double kr =
        input_of_call > 0 ? 1.0 : soil.relative_conductivity_from_theta(k, theta[k], limit);
    if (!(kr > 0)) continue;
    step = std::min(step, soil.thickness[index_of(k)] / (kr * soil.ksat[index_of(k)]));
  }
  step = std::max(step, s.min_step);
  return std::max(1, static_cast<int>(std::ceil(s.call_seconds / step)));
}

namespace {

// What one call fixes before its water sub-steps, and what runs on from one
// sub-step to the next.
struct CallFrame {
  GroundwaterColumn col;
  FluxCell flux;
  SubstepCounts counts;
  bool heat = false;                 // heat transfer runs in this column
  bool dumping = false;              // dump mode: snapshot and checks
  const double* unfrozen = nullptr;  // [-] 1..n with heat transfer, else null
  int nw = 1;                        // water sub-steps of the call
  double dt = 0;                     // [s] water sub-step
  double f = 0;                      // [mm per (m s-1)] of a water sub-step
  double dt_heat = 0;                // [s] heat sub-step
  bool table_from_state = false;     // the old table follows from the water contents
  int lowest = 1;                    // deepest layer that evaporation reached
  double mean_suction = 0;           // [m] of the last compute_heads
  double table = 0, old_table = 0;   // [m] groundwater table after and before a sub-step
  double old_storage = 0;            // [mm] saturated storage at the sub-step start
};

// The water that reaches the surface in one sub-step and where it goes
// before the iteration.
struct SurfaceInput {
  double water = 0;           // W [mm] left for the surface after bypass and pond
  double silting = 0;         // U [mm] silting-up water
  double bypass = 0;          // [mm] snow bypass (0 with a pond, which holds it)
  double pond_before = 0;     // [mm] pond content at the sub-step start
  double pond_content = 0;    // [mm] pond water the surface offers
  double silting_direct = 0;  // [mm] silting-up water sent to direct flow
  double rate = 0;            // [m s-1] input rate left after the macropores
  double bypass_rate = 0;     // [m s-1]
  double macro = 0;           // [mm] into the macropores
};

// The groundwater layer and base flow the iteration starts from.
struct BaseFlow {
  double rate = 0;      // [m s-1] taken (negative: fed from below)
  int level = 1;        // groundwater layer
  double theta_gw = 0;  // [m3 m-3] of the groundwater layer
};

struct IterationOutcome {
  int passes = 0;
  double change = 0;  // [m3 m-3] last change of the water contents
  FluxResult fluxes;
  RiverTotals river;
};

// The water of one sub-step as the tracers see it.
struct TracerColumn {
  const ColumnStepSettings& s;
  const ColumnInput& in;
  ColumnState& state;
  ColumnWork& w;
  int level;             // groundwater layer after the iteration
  double dt, f;          // [s], [mm per (m s-1)]
  double baseflow;       // [m s-1] base-flow rate taken
  double lateral;        // [m s-1] interflow and drainage of all layers
  double exfiltration;   // [m s-1] to the river
  double surface_water;  // [m s-1] water of the surface that did not infiltrate
};

// The layer whose bottom reaches the clay depth (the last one when the
// column is shallower); 0 without a clay layer.
int clay_layer(const ColumnInput& in, int n, const double* d) {
  int clay = 0;
  if (in.clay_depth > 0) {
    clay = n;
    double bottom = 0;
    for (int k = 1; k <= n; ++k) {
      bottom += d[k];
      if (bottom >= in.clay_depth) {
        clay = k;
        break;
      }
    }
  }
  return clay;
}

// Everything the call fixes before its first water sub-step: field
// capacities, cleared totals, the sub-step counts (with heat transfer
// aligned with the heat sub-steps), the tracers' decay per sub-step and the
// flux settings of the cell.
CallFrame prepare_call(const ColumnStepSettings& s, const ColumnInput& in, ColumnState& state,
                       ColumnWork& w, ColumnResult& result) {
  const soil_entry& soil = *in.soil;
  const int n = s.layers;
  const int veg = s.vegetation_layers;
  const double* d = soil.thickness.data();
  CallFrame c;
  w.notices.clear();
  for (int k = 1; k <= n; ++k) w.field_cap[k] = soil.theta_from_suction(k, FIELD_CAPACITY_SUCTION);
  const int tracers = s.tracer_count;
  for (int j = 0; j < tracers; ++j) {
    w.tracer_direct[j] = w.tracer_lateral[j] = w.tracer_base[j] = w.tracer_exfiltration[j] = 0;
    w.tracer_decayed[j] = 0;
    w.direct_water[j] = w.lateral_water[j] = w.base_water[j] = w.exfiltration_water[j] = 0;
  }
  for (int k = 0; k <= veg; ++k) {
    w.transpiration[k] = 0;
    w.has_landuse[k] = k >= 1 && in.vegetation[k].landuse != nullptr;
  }
  GroundwaterColumn& col = c.col;
  col.layers = n;
  col.d = d;
  col.z = in.z;
  col.theta_sat = soil.theta_sat.data();
  col.theta_res = soil.theta_res.data();
  col.field_cap = w.field_cap;

  // A column whose table was never found (or a start state whose table was
  // placed by another rule) starts from the table its water contents give.
  c.table_from_state = in.table_from_state || state.groundwater_level < 1;
  if (state.groundwater_level < 1) state.groundwater_level = groundwater_layer_of(col, state.theta);

  // With heat transfer the heat sub-steps follow from a trial over the
  // model step, and the water sub-steps are aligned with them.
  c.heat = s.heat && s.heat_settings != nullptr && in.heat != nullptr &&
           state.temperature != nullptr;
  const int heat_count =
      c.heat ? heat_substep_count(*s.heat_settings, soil, n, *in.heat, state.theta,
                                  s.step_seconds, state.temperature, w.heat)
             : 1;
  c.unfrozen = c.heat ? w.heat.unfrozen : nullptr;
  c.counts = align_substeps(
      water_substeps(s, in, state.theta, state.groundwater_level, c.unfrozen), heat_count);
  c.nw = c.counts.water;
  c.dt_heat = s.call_seconds / c.counts.heat;
  if (c.heat) {
    result.heat_substeps = c.counts.heat;
    result.heat_ratio = c.counts.ratio;
  }
  c.dumping = s.dump != nullptr && s.dump->dumpmode;
  c.dt = s.call_seconds / c.nw;
  c.f = c.dt * MM_PER_M;
  col.dt = c.dt;
  result.substeps = c.nw;
  // The call's decay is spread over its water sub-steps, so that a tracer
  // decays by the same factor per call whatever the sub-step count; the
  // step applies it after the transport (where the kernel would) to book
  // the mass it takes.
  for (int j = 0; j < tracers; ++j) {
    SoluteTracer& t = w.solute_tracers[index_of(j)];
    t = s.tracers[j];
    t.decay = t.radioactive ? std::pow(std::max(t.decay, 0.0), 1.0 / c.nw) : 1.0;
    t.radioactive = false;
  }

  FluxCell& flux = c.flux;
  flux.clay_layer = clay_layer(in, n, d);
  flux.tile_drainage = in.tile_drainage;
  flux.drainage_level = in.drainage_level;
  flux.drainage_distance = in.drainage_distance;
  flux.drainage_density = in.drainage_density;
  flux.tangens_beta = in.tangens_beta;
  flux.cellsize = in.river.cellsize;
  flux.k_sat_clay = in.k_sat_clay;
  flux.permafrost = in.permafrost;
  flux.thaw_depth = in.thaw_depth;
  flux.reduced_k_sat = in.reduced_k_sat;
  flux.unfrozen = c.unfrozen;
  return c;
}

// Shares of the sub-step and cleared work arrays.
void open_sub_step(const ColumnStepSettings& s, const ColumnInput& in, ColumnState& state,
                   ColumnWork& w, int nw) {
  const int n = s.layers;
  for (int k = 1; k <= s.vegetation_layers; ++k)
    w.share[k] = in.vegetation[k].potential / s.calls_per_step / nw;
  for (int k = 0; k <= n; ++k) {
    w.lateral[k] = w.river_in[k] = w.river_out[k] = w.from_below[k] = w.to_base[k] = 0;
    w.cell_transpiration[k] = w.cell_evaporation[k] = w.scratch[k] = 0;
    w.psi0[k] = 0;
    state.q[k] = 0;
    w.theta_start[k] = state.theta[k];
  }
}

// The table at the sub-step start (c.old_table) and the saturated storage
// below it (c.old_storage); with the groundwater model the layers below it
// take the aquifer's tracer.
void table_before_sub_step(const ColumnStepSettings& s, const ColumnInput& in, ColumnState& state,
                          CallFrame& c) {
  const int n = s.layers;
  const double* theta = state.theta;
  int old_layer;
  if (c.table_from_state) {
    old_layer = groundwater_layer_of(c.col, theta);
    c.old_table = table_height(c.col, old_layer, theta[1], theta[old_layer]);
    c.table_from_state = false;
  } else {
    old_layer = std::clamp(static_cast<int>(state.groundwater_level), 1, n);
    c.old_table = state.groundwater_distance + in.z[0];
  }
  c.old_storage = saturated_storage(c.col, old_layer, c.old_table, theta);
  if (s.groundwater_model && state.aquifer != nullptr)
    for (int j = 0; j < s.tracer_count; ++j)
      tracers_below_table(s.tracers[j], n, old_layer, state.aquifer[j], state.theta,
                          in.soil->thickness.data(), state.tracer[j]);
}

// The water that reaches the surface: snow bypass, the tracers it brings
// into the surface store, pond or silting-up water serving the vegetation,
// the input rate and what the macropores take of it.
SurfaceInput surface_input(const ColumnStepSettings& s, const ColumnInput& in,
                           ColumnState& state, ColumnWork& w, const CallFrame& c,
                           ColumnResult& result) {
  const soil_entry& soil = *in.soil;
  const int n = s.layers;
  const int veg = s.vegetation_layers;
  SurfaceInput top;
  top.water = in.water_input / s.calls_per_step / c.nw;
  top.silting = in.silting / c.nw;
  result.input += top.water + top.silting;

  if (in.snow_solid > SOLID_SNOW_BYPASS && top.water > 0) {
    top.bypass = in.snow_fraction * top.water;
    top.water -= top.bypass;
  }
  top.pond_before = state.pond;
  if (s.tracer_count > 0) {
    SurfaceTracerWater water;
    water.input = top.water;
    water.bypass = top.bypass;
    water.silting = top.silting;
    water.silting_in = s.silting_storage;
    water.pond = in.pond;
    water.pond_content = top.pond_before;
    for (int j = 0; j < s.tracer_count; ++j)
      surface_tracer_input(s.tracers[j], water, in.tracer[j].input, state.tracer[j][0]);
  }
  if (in.pond) {
    const double standing = state.pond + top.silting + top.bypass;
    const double left = serve_transpiration(standing, veg, w.has_landuse, w.share, w.transpiration);
    top.water += left;
    top.pond_content = top.water;
    top.bypass = 0;
  } else if (s.silting_storage) {
    const double left =
        serve_transpiration(top.silting, veg, w.has_landuse, w.share, w.transpiration);
    top.water += left;
  } else {
    top.silting_direct = top.silting;
  }

  top.rate = top.water / c.f;
  top.bypass_rate = top.bypass / c.f;
  for (int k = 0; k <= n; ++k) w.macro_capacity[k] = w.macro_in[k] = 0;
  const bool macropores =
      s.lake_switch == 0 ||
      (s.lake_switch == 1 && (!in.lake_cell || top.pond_before < LAKE_POND_LIMIT));
  if (macropores) {
    double rate_mm = top.rate * MM_PER_M;
    top.macro = macropore_infiltration(soil, n, rate_mm, soil.thickness.data(),
                                       soil.theta_sat.data(), c.dt, state.theta, w.macro_capacity,
                                       w.macro_in);
    top.rate = rate_mm / MM_PER_M;
  }
  return top;
}

// Transpiration and soil evaporation of the vegetation layers, taken from
// the layers their roots reach; returns the soil evaporation [mm] and sets
// the root layers of the last vegetation layer.
double vegetation_withdrawal(const ColumnStepSettings& s, const ColumnInput& in,
                             ColumnState& state, ColumnWork& w, CallFrame& c, int& last_roots) {
  const soil_entry& soil = *in.soil;
  const int n = s.layers;
  const int veg = s.vegetation_layers;
  const double* d = soil.thickness.data();
  double* theta = state.theta;
  const int level_before = static_cast<int>(state.groundwater_level);
  double evaporation = 0;
  for (int k = 1; k <= veg; ++k) {
    if (!w.has_landuse[k]) continue;
    const VegetationInput& v = in.vegetation[k];
    const bool last_layer = k == veg || !w.has_landuse[k + 1];
    VegetationDemand demand;
    demand.root_dist = v.landuse->get_root_dist();
    demand.hredu_dry = v.landuse->get_hredu_dry();
    demand.tredu_wet = v.landuse->get_tredu_wet();
    demand.limit_redu_wet = v.landuse->get_limit_redu_wet();
    demand.coverage = v.coverage;
    demand.potential = w.share[k] / c.f;
    demand.soil_evaporation =
        last_layer ? in.potential_evaporation / s.calls_per_step / c.nw / c.f : 0;
    demand.pass_on_limit = level_before;
    double root_depth = v.root_depth;
    double evaporation_total = 0;
    const ExtractionLayers out{w.root_fraction,     w.root_weight,     w.veg_transpiration,
                               w.scratch,           w.veg_evaporation, &evaporation_total};
    const int roots = extract_transpiration(soil, n, demand, c.dt, soil.EvapMaxDepth, root_depth,
                                            d, soil.theta_sat.data(), soil.theta_res.data(),
                                            theta, in.z, out);
    last_roots = roots;
    const double taken =
        withdraw_transpiration(c.col, roots, level_before, theta, w.veg_transpiration);
    const double evaporated =
        withdraw_evaporation(c.col, roots, w.veg_evaporation, theta, c.lowest);
    w.transpiration[k] += taken * c.f;
    evaporation += evaporated * c.f;
    for (int l = 1; l <= n; ++l) {
      w.cell_transpiration[l] += w.veg_transpiration[l];
      if (l <= roots) w.cell_evaporation[l] += w.veg_evaporation[l];
    }
  }
  return evaporation;
}

// Base flow out of (or, negative, into) the column and the groundwater
// layer the iteration starts from; the water contents there become the
// iteration's start.
BaseFlow base_flow_before_iteration(const ColumnStepSettings& s, const ColumnInput& in,
                                    ColumnState& state, ColumnWork& w, const CallFrame& c) {
  double* theta = state.theta;
  BaseFlow b;
  b.rate = in.fixed_baseflow;
  if (!s.groundwater_model && !s.external_table)
    b.rate = in.q0 * std::exp(in.kelsqlat * state.groundwater_distance) /
             (s.calls_per_step * c.f * c.nw);
  if (b.rate < 0) fill_from_below(c.col, -b.rate, theta, w.from_below);
  b.level = groundwater_layer_of(c.col, theta);
  b.theta_gw = theta[b.level];
  if (b.rate >= 0) {
    const BaseflowExtraction ex = extract_baseflow(c.col, b.level, b.rate, theta, w.to_base);
    b.level = ex.level;
    b.theta_gw = ex.theta_gw;
    b.rate -= ex.missing;
  }
  state.groundwater_level = b.level;
  for (int k = 0; k <= s.layers; ++k) w.theta0[k] = w.theta_iter[k] = theta[k];
  return b;
}

// The column before the iteration, for a dump.
void snapshot_before_iteration(const ColumnStepSettings& s, const ColumnInput& in,
                               const ColumnState& state, ColumnWork& w, const CallFrame& c,
                               int last_roots, double rate, double baseflow) {
  const soil_entry& soil = *in.soil;
  const double* theta = state.theta;
  const double* arrays[] = {w.river_in,   w.river_out,          w.psi0,           w.theta0,
                            w.theta_iter, state.h,              in.z,             state.q,
                            w.lateral,    soil.theta_sat.data(), soil.thickness.data(), theta,
                            soil.theta_res.data(), theta,       w.heat.unfrozen,  state.temperature,
                            w.heat.lambda, w.heat.slope,        w.heat.capacity,  w.heat.g,
                            w.heat.t};
  DumpSnapshot& snap = w.snapshot;
  snap.take(s.layers, arrays, c.heat ? DUMP_WATER_ARRAYS + DUMP_HEAT_ARRAYS : DUMP_WATER_ARRAYS);
  snap.roots = last_roots;
  snap.mean_suction = c.mean_suction;
  snap.w = rate;
  snap.baseflow = baseflow;
  snap.transpiration.assign(w.transpiration, w.transpiration + s.vegetation_layers + 1);
  snap.dt_heat = c.dt_heat;
}

// The Richards-equation iteration of one water sub-step: heads, fluxes with
// interflow and river exchange, layer balance and relaxation until the
// water contents change less than the tolerance (five times looser from
// pass 21 on) or the passes run out.
IterationOutcome richards_iteration(const ColumnStepSettings& s, const ColumnInput& in,
                                    ColumnState& state, ColumnWork& w, CallFrame& c, int level,
                                    double rate) {
  const soil_entry& soil = *in.soil;
  const double* d = soil.thickness.data();
  const double* sat = soil.theta_sat.data();
  const double* res = soil.theta_res.data();
  const double* z = in.z;
  double* q = state.q;
  ColumnCell cell;
  cell.layers = s.layers;
  cell.groundwater_layer = level;
  cell.lowest_extraction = c.lowest;
  cell.dt = c.dt;
  cell.groundwater_distance = state.groundwater_distance;
  cell.groundwater_model = s.groundwater_model;
  cell.surface_interaction = s.surface_interaction;
  const FluxWork flux_work{w.ksat, w.field_cap};
  IterationOutcome it;
  double tolerance = s.max_error;
  int counter = 0;
  do {
    c.mean_suction = compute_heads(soil, cell, it.passes, w.river_in, w.river_out, w.theta0,
                                   w.theta_iter, z, c.unfrozen, state.h, w.psi0);
    ++it.passes;
    it.fluxes = compute_fluxes(soil, cell, c.flux, in.river, rate, sat, w.theta0, w.theta_iter, z,
                               state.h, d, q, w.lateral, w.river_in, w.river_out, it.river,
                               flux_work);
    balance_layers(cell, BALANCE_PASSES, w.river_in, w.river_out, w.theta0, sat, res, q,
                   w.lateral, d, w.theta_b, it.river);
    if (it.passes == LOOSER_TOLERANCE_PASS) tolerance = 5 * s.max_error;
    it.change = relax_theta(cell, it.passes, counter, w.river_in, w.river_out, state.theta,
                            w.theta_iter, w.theta0, q, w.lateral, d);
  } while (it.change > tolerance && static_cast<double>(it.passes) < s.max_iterations);
  return it;
}

// Checks the column after the heat sub-steps of water sub-step sub; a
// failing column asks for a dump of itself as it was before the iteration
// and, when asked, is repaired (base flow, water contents, temperatures).
// True when the call must stop there (-closeAfterDump).
bool check_sub_step(const ColumnStepSettings& s, const ColumnInput& in, ColumnState& state,
                    ColumnWork& w, const CallFrame& c, int sub, double& baseflow,
                    ColumnResult& result) {
  const int n = s.layers;
  const bool heat = c.heat;
  const double* sat = in.soil->theta_sat.data();
  const double t_surface = heat ? in.heat->n_factor * in.heat->t_air : 0;
  const double* t_before = heat ? w.snapshot.array(DUMP_STACK_TEMPERATURE, n) : nullptr;
  double* t = heat ? state.temperature : nullptr;
  const DumpCheck check = check_column(n, state.theta, sat, baseflow, t_before, t, t_surface);
  if (!check.failed()) return false;
  DumpSnapshot& snap = w.snapshot;
  const DumpCell cell = in.dump_cell != nullptr ? *in.dump_cell : DumpCell{};
  snap.soil_type = cell.soil_type;
  const int veg = s.vegetation_layers;
  if (cell.landuse != nullptr)
    snap.landuse.assign(cell.landuse + 1, cell.landuse + 1 + veg);
  else
    snap.landuse.assign(index_of(std::max(veg, 0)), 0.0);
  snap.hour = cell.hour;
  snap.day = cell.day;
  snap.month = cell.month;
  snap.year = cell.year;
  snap.water_substeps = c.counts.water;
  snap.dt_water = c.dt;
  snap.heat_substeps = c.counts.heat;
  snap.ratio = c.counts.ratio;
  snap.t_air = heat ? in.heat->t_air : 0;
  ColumnNotice& notice = w.notices.emplace_back();
  notice.kind = ColumnNotice::Kind::dump;
  notice.dump.check = check;
  notice.dump.name =
      dump_file_name(check, cell.row, cell.col, sub, cell.year, cell.month, cell.day, cell.hour);
  notice.dump.snapshot = snap;
  notice.dump.layers = n;
  notice.dump.vegetation = veg;
  notice.dump.heat = heat;
  result.dump_wanted = true;
  // The run ends with the dump; what the column would do next is of no use.
  if (s.dump->close_after_dump) return true;
  if (s.dump->repair_after_dump)
    repair_column(check, n, state.theta, sat, baseflow, t_before, t, t_surface);
  return false;
}

// Interflow of the layers above the table [m s-1]; the interflow of every
// layer is kept for the control cell.
double interflow_above_table(int n, int level, ColumnWork& w) {
  double interflow = 0;
  for (int k = 1; k <= n; ++k) {
    if (k < level) interflow += w.lateral[k];
    w.last_interflow[k] = w.lateral[k];
  }
  return interflow;
}

// The table after the iteration: the groundwater layer loses what leaves
// it (down to field capacity); returns the recharge across the table [mm].
double table_after_iteration(const ColumnStepSettings& s, const ColumnInput& in,
                             ColumnState& state, ColumnWork& w, CallFrame& c,
                             const BaseFlow& b, const RiverTotals& river) {
  const double* d = in.soil->thickness.data();
  const double* q = state.q;
  const int level = b.level;
  double theta_gw = b.theta_gw;
  double outflow = q[level - 1] + w.cell_transpiration[level] + w.cell_evaporation[level] +
                   w.lateral[level];
  if (s.groundwater_model) outflow += w.river_out[level] - w.river_in[level];
  if (outflow > 0) theta_gw = std::max(theta_gw - outflow * c.dt / d[level], w.field_cap[level]);
  c.table = table_height(c.col, level, state.theta[1], theta_gw);
  state.theta_gw = theta_gw;
  state.groundwater_distance = c.table - in.z[0];
  BalanceTerms terms;
  terms.table = c.table;
  terms.layer = level;
  terms.old_storage = c.old_storage;
  terms.baseflow = b.rate;
  terms.surface_from_below = w.from_below[0];
  terms.river_out = river.exfiltration;
  terms.river_in = river.infiltration;
  terms.groundwater_model = s.groundwater_model;
  terms.external_table = s.external_table;
  return column_balance_terms(c.col, terms, state.theta, q);
}

// Direct flow, infiltration excess and pond of the sub-step.
SurfaceRunoff surface_runoff_of_sub_step(const ColumnInput& in, ColumnState& state,
                                         const ColumnWork& w, const CallFrame& c,
                                         const SurfaceInput& top) {
  SurfaceWater water;
  water.w = top.rate;
  water.q0 = state.q[0];
  water.bypass = top.bypass_rate;
  water.from_below = w.from_below[0];
  water.macropore = top.macro;
  water.pond = in.pond;
  water.pond_content = top.pond_content;
  water.pond_max = in.pond_max;
  water.silting_direct = top.silting_direct;
  const SurfaceRunoff runoff = surface_runoff(water, c.f);
  if (in.pond) state.pond = runoff.pond;
  return runoff;
}

// Transports every tracer through the column, decays it and sends the
// direct flow's part of the surface store away; the amounts of the call
// grow. The transport already moves the infiltrating part of the surface
// store into the top layer, so it is not taken from the store again.
void move_tracers(const TracerColumn& c, SurfaceTracerRunoff surface) {
  const int n = c.s.layers;
  const soil_entry& soil = *c.in.soil;
  ColumnWork& w = c.w;
  SoluteCell cell;
  cell.layers = n;
  cell.groundwater_layer = c.level;
  cell.dt = c.dt;
  cell.exfiltration_total = c.exfiltration;
  cell.direct_runoff = c.surface_water;
  cell.interflow_total = c.lateral;
  cell.baseflow = c.baseflow;
  cell.groundwater_model = c.s.groundwater_model && c.state.aquifer != nullptr;
  cell.aquifer_thickness = c.in.aquifer_thickness;
  SoluteWater water{c.state.q,         c.state.theta, w.theta_start,  soil.theta_sat.data(),
                    soil.thickness.data(), c.in.z,      w.lateral,      w.to_base,
                    w.from_below,      w.river_in,    w.river_out};
  const int tracers = c.s.tracer_count;
  for (int j = 0; j < tracers; ++j) {
    SoluteTracerState& st = w.solute_states[index_of(j)];
    st.u = c.state.tracer[j];
    st.aquifer = cell.groundwater_model ? &c.state.aquifer[j] : nullptr;
    const RiverCell& river = c.in.river;
    st.river = river.infiltration_tracers != nullptr && j < river.tracer_count
                   ? river.infiltration_tracers[j + 1]
                   : 0;
  }
  transport_solutes(cell, water, w.solute_work, w.solute_tracers.data(), w.solute_states.data(),
                    tracers, nullptr);
  const double* d = soil.thickness.data();
  for (int j = 0; j < tracers; ++j) {
    const SoluteTracer& tracer = c.s.tracers[j];
    SoluteTracerState& st = w.solute_states[index_of(j)];
    double* u = st.u;
    if (tracer.radioactive) {
      const double delta = w.solute_tracers[index_of(j)].decay;
      double lost = (1 - delta) * u[0];
      u[0] *= delta;
      for (int l = 1; l <= n; ++l) {
        const double mass = tracer.evaporating ? u[l] * c.state.theta[l] * d[l] * MM_PER_M : u[l];
        lost += (1 - delta) * mass;
        u[l] *= delta;
      }
      w.tracer_decayed[j] += lost;
    }
    surface.has_silting = c.in.tracer[j].has_silting;
    surface.silting_conc = c.in.tracer[j].silting;
    const double direct = direct_flow_tracer(tracer, surface, c.f, u[0]);
    const double direct_water = surface.direct * c.f;
    const double lateral_water = c.lateral * c.f;
    const double base_water = c.baseflow * c.f;
    const double exfiltration_water = c.exfiltration * c.f;
    if (tracer.evaporating) {
      w.tracer_direct[j] += direct * direct_water;
      w.tracer_lateral[j] += st.interflow * lateral_water;
      w.tracer_base[j] += st.baseflow * base_water;
      w.tracer_exfiltration[j] += st.exfiltration * exfiltration_water;
    } else {
      w.tracer_direct[j] += direct;
      w.tracer_lateral[j] += st.interflow;
      w.tracer_base[j] += st.baseflow;
      w.tracer_exfiltration[j] += st.exfiltration;
    }
    w.direct_water[j] += direct_water;
    w.lateral_water[j] += lateral_water;
    w.base_water[j] += base_water;
    w.exfiltration_water[j] += exfiltration_water;
  }
}

// The tracers of the sub-step: through the column, then with the direct
// flow.
void tracers_of_sub_step(const ColumnStepSettings& s, const ColumnInput& in, ColumnState& state,
                         ColumnWork& w, const CallFrame& c, const SurfaceInput& top,
                         const SurfaceRunoff& runoff, const BaseFlow& b, double exfiltration) {
  const double f = c.f;
  const double* q = state.q;
  double lateral = 0;
  for (int k = 1; k <= s.layers; ++k) lateral += w.lateral[k];
  SurfaceTracerRunoff surface;
  const double standing = std::max((w.from_below[0] + top.rate + q[0] + top.bypass_rate) * f, 0.0);
  surface.pond = in.pond;
  surface.standing = standing;
  surface.overflow = in.pond && standing > in.pond_max;
  surface.direct = runoff.direct;
  surface.excess_direct = in.pond ? 0 : runoff.excess / f + w.from_below[0];
  surface.silting = top.silting_direct;
  TracerColumn tc{s,        in,       state,        w,           b.level,
                  c.dt,     f,        b.rate,       lateral,     exfiltration,
                  in.pond ? standing / f : surface.excess_direct};
  move_tracers(tc, surface);
}

// The sub-step's amounts added to the call's.
struct SubStepAmounts {
  double drainage = 0;     // [m s-1]
  double interflow = 0;    // [m s-1]
  double evaporation = 0;  // [mm]
  double recharge = 0;     // [mm]
};

void add_sub_step_totals(const ColumnStepSettings& s, const ColumnInput& in,
                         const ColumnState& state, const CallFrame& c, const SurfaceInput& top,
                         const SurfaceRunoff& runoff, const BaseFlow& b, const RiverTotals& river,
                         const SubStepAmounts& a, ColumnResult& result) {
  const double f = c.f;
  if (in.tile_drainage) result.drainage += a.drainage * f;
  result.directflow += runoff.direct * f;
  result.interflow += a.interflow * f;
  if (s.groundwater_model) {
    result.river_in += river.infiltration * f;
    result.river_out += river.exfiltration * f;
  }
  result.macropore += top.macro;
  result.evaporation += a.evaporation;
  result.recharge += a.recharge;
  if (a.recharge >= 0)
    result.percolation += a.recharge;
  else
    result.uprise += a.recharge;
  result.excess += runoff.excess;
  result.infiltration += runoff.infiltration;
  result.baseflow += b.rate * f;
  result.last_infiltration = -state.q[0] * f;
}

// The totals of the call: root-zone and column water, frozen ground,
// storage coefficient, the cell's transpiration and the tracers' means.
void totals_of_call(const ColumnStepSettings& s, const ColumnInput& in, const ColumnState& state,
                    ColumnWork& w, const CallFrame& c, ColumnResult& result) {
  const soil_entry& soil = *in.soil;
  const int n = s.layers;
  const int veg = s.vegetation_layers;
  const double* d = soil.thickness.data();
  const double* sat = soil.theta_sat.data();
  const double* theta = state.theta;
  double root = 0;
  for (int k = 1; k <= veg; ++k) root = std::max(root, in.vegetation[k].root_depth);
  const soil_column_view view{n, d, sat};
  if (root > 0) {
    result.sb1 = depth_weighted_mean(view, theta, mean_mode::amount, 0, root, NO_VALUE) / root;
    result.mean_suction_root = soil.suction_from_theta(1, result.sb1);
    result.has_root_suction = true;
  } else {
    result.sb1 = theta[1];
  }
  result.sb2 = depth_weighted_mean(view, theta, mean_mode::amount, 0, WHOLE_COLUMN_DEPTH, NO_VALUE) *
               MM_PER_M;
  result.root = root * MM_PER_M;

  if (c.heat) {
    freezing_temperatures(soil, n, s.heat_settings->frozen_share, w.heat.t_freeze);
    result.thaw_depth = thaw_depth(n, state.temperature, w.heat.t_freeze, in.z, in.heat->t_lower);
    result.frozen_below_table = frozen_below_table(n, state.temperature, w.heat.t_freeze, in.z, d,
                                                   result.thaw_depth, state.groundwater_level);
  }

  const int level = std::clamp(static_cast<int>(state.groundwater_level), 1, n);
  result.storage_coefficient =
      std::max(c.table < c.old_table ? sat[level] - w.field_cap[level] : sat[level] - theta[level],
               MIN_STORAGE_COEFFICIENT);
  for (int k = 1; k <= veg; ++k) w.transpiration[0] += w.transpiration[k];
  w.transpiration[0] += result.evaporation;
  // An evaporating tracer's values of the call are flow-weighted means.
  for (int j = 0; j < s.tracer_count; ++j) {
    if (!s.tracers[j].evaporating) continue;
    auto mean = [](double& v, double water) { v = water > 0 ? v / water : 0; };
    mean(w.tracer_direct[j], w.direct_water[j]);
    mean(w.tracer_lateral[j], w.lateral_water[j]);
    mean(w.tracer_base[j], w.base_water[j]);
    mean(w.tracer_exfiltration[j], w.exfiltration_water[j]);
  }
}

}  // namespace

ColumnResult soil_column_cell_step(const ColumnStepSettings& s, const ColumnInput& in,
                                   ColumnState& state, ColumnWork& w) {
  ColumnResult result;
  CallFrame c = prepare_call(s, in, state, w, result);
  for (int sub = 1; sub <= c.nw; ++sub) {
    open_sub_step(s, in, state, w, c.nw);
    table_before_sub_step(s, in, state, c);
    const SurfaceInput top = surface_input(s, in, state, w, c, result);
    int last_roots = 0;
    SubStepAmounts amounts;
    amounts.evaporation = vegetation_withdrawal(s, in, state, w, c, last_roots);
    BaseFlow base = base_flow_before_iteration(s, in, state, w, c);
    if (c.dumping) snapshot_before_iteration(s, in, state, w, c, last_roots, top.rate, base.rate);

    const IterationOutcome it = richards_iteration(s, in, state, w, c, base.level, top.rate);
    result.max_passes = std::max(result.max_passes, it.passes);
    result.passes += it.passes;
    // Heat sub-steps with the water of the iteration.
    if (c.heat)
      for (int i = 0; i < c.counts.ratio; ++i)
        heat_evaluation(*s.heat_settings, *in.soil, s.layers, *in.heat, state.theta, c.dt_heat,
                        true, state.temperature, w.heat, state.q, w.macro_in);
    if (c.dumping && check_sub_step(s, in, state, w, c, sub, base.rate, result)) {
      result.stopped = true;
      return result;
    }

    // River take: the record holds the step's mean rate.
    if (in.river.take != nullptr)
      settle_river_take(*in.river.take, it.river.infiltration * in.river.cellsize *
                                            in.river.cellsize * c.dt / s.step_seconds);
    if (it.passes >= LONG_ITERATION) {
      ColumnNotice& notice = w.notices.emplace_back();
      notice.kind = ColumnNotice::Kind::long_iteration;
      notice.passes = it.passes;
      notice.change = it.change;
    }
    amounts.interflow = interflow_above_table(s.layers, base.level, w);
    amounts.recharge = table_after_iteration(s, in, state, w, c, base, it.river);
    const SurfaceRunoff runoff = surface_runoff_of_sub_step(in, state, w, c, top);
    if (s.tracer_count > 0)
      tracers_of_sub_step(s, in, state, w, c, top, runoff, base, it.river.exfiltration);
    amounts.drainage = it.fluxes.drainage;
    add_sub_step_totals(s, in, state, c, top, runoff, base, it.river, amounts, result);
  }
  totals_of_call(s, in, state, w, c, result);
  return result;
}

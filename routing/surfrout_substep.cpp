// One sub-step of the surface routing: the direct runoff of the sub-step is
// put on the cells, routed in internal steps whose length follows the CFL
// limit of the flow velocities (explicit passes of methods 1 to 5 here, the
// implicit passes of method 6 in surfrout_implicit.cpp), delivered to the
// river cells and added, with the interflow, to the travel-time zones.
//
// Lateral transport: each pass first exchanges the halos, then every cell
// computes its own outflows from values that do not change during the pass
// (weights, velocities, discharges of its own stack levels), and the
// balance pass updates every cell from its own outflows and its
// neighbours' discharges towards it. The outflow of an internal step never
// exceeds the water the cell holds, so what leaves one cell is exactly what
// the others receive.
#include <algorithm>
#include <cmath>

#include "modelbase/cell_errors.h"
#include "modelbase/diagstream.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/parallel_cells.h"
#include "modelbase/units.h"
#include "routing/surfrout.h"
#include "settings/tracer_entry.h"

namespace {

// Only methods 3, 4 and 5 give true. routing_pass hands this flag to block_of, so methods 1, 2 and
// 6 take the other variant of the block.
bool water_method(int method) { return method >= 3 && method <= 5; }

}  // namespace

// Does nothing while flow_control is 0. Otherwise it loads the sub-step's direct runoff, runs
// internal steps until they cover the sub-step, and then books the results into the zones. Every
// process takes part, because the internal steps exchange halos and agree on a step length.
void surfaceroutingclass::time_step(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (flow_control == 0) return;
  cur_hour = hour;
  cur_day = day;
  cur_month = month;
  cur_year = year;
  // This is the length of one sub-step in the unit of s_min and s_max. For example, time_interval
  // 60 and 4 substeps give 60 / 4 * 60 = 900. A substeps value below 1 counts as 1.
  const double dt_sub = time_interval / std::max(substeps, 1) * 60;
  // Only method 6 keeps these records. Their count and sum start again from zero at each time
  // step, while their weight is left as it is.
  if (method == 6)
    for (auto* records : {&before, &after, &river_in})
      for (zone_record& r : *records) r.count = r.sum = 0;
  start_substep();
  // The first internal step is taken as s_min long. step_used passes the length of the previous
  // step to implicit_step.
  double step = s_min;
  double step_used = s_min;
  double covered = 0;
  int index = 0;
  int recompute = 0;
  last_passes = 0;
  // The loop stops once less than half of s_min is left, so rounding cannot add a tiny extra step.
  // For example, with dt_sub 900 and s_min 10 it runs while covered < 895. The last step is not
  // cut to fit, so covered can end above dt_sub.
  while (covered < dt_sub - 0.5 * s_min) {
    if (method == 6)
      implicit_step(index, step, step_used, dt_sub);
    else
      explicit_step(index, recompute, step, dt_sub);
    // covered grows after the step has run. The length chosen inside explicit_step at index 0
    // therefore already counts for step 0.
    covered += step;
    step_used = step;
    ++index;
  }
  last_internal_steps = index;
  last_step_length = step;
  finish_substep();
}

// The direct runoff is in mm. head receives it in metres, plus the elevation under method 6, so
// that head is a water level there. storage receives it unchanged in mm. directflow is then
// cleared, because balance_pass adds the water delivered to river cells back into it.
void surfaceroutingclass::start_substep() {
  grid_matrix& head = *own[HEAD].used;
  grid_matrix& head_old = *own[HEAD_OLD].used;
  grid_matrix& storage = *in.storage;
  grid_matrix& direct = *in.directflow;
  const grid_matrix& z = *in.elevation;
  own_cell_loop(zone_grid, row_shares::equal).on_this_process().run_noting([&](int r, int c) {
      head[r][c] = direct[r][c] / MM_PER_M + (method == 6 ? z[r][c] : 0);
      head_old[r][c] = head[r][c];
      storage[r][c] = direct[r][c];
      for (int t = 1; t <= tracer_count; ++t) {
        const size_t k = static_cast<size_t>(t);
        double& conc = tracers[k].storage[r][c];
        // The tracer concentration left in conc_qd becomes the starting storage concentration.
        // storage_conc and conc_qd are then cleared so that the balance pass can build them up
        // again.
        conc = (*conc_qd[k])[r][c];
        // Decay is applied once per sub-step, and only to radioactive tracers that have a storage
        // concentration slot (index above 0).
        if (storage_conc_index[k] > 0 && tracer_list[t].radioactive == 1)
          conc *= tracers[k].decay_factor;
        (*storage_conc[k])[r][c] = 0;
        (*conc_qd[k])[r][c] = 0;
      }
      direct[r][c] = 0;
  });
}

// Both passes read neighbour cells. The balance pass reads flux[r][c][opposite(d)] of each
// neighbour, so the halos of heads and fluxes must be current before and after each pass.
void surfaceroutingclass::exchange_explicit_halos() {
  exchange_halo(own[HEAD].index);
  exchange_halo(own[HEAD_OLD].index);
  exchange_halo_stack(own[FLUXES].index);
}

void surfaceroutingclass::explicit_step(int step_index, int& recompute, double& step,
                                        double dt_sub) {
  exchange_explicit_halos();
  // The velocities that cfl_limit reads must come from this pass. That is why the step length is
  // chosen only after routing_pass.
  routing_pass(step_index, recompute);
  exchange_explicit_halos();
  // The length is fixed once, on the first internal step. When the index later reaches recompute,
  // only the recompute index moves on. For example, foreseen 20 with dt_sub 900 and s_max 300
  // moves it 20 / 3 = 6.67, which is truncated to 6 steps ahead.
  if (step_index == 0)
    choose_step_length(dt_sub, step, foreseen_steps, recompute);
  else if (step_index == recompute)
    recompute = static_cast<int>(step_index + foreseen_steps / (dt_sub / s_max));
  balance_pass(step);
  exchange_explicit_halos();
}

void surfaceroutingclass::choose_step_length(double dt_sub, double& step, int& foreseen,
                                             int& recompute) {
  // all_min gives every process the same smallest limit. Without it, processes would step with
  // different lengths and their halo exchanges would no longer match.
  double limit = cfl_limit();
  comm().all_min(&limit);
  const surfrout::InternalSteps s = surfrout::internal_steps(dt_sub, limit, s_min, s_max);
  step = s.length;
  foreseen = s.foreseen;
  recompute = s.recompute;
}

void surfaceroutingclass::routing_pass(int pass, int recompute) {
  const bool water = water_method(method);
  const surfrout::FlowParams p = flow_params();
  stack_matrix& weights = own[WEIGHTS].stack;
  stack_matrix& velocity = own[VELOCITY].stack;
  stack_matrix& flux = own[FLUXES].stack;
  const grid_matrix& head = *own[HEAD].used;
  const grid_matrix& curvature = *own[PLANCURVATURE].used;
  const grid_matrix& shear = *own[CRITICAL_SHEAR].used;
  const grid_matrix& storage = *in.storage;
  const double longest = std::max(s_min, s_max);
  own_cell_loop(zone_grid, row_shares::equal).on_this_process().run_noting([&](int r, int c) {
      const bool river = river_cell(r, c);
      // A river cell's weights, velocities and fluxes are not written in this pass.
      if (river) return;  // a river cell sends nothing on
      const surfrout::SurfaceBlock b = block_of(r, c, water);
      // The cells of the first and last rows and columns never count as interior. For nrows 100
      // only rows 2 to 99 qualify, and only when the block is positive in every direction.
      bool interior = r >= 2 && r <= nrows - 1 && c >= 2 && c <= ncols - 1;
      for (int d = 1; interior && d <= surfrout::DIRECTIONS; ++d) interior = b.positive[d];
      const surfrout::SlopeAspect sa = surfrout::slope_aspect_of(b, false, interior, cellsize);
      surfrout::WeightsInput w;
      w.method = method;
      w.kind = sa.kind;
      w.slope = sa.slope;
      w.aspect = sa.aspect;
      w.plan_curvature = curvature[r][c];
      w.pass = pass;
      w.storage_mm = storage[r][c];
      double* cell_weights = weights[r][c];
      double* cell_velocity_levels = velocity[r][c];
      const int kind = surfrout::direction_weights_of(w, b, cell_weights, cell_velocity_levels);
      surfrout::VelocityCell cell;
      cell.kind = kind;
      cell.pass = pass;
      cell.recompute = recompute;
      cell.depth = head[r][c];
      cell.critical_shear = shear[r][c];
      cell.area = cell_area(r, c);
      cell.longest_step = longest;
      // The friction is taken from the land use only when the cell is not kept. Kept means weight
      // entry 0 equals 8, the pass is neither the first nor the recompute pass, and the method is
      // not 5. A kept cell gets a default Friction.
      const bool kept = cell_weights[0] == 8 && pass != 0 && pass != recompute && method != 5;
      const surfrout::Friction f =
          kept ? surfrout::Friction{} : friction_of(landuse_code(r, c), r, c);
      surfrout::cell_flows_of(p, f, cell, b, cell_weights, cell_velocity_levels, flux[r][c]);
      // The named critical section keeps reports from different threads from interleaving. Only
      // direction 1 is reported.
      if (fpe_flag != 0) {
#pragma omp critical(surfrout_fpe)
        report_fpe(r, c, 99, 0, cell_weights[1], cell_velocity_levels[1], flux[r][c][1], 0, 0);
      }
  });
}

void surfaceroutingclass::balance_pass(double step) {
  grid_matrix& head = *own[HEAD].used;
  grid_matrix& qin = *own[QIN].used;
  grid_matrix& qout = *own[QOUT].used;
  grid_matrix& storage = *in.storage;
  grid_matrix& direct = *in.directflow;
  // Neighbours' concentrations as they were at the start of the pass.
  for (int t = 1; t <= tracer_count; ++t) {
    const size_t k = static_cast<size_t>(t);
    // The loop below overwrites each cell's tracer storage in place. Neighbours must read the
    // values from the start of the pass, so the halos are exchanged and copied first.
    exchange_halo(tracers[k].storage_index);
    conc_copy[k] = tracers[k].storage.clone();
  }
  own_cell_loop(zone_grid, row_shares::equal).on_this_process().run_noting([&](int r, int c) {
      sum_cell_flows(r, c, step);
      // qin and qout come from sum_cell_flows already multiplied by the step length. Dividing by
      // the cell area and scaling by MM_PER_M puts them in the mm of storage.
      const double to_mm = MM_PER_M / cell_area(r, c);
      double in_mm = qin[r][c] * to_mm;
      double out_mm = qout[r][c] * to_mm;
      const double before_mm = storage[r][c];
      for (int t = 1; t <= tracer_count; ++t) {
        const size_t k = static_cast<size_t>(t);
        double& conc = tracers[k].storage[r][c];
        // Until the division further down, conc holds concentration times mm. That is the old
        // content, plus the inflowing tracer divided by the area, minus what the outflow carries
        // at the old concentration.
        conc = conc * before_mm + tracers[k].flux[r][c] / cell_area(r, c) - out_mm * conc;
      }
      double st = in_mm + before_mm - out_mm;
      // Outflow cannot take more than the cell holds, so out_mm is reduced by the deficit. For
      // example, 2 mm before, 1 mm in and 4 mm out give st = -1, so out_mm becomes 3 and st
      // becomes 0.
      if (st < 0) {
        out_mm += st;
        st = 0;
        for (int t = 1; t <= tracer_count; ++t) tracers[static_cast<size_t>(t)].storage[r][c] = 0;
      } else {
        for (int t = 1; t <= tracer_count; ++t) {
          double& conc = tracers[static_cast<size_t>(t)].storage[r][c];
          // This turns tracer content back into a concentration. When st is exactly 0 it gives 0
          // instead of dividing by zero.
          conc = st > 0 ? conc / st : 0;
        }
      }
      qin[r][c] = in_mm;
      qout[r][c] = out_mm;
      double depth = 0;
      // A river cell hands all of its water to directflow and its tracer content to conc_qd, and
      // keeps no storage or head. Both amounts therefore build up over the internal steps of the
      // sub-step.
      if (river_cell(r, c)) {
        direct[r][c] += st;
        for (int t = 1; t <= tracer_count; ++t) {
          const size_t k = static_cast<size_t>(t);
          double& conc = tracers[k].storage[r][c];
          (*conc_qd[k])[r][c] += conc * st;
          conc = 0;
        }
        st = 0;
      } else {
        // A non-river cell delivers nothing to directflow. Its head is the stored depth in metres,
        // with no elevation added.
        direct[r][c] = 0;
        for (int t = 1; t <= tracer_count; ++t) (*conc_qd[static_cast<size_t>(t)])[r][c] = 0;
        depth = st / MM_PER_M;
      }
      storage[r][c] = st;
      head[r][c] = depth;
  });
}

// Neighbours outside the grid or holding nodata in the zone grid add nothing. A neighbour's
// discharge towards this cell enters the sum with its sign, while only the positive outflows of
// the cell itself count.
void surfaceroutingclass::sum_cell_flows(int row, int col, double step) {
  const stack_matrix& flux = own[FLUXES].stack;
  double in_flow = 0;
  for (int t = 1; t <= tracer_count; ++t) tracers[static_cast<size_t>(t)].flux[row][col] = 0;
  for (int d = 1; d <= surfrout::DIRECTIONS; ++d) {
    const int r = row + surfrout::ROW_OFFSET[d];
    const int c = col + surfrout::COL_OFFSET[d];
    if (!inside(r, c) || (*zone_grid)[r][c] == nodata) continue;
    const double q = flux[r][c][surfrout::opposite(d)];
    in_flow += q;
    for (int t = 1; t <= tracer_count; ++t) {
      const size_t k = static_cast<size_t>(t);
      // If no start-of-pass copy was made, the current storage is used.
      const grid_matrix& conc = conc_copy[k].empty() ? tracers[k].storage : conc_copy[k];
      tracers[k].flux[row][col] += conc[r][c] * q;
    }
  }
  (*own[QIN].used)[row][col] = in_flow * step;
  // The scaling by MM_PER_M * step gives the same concentration-times-mm unit that balance_pass
  // forms as conc * before_mm once it divides by the cell area.
  for (int t = 1; t <= tracer_count; ++t)
    tracers[static_cast<size_t>(t)].flux[row][col] *= MM_PER_M * step;
  double out_flow = 0;
  for (int d = 1; d <= surfrout::DIRECTIONS; ++d)
    if (flux[row][col][d] > 0) out_flow += flux[row][col][d];
  (*own[QOUT].used)[row][col] = out_flow * step;
}

// Each row has its own entry, so cells of different rows never write the same minimum. The minimum
// over all rows is taken at the end. NO_CFL_LIMIT remains when no cell qualifies. For example,
// cellsize 100 and velocity 2 give a limit of 50.
double surfaceroutingclass::cfl_limit() {
  std::vector<double> row_limit = per_row(surfrout::NO_CFL_LIMIT);
  const stack_matrix& weights = own[WEIGHTS].stack;
  const stack_matrix& velocity = own[VELOCITY].stack;
  own_cell_loop(zone_grid, row_shares::equal).on_this_process().run_noting([&](int r, int c) {
      double& limit = row_limit[row_index(r)];
      for (int d = 1; d <= surfrout::DIRECTIONS; ++d) {
        const double v = velocity[r][c][d];
        // Method 6 counts every nonzero velocity, taking its absolute value. The other methods
        // count only directions whose weight and velocity both exceed their minimums.
        if (method == 6) {
          if (v != 0) limit = std::min(limit, std::fabs(cellsize / v));
        } else if (weights[r][c][d] > surfrout::MIN_CFL_WEIGHT && v > surfrout::MIN_CFL_VELOCITY) {
          limit = std::min(limit, cellsize / v);
        }
      }
  });
  double limit = surfrout::NO_CFL_LIMIT;
  for (const double l : row_limit) limit = std::min(limit, l);
  return limit;
}

void surfaceroutingclass::finish_substep() {
  const grid_matrix& storage = *in.storage;
  const grid_matrix& direct = *in.directflow;
  const grid_matrix& inter = *in.interflow;
  const double n_sub = std::max(substeps, 1);
  // One thread, row after row: the zone sums are formed in a fixed order,
  // the queues continued from process to process in the order of one
  // process, so that process 0 holds their sums.
  std::vector<zone_record*> records;
  // These are pointers to the records of every subbasin from 1 upwards, for water (index 0) and
  // each tracer, in both the direct and the interflow queue.
  for (auto* kind : {&queues.direct, &queues.interflow})
    for (auto& per_tracer : *kind)
      for (size_t s = 1; s < per_tracer.size(); ++s)
        for (zone_record& z : per_tracer[s]) records.push_back(&z);
  // A cell whose water is no finite number is kept out of the sums and
  // reported once the chain of processes has passed.
  cell_loop cells = own_cell_loop(zone_grid, row_shares::equal);
  cells.threaded(false).checking("surface routing");
  add_records_in_row_order(comm().handle(), records, [&] {
    // A cell that fails the finite check is skipped completely. Its tracers stay where they are
    // and nothing is added to the zones.
    cells.each_noting([&](int r, int c, const cell_note& finite) {
      if (!finite({{"SurfStorSiltingUp", storage[r][c]},
                   {"directflow", direct[r][c]},
                   {"interflow", inter[r][c]}}))
        return;
      const int s = subbasin_of(r, c);
      const bool river = river_cell(r, c);
      for (int t = 1; t <= tracer_count; ++t) {
        const size_t k = static_cast<size_t>(t);
        (*storage_conc[k])[r][c] = tracers[k].storage[r][c];
        tracers[k].storage[r][c] = 0;
        if (river) {
          double& conc = (*conc_qd[k])[r][c];
          // In a river cell, conc_qd holds tracer content built up by balance_pass, and dividing
          // by directflow makes it a concentration. For example, 6 divided by 3 gives 2.
          conc = direct[r][c] > 0 ? conc / direct[r][c] : 0;
        }
      }
      // Cells outside subbasins 1 to zone_count still have their tracers handled above, but they
      // add nothing to the statistics or the queues.
      if (s < 1 || s > zone_count) return;
      statistics[STAT_STORAGE]->add_value(r, c, s, storage[r][c], 1);
      const int zones_of = queues.zones_of(s);
      // Without a flow-time grid, every cell goes to zone 1. Otherwise the zone is limited to the
      // number of zones of its subbasin.
      const int zone =
          in.flow_times != nullptr ? std::min(flow_time_zone((*in.flow_times)[r][c]), zones_of) : 1;
      const double a = cell_weight(r, c);
      const size_t sk = static_cast<size_t>(s);
      const size_t zk = static_cast<size_t>(zone);
      zone_record& qd_rec = queues.direct[0][sk][zk];
      qd_rec.count += 1;
      qd_rec.weight += a;
      // The count and the weight grow for every cell, but the sum grows only for river cells.
      // Non-river cells have a directflow of 0 after balance_pass.
      if (river) qd_rec.sum += direct[r][c] * a * n_sub;
      zone_record& qi_rec = queues.interflow[0][sk][zk];
      qi_rec.count += 1;
      // Interflow of a sub-step counts for the whole step, as direct runoff.
      qi_rec.sum += inter[r][c] * a * n_sub;
      qi_rec.weight += a;
      for (int t = 1; t <= tracer_count; ++t) {
        const size_t k = static_cast<size_t>(t);
        const bool evaporating = tracer_list[t].evaporating == 1;
        zone_record& d = queues.direct[k][sk][zk];
        // Concentrations are weighted by the water they travel with. The count and the weight add
        // directflow, and the sum of an evaporating tracer is also multiplied by it.
        if (river) d.sum += (*conc_qd[k])[r][c] * a * n_sub * (evaporating ? direct[r][c] : 1.0);
        d.count += direct[r][c];
        d.weight += a * direct[r][c];
        zone_record& i = queues.interflow[k][sk][zk];
        i.sum += (*conc_qi[k])[r][c] * a * (evaporating ? inter[r][c] : 1.0);
        i.count += inter[r][c];
        i.weight += a * inter[r][c];
        // The tracer in storage is added per subbasin and weighted by the stored water.
        zone_record& st = tracers[k].zones[sk];
        st.sum += (*storage_conc[k])[r][c] * a * storage[r][c];
        st.count += storage[r][c];
        st.weight += a * storage[r][c];
      }
    });
  });
  // Runs on every process after the ordered sums.
  cells.agree();
}

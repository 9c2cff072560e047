// The flow solution of one sub-step: leakage between layers, the start heads
// (the top layer's from the unsaturated zone), transmissivities of every
// face, and per layer the over-relaxation sweeps (method 1) or one direct
// tridiagonal pass per row (method 2, gwflow_direct.cpp), with the
// convergence test over all processes and the count of oscillating cells.
//
// Method 1 sweeps in red-black order: a cell of one colour reads only
// neighbours of the other colour, and the halo rows are exchanged between
// the two colours, so that a sweep gives the same heads on any number of
// processes and threads.
#include <algorithm>
#include <cmath>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/parallel_cells.h"
#include "soilwater/gwflow.h"
#include "soilwater/gwflow_kernels.h"

namespace {

constexpr double CONFINED_MARGIN = 0.01;  // [m] head above the top that counts as confined
constexpr double CONFINED_MEASURE = 5;    // [-] a confined cell's change counts a fifth

// The value of a grid at a cell, or fallback where the grid holds no such row.
double held_value(const grid_matrix* g, int r, int c, double fallback) {
  if (g == nullptr || r < g->first_row() || r > g->last_row() || (*g)[r] == nullptr)
    return fallback;
  return (*g)[r][c];
}

}  // namespace

void gwflowclass::refresh_glacier_fraction() {
  const cell_ownership owner = ownership(zone_grid);
  if (glacier == nullptr) return;
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c)
      glacier_fraction[r][c] = owner.owns(r, c) ? std::clamp((*glacier)[r][c], 0.0, 1.0) : 0.0;
  exchange_halo(0, &glacier_fraction);
}

bool gwflowclass::admitted_neighbour(int row, int col, int nrow, int ncol) const {
  if (nrow < 1 || nrow > nrows || ncol < 1 || ncol > ncols) return false;
  const double z = zone_at(nrow, ncol);
  if (z == nodata) return false;
  return flow_control != 3 || z == zone_at(row, col);
}

void gwflowclass::compute_leakage(int j) {
  gw_layer& up = layers[static_cast<size_t>(j)];
  const gw_layer& low = layers[static_cast<size_t>(j + 1)];
  own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
    up.leakage[r][c] = glacier_at(r, c) >= 1
                           ? 0
                           : leakage_rate(up.head[r][c], low.head[r][c], low.upper_limit[r][c],
                                          (*up.colmation)[r][c]);
  });
}

void gwflowclass::start_substep_layer(int k) {
  gw_layer& L = layers[static_cast<size_t>(k)];
  constexpr double M_TO_MM = 1000;  // [mm m-1]
  own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
      if (glacier_at(r, c) >= 1) return;
      L.head_old_old[r][c] = L.head_old[r][c];
      if (k == 1) {
        const double d = (*gw_distance)[r][c];
        double h = (*elevation)[r][c] + d;
        if (std::fabs(d) < 0.001) {
          if (pond_used && ponding != nullptr)
            h += (*ponding)[r][c] / M_TO_MM;
          else if (silting_storage != nullptr && (*silting_storage)[r][c] > 0)
            h += (*silting_storage)[r][c] / M_TO_MM;
        }
        L.head[r][c] = L.head_old[r][c] = L.head_iter[r][c] = h;
      } else {
        L.head_old[r][c] = L.head_iter[r][c] = L.head[r][c];
      }
      // A fixed head holds from the start of the sub-step, so that its
      // neighbours read the same previous head on every process.
      const double fixed = (*L.fixed_head)[r][c];
      if (fixed != nodata) L.head[r][c] = L.head_old[r][c] = L.head_old_old[r][c] = fixed;
      for (int t = 1; t <= tracer_count; ++t) {
        const gw_tracer& tr = gw_tracers[static_cast<size_t>(t)];
        if (tr.radioactive)
          tr.layers[static_cast<size_t>(k)].storage[r][c] *= tr.decay_factor;
      }
  });
}

void gwflowclass::compute_transmissivities() {
  const cell_ownership owner = ownership(zone_grid);
  const int hf = halo_first(), hl = halo_last();
  for (int k = 1; k <= layers_n; ++k) {
    gw_layer& L = layers[static_cast<size_t>(k)];
    // Faces of cells that are not this process's: 0 unless the halo
    // exchange brings the owner's value.
    for (int r = hf; r <= hl; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (!owner.owns(r, c)) L.trans_x[r][c] = L.trans_y[r][c] = 0;
    const bool top = k == 1;
    auto effective = [&](int r, int c, double b) {
      if (!top) return b;
      if (frozen != nullptr) {
        const double f = held_value(frozen, r, c, nodata);
        return f > nodata ? std::max(0.0, b - f) : b;
      }
      if (thaw != nullptr) {
        const double d = held_value(thaw, r, c, nodata);
        return d > nodata ? std::min(b, -d) : b;
      }
      return b;
    };
    auto transmissivity = [&](int r, int c, const grid_matrix& k_dir, bool strict, double b_eff) {
      if (glacier_at(r, c) > 0) return 0.0;
      const double h = L.head[r][c], z = L.upper_limit[r][c];
      const bool confined = strict ? h > z + CONFINED_MARGIN : h >= z + CONFINED_MARGIN;
      return cell_transmissivity(k_dir[r][c], h, z, (*L.thickness)[r][c], b_eff, confined);
    };
    own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
        if (glacier_at(r, c) >= 1) {
          L.trans_x[r][c] = L.trans_y[r][c] = 0;
          return;
        }
        const double b_c = effective(r, c, (*L.thickness)[r][c]);
        auto face = [&](int nr, int nc, const grid_matrix& k_dir, bool strict_own) {
          face_cells f;
          f.t_c = transmissivity(r, c, k_dir, strict_own, b_c);
          f.h_c = L.head[r][c];
          f.k_c = k_dir[r][c];
          f.g_c = glacier_at(r, c);
          f.admitted = admitted_neighbour(r, c, nr, nc);
          if (f.admitted) {
            const double g_n = glacier_at(nr, nc);
            const double b_n = effective(nr, nc, g_n < 1 ? (*L.thickness)[nr][nc] : 0.0);
            f.t_n = transmissivity(nr, nc, k_dir, false, b_n);
            f.h_n = L.head[nr][nc];
            f.k_n = k_dir[nr][nc];
            f.g_n = g_n;
          }
          return face_transmissivity(f);
        };
        L.trans_x[r][c] = face(r, c + 1, *L.k_x, true);
        L.trans_y[r][c] = face(r + 1, c, *L.k_y, false);
    });
  }
}

double gwflowclass::sor_sweep(int k) {
  gw_layer& L = layers[static_cast<size_t>(k)];
  const gw_layer& top = layers[1];
  const grid_matrix* leak_in = &L.leakage;
  const grid_matrix* leak_out = k > 1 ? &layers[static_cast<size_t>(k - 1)].leakage : nullptr;
  const double area = dx * dy;
  const int rows = last_row - first_row + 1;
  // Per row, so that the sums do not depend on the threads (a row is walked
  // by one thread, from the west).
  std::vector<double> row_factor(static_cast<size_t>(std::max(rows, 0)), 0.0);
  std::vector<double> row_cells(row_factor.size(), 0.0);
  std::vector<double> row_measure(row_factor.size(), 0.0);
  for (int colour = 0; colour < 2; ++colour) {
    own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
        // Cells of this colour only: every second cell of a row.
        if ((r + c + colour) % 2 != 0 || glacier_at(r, c) >= 1) return;
        const size_t i = static_cast<size_t>(r - first_row);
        const double fixed = (*L.fixed_head)[r][c];
        if (fixed != nodata) {
          L.head[r][c] = L.head_old[r][c] = L.head_old_old[r][c] = fixed;
          return;
        }
        const double h = L.head[r][c], h0 = L.head_old[r][c];
        sor_cell_input in;
        auto neighbour = [&](int nr, int nc) {
          if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) return h;
          return (1 - alpha) * L.head_old[nr][nc] + alpha * L.head[nr][nc];
        };
        in.v[0] = neighbour(r - 1, c);
        in.v[1] = neighbour(r, c + 1);
        in.v[2] = neighbour(r + 1, c);
        in.v[3] = neighbour(r, c - 1);
        in.c[0] = r > 1 ? dx / dy * L.trans_y[r - 1][c] : 0;
        in.c[1] = dy / dx * L.trans_x[r][c];
        in.c[2] = dx / dy * L.trans_y[r][c];
        in.c[3] = c > 1 ? dy / dx * L.trans_x[r][c - 1] : 0;
        const bool confined = h0 >= L.upper_limit[r][c];
        in.storage = confined ? (*L.storage)[r][c] : (*top.storage)[r][c];
        const double q_fix = (*L.fixed_flux)[r][c];
        in.source = in.storage / dt * h0 + (*leak_in)[r][c] -
                    (leak_out != nullptr ? (*leak_out)[r][c] : 0.0) +
                    (q_fix > nodata ? q_fix : 0.0);
        in.h0 = h0;
        in.area = area;
        in.dt = dt;
        in.alpha = alpha;
        const double delta = sor_new_head(in) - h;
        const double measure = confined ? std::fabs(delta) / CONFINED_MEASURE : std::fabs(delta);
        row_measure[i] = std::max(row_measure[i], measure);
        if (adaptive != 0) {
          const double f = adaptive_relaxation(delta, h, L.head_iter[r][c]);
          L.head_iter[r][c] = h;
          L.head[r][c] = h + f * delta;
          row_factor[i] += f;
          row_cells[i] += 1;
        } else {
          L.head[r][c] = omega != 1 ? h + omega * delta : h + delta;
        }
    });
    if (colour == 0) exchange_halo(L.index[0]);
  }
  relax_sum = 0;
  relax_cells = 0;
  largest_change = 0;
  for (size_t i = 0; i < row_factor.size(); ++i) {
    relax_sum += row_factor[i];
    relax_cells += row_cells[i];
    largest_change = std::max(largest_change, row_measure[i]);
  }
  return largest_change;
}

int64_t gwflowclass::count_oscillations(const grid_matrix& h, const grid_matrix& h0,
                                        const grid_matrix& hp) {
  const int rows = last_row - first_row + 1;
  std::vector<int64_t> row_count(static_cast<size_t>(std::max(rows, 0)), 0);
  std::vector<double> row_sum(row_count.size(), 0.0), row_max(row_count.size(), 0.0);
  own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
    const size_t i = static_cast<size_t>(r - first_row);
    const double now = h[r][c] - h0[r][c];
    if (!oscillates(h0[r][c] - hp[r][c], now, max_error)) return;
    ++row_count[i];
    row_sum[i] += std::fabs(now);
    row_max[i] = std::max(row_max[i], std::fabs(now));
  });
  int64_t count = 0;
  double sum = 0, maximum = 0;
  for (size_t i = 0; i < row_count.size(); ++i) {
    count += row_count[i];
    sum += row_sum[i];
    maximum = std::max(maximum, row_max[i]);
  }
  if (divided()) {
    comm().all_sum(&count);
    comm().all_max(&maximum);
    sum = oscillation_sum_in_row_order(h, h0, hp, row_sum);
  }
  osc_sum = sum;
  osc_max = maximum;
  return count;
}

// The one-process order: row by row from the north, each row's cells from
// the west. A row that this process shares with the rank above goes on from
// the part that rank has added; one it shares with the rank below is left
// open for that rank to end.
double gwflowclass::oscillation_sum_in_row_order(const grid_matrix& h, const grid_matrix& h0,
                                                 const grid_matrix& hp,
                                                 const std::vector<double>& row_sum) {
  bool last_open = false;
  if (last_row >= first_row && rank > 0)
    for (int c = 1; c <= ncols && !last_open; ++c) {
      const int owner = cell_owner(last_row, c);
      last_open = owner >= 0 && owner < rank;
    }
  std::vector<double> running(1, 0.0);
  add_in_row_order(comm().handle(), running, [&](std::vector<double>& sums,
                                                std::vector<double>& carried) {
    for (int r = first_row; r <= last_row; ++r) {
      double part = row_sum[static_cast<size_t>(r - first_row)];
      if (r == first_row && !carried.empty()) {
        part = carried[0];
        carried.clear();
        const cell_ownership::row_test own = ownership(zone_grid).row(r);
        for (int c = 1; c <= ncols; ++c) {
          if (!own(c)) continue;
          const double now = h[r][c] - h0[r][c];
          if (oscillates(h0[r][c] - hp[r][c], now, max_error)) part += std::fabs(now);
        }
      }
      if (r == last_row && last_open)
        carried.assign(1, part);
      else
        sums[0] += part;
    }
  });
  double sum = running[0];
  comm().broadcast(sum, 0);
  return sum;
}

void gwflowclass::iterate_layer(int k) {
  gw_layer& L = layers[static_cast<size_t>(k)];
  iteration_count = 0;
  relax_sum = 0;
  relax_cells = 0;
  double err = 0;
  while (true) {
    ++iteration_count;
    exchange_layer_heads(k);
    double change = 0;
    if (method == 1) change = sor_sweep(k);
    if (method == 2) change = solve_rows_direct(k);
    err = change;
    if (divided()) err = comm().all_max(change);
    if (iteration_count >= max_iterations) break;
    if (!(err > max_error && method == 1)) break;
  }
  last_err = err;
  osc_count = count_oscillations(L.head, L.head_old, L.head_old_old);
  report_iterations(k);
}

void gwflowclass::report_iterations(int k) {
  if (method != 1) return;
  if (!progress_due(model_date{cur_year, cur_month, cur_day, cur_hour}, time_interval)) return;
  const double factor = adaptive != 0 ? (relax_cells > 0 ? relax_sum / relax_cells : 0) : omega;
  const double average = osc_count < 1 ? 0 : osc_sum / static_cast<double>(osc_count);
  diag_entry(*diag, "GWlevel ", k, ", MPI-rank ", rank, ", Steps ", iteration_count, " err ",
             last_err, ", SOR ", factor, ", osc. at ", static_cast<long long>(osc_count),
             " points (av: ", average, ", max ", osc_max, ")");
}

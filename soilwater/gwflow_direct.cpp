// Method 2 of the flow solution: one direct pass per layer and sub-step.
// Each row is cut into runs of cells between the cells that take no part
// (fixed heads, cells without any face with flow, cells outside the zone
// grid or fully glaciated, and with flow control 3 a change of zone); a run
// is one tridiagonal system along the row, implicit in the row's direction,
// with the flows to the north and south rows from the heads at the start of
// the sub-step.
//
// Every row is independent of the others, so the rows go to the threads as
// they come. A row that the division splits between processes is solved as
// one: each owner fills the equations of its own cells, the lowest-numbered
// owner gathers them and hands the whole row back, and every owner solves
// the same runs and keeps its own cells' heads. So a run that crosses a
// process boundary gives the heads of the undivided grid, on any number of
// processes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "modelbase/parallel_cells.h"
#include "soilwater/gwflow.h"
#include "soilwater/gwflow_kernels.h"

namespace {

// How a cell takes part in the pass; sent with its equation, so doubles.
constexpr double KIND_NONE = 0;      // not own, outside the zone grid or fully glaciated
constexpr double KIND_FIXED = 1;     // takes its fixed head
constexpr double KIND_ISOLATED = 2;  // no face with flow: only its fixed inflow
constexpr double KIND_SOLVED = 3;    // a cell of a run
constexpr int FIELDS = 6;            // kind, zone, a, d, u, w of a cell in a message
constexpr int SHARED_ROW_TAG = 32471;
constexpr unsigned ARRAY_CODE = 3;  // allocation failure of the work arrays

}  // namespace

// From "MPIRegions" alone: the zone grid of a process holds only its own
// cells and their neighbours, the division every cell of its rows.
int gwflowclass::cell_owner(int row, int col) const {
  if (mpi_regions == nullptr || row < mpi_regions->first_row() ||
      row > mpi_regions->last_row() || (*mpi_regions)[row] == nullptr)
    return -1;
  const double owner = (*mpi_regions)[row][col];
  return owner >= 0 ? static_cast<int>(owner) : -1;
}

void gwflowclass::find_shared_rows() {
  shared_rows.clear();
  for (int r = first_row; r <= last_row; ++r) {
    gw_shared_row s{r, {}};
    for (int c = 1; c <= ncols; ++c) {
      const int q = cell_owner(r, c);
      if (q >= 0 && std::find(s.owners.begin(), s.owners.end(), q) == s.owners.end())
        s.owners.push_back(q);
    }
    if (s.owners.size() < 2 || std::find(s.owners.begin(), s.owners.end(), rank) == s.owners.end())
      continue;
    std::sort(s.owners.begin(), s.owners.end());
    shared_rows.push_back(std::move(s));
  }
}

void gwflowclass::allocate_direct_row(gw_direct_row& eq) {
  for (std::vector<double>* v : {&eq.kind, &eq.zone, &eq.a, &eq.d, &eq.u, &eq.w, &eq.x})
    *v = checked_array<double>(static_cast<size_t>(ncols), ARRAY_CODE);
}

void gwflowclass::fill_direct_row(int k, int r, gw_direct_row& eq) const {
  const cell_ownership owner = ownership(zone_grid);
  const gw_layer& L = layers[static_cast<size_t>(k)];
  // A neighbour of cell (r, j) that takes part in its equation.
  auto counts = [&](int j, int nr, int nc) {
    return admitted_neighbour(r, j, nr, nc) && glacier_at(nr, nc) != 1;
  };
  auto fixed_at = [&](int c) { return (*L.fixed_head)[r][c] != nodata; };
  auto isolated = [&](int c) {
    return L.trans_x[r][c] <= 0 && L.trans_y[r][c] <= 0 &&
           (c == 1 || L.trans_x[r][c - 1] <= 0) && (r == 1 || L.trans_y[r - 1][c] <= 0);
  };
  for (int j = 1; j <= ncols; ++j) {
    const size_t i = static_cast<size_t>(j - 1);
    eq.a[i] = eq.d[i] = eq.u[i] = eq.w[i] = 0;
    eq.zone[i] = owner.owns(r, j) ? zone_at(r, j) : nodata;
    if (!owner.owns(r, j)) {
      eq.kind[i] = KIND_NONE;
    } else if (fixed_at(j)) {
      eq.kind[i] = KIND_FIXED;
    } else if (glacier_at(r, j) >= 1) {
      eq.kind[i] = KIND_NONE;
    } else if (isolated(j)) {
      eq.kind[i] = KIND_ISOLATED;
    } else {
      eq.kind[i] = KIND_SOLVED;
      const double s = (*L.storage)[r][j];
      double a = j > 1 && counts(j, r, j - 1) ? L.trans_x[r][j - 1] / dx : 0;
      double u = j < ncols && counts(j, r, j + 1) ? L.trans_x[r][j] / dx : 0;
      const double q_n =
          r > 1 && counts(j, r - 1, j)
              ? (L.head_old[r][j] - L.head_old[r - 1][j]) * L.trans_y[r - 1][j] / (dy * dy)
              : 0;
      const double q_s =
          r < nrows && counts(j, r + 1, j)
              ? (L.head_old[r + 1][j] - L.head_old[r][j]) * L.trans_y[r][j] / (dy * dy)
              : 0;
      const double q_fix = (*L.fixed_flux)[r][j];
      eq.d[i] = -dx * s / dt - a - u;
      double w = dx * (-s * L.head[r][j] / dt - q_s + q_n - (q_fix > nodata ? q_fix : 0.0));
      // A fixed neighbour's head is known: it moves to the right-hand side.
      if (j > 1 && fixed_at(j - 1)) {
        w -= a * L.head[r][j - 1];
        a = 0;
      }
      if (j < ncols && fixed_at(j + 1)) {
        w -= u * L.head[r][j + 1];
        u = 0;
      }
      eq.a[i] = a;
      eq.u[i] = u;
      eq.w[i] = w;
    }
  }
}

// Collective over the owners of the row. Every owner handles its shared
// rows in row order, and the transfers of a row wait only on that row's
// owners, so the blocking transfers always find their partner.
void gwflowclass::share_direct_row(const gw_shared_row& shared, gw_direct_row& eq) {
  const int r = shared.row;
  const int root = shared.owners.front();
  auto cells_of = [&](int q) {
    int n = 0;
    for (int c = 1; c <= ncols; ++c)
      if (cell_owner(r, c) == q) ++n;
    return n;
  };
  auto put = [&](std::vector<double>& message, size_t at, size_t i) {
    for (const std::vector<double>* v : {&eq.kind, &eq.zone, &eq.a, &eq.d, &eq.u, &eq.w})
      message[at++] = (*v)[i];
  };
  auto take = [&](const std::vector<double>& message, size_t at, size_t i) {
    for (std::vector<double>* v : {&eq.kind, &eq.zone, &eq.a, &eq.d, &eq.u, &eq.w})
      (*v)[i] = message[at++];
  };
  const size_t whole = static_cast<size_t>(FIELDS) * static_cast<size_t>(ncols);
  if (rank != root) {
    std::vector<double> mine =
        checked_array<double>(static_cast<size_t>(FIELDS * cells_of(rank)), ARRAY_CODE);
    size_t at = 0;
    for (int c = 1; c <= ncols; ++c)
      if (cell_owner(r, c) == rank) {
        put(mine, at, static_cast<size_t>(c - 1));
        at += FIELDS;
      }
    comm().send(mine.data(), static_cast<int>(mine.size()), root, SHARED_ROW_TAG);
    std::vector<double> row = checked_array<double>(whole, ARRAY_CODE);
    comm().receive(row.data(), static_cast<int>(row.size()), root, SHARED_ROW_TAG);
    for (size_t i = 0; i < static_cast<size_t>(ncols); ++i) take(row, FIELDS * i, i);
    return;
  }
  for (size_t p = 1; p < shared.owners.size(); ++p) {
    const int q = shared.owners[p];
    std::vector<double> theirs =
        checked_array<double>(static_cast<size_t>(FIELDS * cells_of(q)), ARRAY_CODE);
    comm().receive(theirs.data(), static_cast<int>(theirs.size()), q, SHARED_ROW_TAG);
    size_t at = 0;
    for (int c = 1; c <= ncols; ++c)
      if (cell_owner(r, c) == q) {
        take(theirs, at, static_cast<size_t>(c - 1));
        at += FIELDS;
      }
  }
  std::vector<double> row = checked_array<double>(whole, ARRAY_CODE);
  for (size_t i = 0; i < static_cast<size_t>(ncols); ++i) put(row, FIELDS * i, i);
  for (size_t p = 1; p < shared.owners.size(); ++p)
    comm().send(row.data(), static_cast<int>(row.size()), shared.owners[p], SHARED_ROW_TAG);
}

double gwflowclass::solve_direct_row(int k, int r, gw_direct_row& eq) {
  const cell_ownership owner = ownership(zone_grid);
  gw_layer& L = layers[static_cast<size_t>(k)];
  double change = 0;
  int c = 1;
  while (c <= ncols) {
    const double kind = eq.kind[static_cast<size_t>(c - 1)];
    if (kind != KIND_SOLVED) {
      if (kind == KIND_FIXED && owner.owns(r, c)) L.head[r][c] = (*L.fixed_head)[r][c];
      if (kind == KIND_ISOLATED && owner.owns(r, c)) {
        const double q = (*L.fixed_flux)[r][c];
        if (q > nodata) L.head[r][c] += q * dt / (*L.storage)[r][c];
      }
      ++c;
      continue;
    }
    const double run_zone = eq.zone[static_cast<size_t>(c - 1)];
    int end = c;
    while (end < ncols && eq.kind[static_cast<size_t>(end)] == KIND_SOLVED &&
           (flow_control != 3 || eq.zone[static_cast<size_t>(end)] == run_zone))
      ++end;
    const size_t i = static_cast<size_t>(c - 1);
    solve_tridiagonal(&eq.a[i], &eq.d[i], &eq.u[i], &eq.w[i], &eq.x[i], end - c + 1);
    for (int j = c; j <= end; ++j) {
      if (!owner.owns(r, j)) continue;
      const double value = eq.x[static_cast<size_t>(j - 1)];
      change = std::max(change, std::fabs(value - L.head[r][j]));
      L.head[r][j] = value;
    }
    c = end + 1;
  }
  return change;
}

double gwflowclass::solve_rows_direct(int k) {
  const int rows = last_row - first_row + 1;
  std::vector<double> row_change(static_cast<size_t>(std::max(rows, 0)), 0.0);
  // The shared rows keep their equations until the region has ended, since
  // no transfer runs inside it.
  std::vector<gw_direct_row> shared(shared_rows.size());
  for (gw_direct_row& eq : shared) allocate_direct_row(eq);
  auto shared_at = [&](int r) -> gw_direct_row* {
    for (size_t s = 0; s < shared_rows.size(); ++s)
      if (shared_rows[s].row == r) return &shared[s];
    return nullptr;
  };
  // A failed allocation of a row's arrays is kept and thrown after the region.
  cell_failures failures;
#pragma omp parallel for schedule(runtime) if (threaded_band())
  for (int r = first_row; r <= last_row; ++r) {
    gw_direct_row* eq = shared_at(r);
    if (eq != nullptr) {
      fill_direct_row(k, r, *eq);
      continue;
    }
    gw_direct_row local;
    if (!failures.attempt(r, [&] { allocate_direct_row(local); })) continue;
    fill_direct_row(k, r, local);
    row_change[static_cast<size_t>(r - first_row)] = solve_direct_row(k, r, local);
  }
  failures.rethrow_first();
  for (size_t s = 0; s < shared_rows.size(); ++s) {
    const int r = shared_rows[s].row;
    share_direct_row(shared_rows[s], shared[s]);
    row_change[static_cast<size_t>(r - first_row)] = solve_direct_row(k, r, shared[s]);
  }
  largest_change = 0;
  for (double v : row_change) largest_change = std::max(largest_change, v);
  return largest_change;
}

/*
 * Moves the per-cell state of a snow slide walk between the processes that own grid cells and
 * process 0, which runs the walk on its plan. build runs first. On process 0 it splits the plan's
 * zone cells by owner, read from the regions grid. Each other process lists its own zone cells and
 * the run cells outside the zone. gather then brings each owner's total and liquid values up into
 * the plan's cells, with glacier-part values when storages exist, and scatter returns the walk's
 * results into the grids. The packed layouts rely on process p's own_cells and process 0's
 * owner_cells[p] naming the same cells in the same order, and on every process agreeing on whether
 * storages are present.
 */
#include "snow/snowslide_exchange.h"

#include <algorithm>

namespace {

// Values per cell sent to process 0 (total, liquid; and on the glacier part)
// and back (total, liquid, input, mobile, deposition; and on the glacier part).
size_t values_up(bool storages) { return storages ? 4 : 2; }
size_t values_down(bool storages) { return storages ? 7 : 5; }

// Reads a regions value as the owning rank by truncation, so 2.7 gives 2; zero, negative values
// and NaN give process 0.
int owner_of(double value) { return value > 0 ? static_cast<int>(value) : 0; }

// Glacier storages are exchanged only when both the glacier-part total grid and the glacier
// fraction grid are given; the glacier-part liquid and solid grids are then used without a check.
bool has_storages(const slide_exchange_grids& g) {
  return g.total_g != nullptr && g.glacier != nullptr;
}

}  // namespace

void slide_exchange::build(const distribution_view& v, const slide_walk_inputs* in,
                           const grid_matrix& zone) {
  const bool many = v.distributed();
  if (v.rank == 0) {
    plan = build_slide_plan(*in);
    // One list per process when distributed, else a single list for process 0, so the loops over
    // processes 1 and up in gather and scatter do nothing on an undivided grid.
    owner_cells.assign(many ? static_cast<size_t>(v.process_count) : 1, {});
    for (int32_t k : plan.zone_cells) {
      // Flat plan index to 1-based row and column: with 10 columns, k = 23 gives row 3, column 4.
      const int r = k / v.ncols + 1, c = k % v.ncols + 1;
      const int owner = many ? owner_of((*v.regions)[r][c]) : 0;
      owner_cells[static_cast<size_t>(owner)].push_back(k);
    }
  } else if (many) {
    // Only the rows of this process's band, clipped to 1..nrows; a row whose grid pointers are
    // null is skipped.
    for (int r = std::max(v.first_row, 1); r <= std::min(v.last_row, v.nrows); ++r) {
      const double* regions = (*v.regions)[r];
      const double* z = zone[r];
      if (regions == nullptr || z == nullptr) continue;
      // Cells are stored as row, column pairs; this order is the packing order of gather and
      // scatter and must equal the order of process 0's owner_cells entry for this rank.
      for (int c = 1; c <= v.ncols; ++c)
        if (z[c] != v.nodata && owner_of(regions[c]) == v.rank) {
          own_cells.push_back(r);
          own_cells.push_back(c);
        }
      // The run cells outside the zone hold the missing value in the slide
      // grids, as on process 0.
      const double* h = (*v.helper)[r];
      if (h == nullptr) continue;
      // The helper row holds column, count pairs from position 1: col 5 and count 3 name columns 5
      // to 7. The first pair with col or count below 1 ends the row, and columns past ncols are
      // cut off.
      for (int pos = 1; pos + 1 <= v.ncols; pos += 2) {
        const int col = static_cast<int>(h[pos]);
        const int count = static_cast<int>(h[pos + 1]);
        if (col < 1 || count < 1) break;
        for (int c = col; c < col + count && c <= v.ncols; ++c)
          if (z[c] == v.nodata) {
            own_outside.push_back(r);
            own_outside.push_back(c);
          }
      }
    }
  }
  is_built = true;
}

void slide_exchange::refresh_glacier(const slide_walk_inputs& in) {
  if (plan.glacier_storages) refresh_slide_glacier(plan, in);
}

void slide_exchange::gather(const distribution_view& v, const slide_exchange_grids& g) {
  const bool storages = has_storages(g);
  const size_t up = values_up(storages);
  if (v.rank != 0) {
    if (!v.distributed()) return;
    const size_t n = own_cells.size() / 2;
    buffer.resize(n * up);
    double* b = buffer.data();
    for (size_t k = 0; k < n; ++k) {
      const int r = own_cells[2 * k], c = own_cells[2 * k + 1];
      *b++ = (*g.total)[r][c];
      *b++ = (*g.liquid)[r][c];
      if (storages) {
        *b++ = (*g.total_g)[r][c];
        *b++ = (*g.liquid_g)[r][c];
      }
    }
    // One message with tag 0; its length, own cells times 2 or 4, must equal what process 0
    // expects from its list for this rank.
    v.comm.send(buffer.data(), static_cast<int>(buffer.size()), 0, 0);
    return;
  }
  for (int32_t k : owner_cells[0]) {
    const int r = k / v.ncols + 1, c = k % v.ncols + 1;
    slide_cell& cell = plan.cells[static_cast<size_t>(k)];
    cell.total = (*g.total)[r][c];
    cell.liquid = (*g.liquid)[r][c];
    if (storages) {
      plan.glacier_cells[static_cast<size_t>(k)].total = (*g.total_g)[r][c];
      plan.glacier_cells[static_cast<size_t>(k)].liquid = (*g.liquid_g)[r][c];
    }
  }
  for (size_t p = 1; p < owner_cells.size(); ++p) {
    const std::vector<int32_t>& list = owner_cells[p];
    buffer.resize(list.size() * up);
    // Receives from each process in rank order, blocking until that process's gather has sent.
    v.comm.receive(buffer.data(), static_cast<int>(buffer.size()), static_cast<int>(p), 0);
    const double* b = buffer.data();
    for (int32_t k : list) {
      slide_cell& cell = plan.cells[static_cast<size_t>(k)];
      cell.total = *b++;
      cell.liquid = *b++;
      if (storages) {
        plan.glacier_cells[static_cast<size_t>(k)].total = *b++;
        plan.glacier_cells[static_cast<size_t>(k)].liquid = *b++;
      }
    }
  }
}

void slide_exchange::scatter(const distribution_view& v, const slide_exchange_grids& g) {
  const bool storages = has_storages(g);
  const size_t down = values_down(storages);
  if (v.rank != 0) {
    if (!v.distributed()) return;
    const size_t n = own_cells.size() / 2;
    buffer.resize(n * down);
    v.comm.receive(buffer.data(), static_cast<int>(buffer.size()), 0, 0);
    const double* b = buffer.data();
    for (size_t k = 0; k < n; ++k) {
      const int r = own_cells[2 * k], c = own_cells[2 * k + 1];
      // The same share as the walk took.
      const double share = storages ? std::clamp((*g.glacier)[r][c], 0.0, 1.0) : 0.0;
      const double total = *b++;
      const double liquid = *b++;
      (*g.total)[r][c] = total;
      (*g.liquid)[r][c] = liquid;
      // Solid storage is written only for a share below 1, the glacier part's only for a share
      // above 0: a share of 0.4 writes both, 0 only the first, 1 only the glacier part.
      if (share < 1) (*g.solid)[r][c] = total - liquid;
      (*g.input)[r][c] = *b++;
      (*g.mobile)[r][c] = *b++;
      (*g.deposition)[r][c] = *b++;
      if (storages) {
        const double total_g = *b++;
        const double liquid_g = *b++;
        (*g.total_g)[r][c] = total_g;
        (*g.liquid_g)[r][c] = liquid_g;
        if (share > 0) (*g.solid_g)[r][c] = total_g - liquid_g;
      }
    }
    // Run cells outside the zone get nodata in input, mobile and deposition, matching what process
    // 0 writes for plan.outside_cells.
    for (size_t k = 0; k + 1 < own_outside.size(); k += 2) {
      const int r = own_outside[k], c = own_outside[k + 1];
      (*g.input)[r][c] = (*g.mobile)[r][c] = (*g.deposition)[r][c] = v.nodata;
    }
    return;
  }
  // Process 0 keeps whole current grids, as a walk over its grids would.
  for (int32_t k : plan.zone_cells) {
    const int r = k / v.ncols + 1, c = k % v.ncols + 1;
    const slide_cell& cell = plan.cells[static_cast<size_t>(k)];
    (*g.total)[r][c] = cell.total;
    (*g.liquid)[r][c] = cell.liquid;
    if (cell.glacier < 1) (*g.solid)[r][c] = cell.solid;
    (*g.input)[r][c] = cell.input;
    (*g.mobile)[r][c] = cell.mobile;
    (*g.deposition)[r][c] = cell.deposition;
    if (storages) {
      const slide_glacier_cell& part = plan.glacier_cells[static_cast<size_t>(k)];
      (*g.total_g)[r][c] = part.total;
      (*g.liquid_g)[r][c] = part.liquid;
      if (cell.glacier > 0) (*g.solid_g)[r][c] = part.solid;
    }
  }
  for (int32_t k : plan.outside_cells) {
    const int r = k / v.ncols + 1, c = k % v.ncols + 1;
    (*g.input)[r][c] = (*g.mobile)[r][c] = (*g.deposition)[r][c] = v.nodata;
  }
  // Sends each process 5 or 7 values per cell in owner_cells order; solid storage is not sent,
  // since the receiver derives it as total minus liquid.
  for (size_t p = 1; p < owner_cells.size(); ++p) {
    const std::vector<int32_t>& list = owner_cells[p];
    buffer.resize(list.size() * down);
    double* b = buffer.data();
    for (int32_t k : list) {
      const slide_cell& cell = plan.cells[static_cast<size_t>(k)];
      *b++ = cell.total;
      *b++ = cell.liquid;
      *b++ = cell.input;
      *b++ = cell.mobile;
      *b++ = cell.deposition;
      if (storages) {
        *b++ = plan.glacier_cells[static_cast<size_t>(k)].total;
        *b++ = plan.glacier_cells[static_cast<size_t>(k)].liquid;
      }
    }
    v.comm.send(buffer.data(), static_cast<int>(buffer.size()), static_cast<int>(p), 0);
  }
}

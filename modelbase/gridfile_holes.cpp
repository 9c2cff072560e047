/*
 * Finds values for the holes of a grid read whole, and swaps a file's nodata for the model's.
 * fill_grid_holes builds a working copy and decides each cell there by the zone grid. In neighbour
 * mode it calls find_hole_value on the unchanged grid, so a filled hole never feeds another hole.
 * The copy is written back only when holes were found and no search failed.
 */
#include "modelbase/gridfile_holes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

bool find_hole_value(const grid_matrix& grid, int nrows, int ncols, int row, int col, double nodata,
                     double& value) {
  // Scan order of ring 1 around (5,5): row 4, column 5; row 5, columns 4..6 (the hole itself,
  // nodata, is skipped); row 6, columns 3..7. Later rings revisit the cells of earlier ones, and
  // the first valid cell in this order wins.
  for (int k = 1; k <= HOLE_SEARCH_RINGS; ++k) {
    // Not a square ring: a triangle that widens downwards.
    for (int j = 0; j <= 2 * k; ++j) {
      const int r = row - k + j;
      if (r < 1 || r > nrows) continue;
      const double* cells = grid[r];
      for (int c = col - j; c <= col + j; ++c) {
        if (c < 1 || c > ncols) continue;
        if (cells[c] != nodata && std::isfinite(cells[c])) {
          value = cells[c];
          return true;
        }
      }
    }
  }
  return false;
}

void replace_file_nodata(grid_matrix& grid, int first, int last, int ncols, double file_nodata,
                         double model_nodata) {
  if (file_nodata == model_nodata) return;
  for (int r = first; r <= last; ++r) {
    double* cells = grid[r];
    for (int c = 1; c <= ncols; ++c)
      if (cells[c] == file_nodata) cells[c] = model_nodata;
  }
}

hole_fill_result fill_grid_holes(grid_matrix& grid, int nrows, int ncols, const grid_matrix* zone,
                                 const hole_fill_params& p) {
  hole_fill_result result;
  const size_t width = static_cast<size_t>(ncols) + 1;
  // Row 0 and column 0 hold nodata, so the copy keeps the grid's 1-based layout.
  std::vector<double> work(static_cast<size_t>(nrows + 1) * width, p.model_nodata);
  for (int r = 1; r <= nrows; ++r)
    std::copy(grid[r] + 1, grid[r] + ncols + 1, work.data() + static_cast<size_t>(r) * width + 1);
  // Neighbours are searched only in mode 1 with report_holes; in every other case holes get
  // fill_value.
  const bool search = p.fill_mode == 1 && p.report_holes;
  for (int r = 1; r <= nrows; ++r) {
    const double* cells = grid[r];
    // A row beyond the zone's pointers counts as outside its data.
    const double* zone_cells = zone != nullptr && r < zone->pointer_count() ? (*zone)[r] : nullptr;
    double* out = work.data() + static_cast<size_t>(r) * width;
    for (int c = 1; c <= ncols; ++c) {
      const bool zone_data = zone_cells != nullptr && zone_cells[c] != p.model_nodata;
      if (!zone_data) {
        out[c] = p.keep_nonfinite && !std::isfinite(cells[c]) ? cells[c] : p.model_nodata;
        continue;
      }
      // A cell in the zone's data that holds any other value, nan included, keeps the copy's
      // value.
      if (cells[c] != p.model_nodata) continue;
      ++result.count;
      if (!search) {
        out[c] = p.fill_value;
        continue;
      }
      double value = 0;
      if (!find_hole_value(grid, nrows, ncols, r, c, p.model_nodata, value)) {
        result.too_big = true;
        result.big_row = r;
        result.big_col = c;
        // Returning before the copy-back leaves the grid as it was.
        return result;
      }
      out[c] = value;
      result.filled.push_back({r, c, cells[c], value});
    }
  }
  // With no hole the grid is left untouched, so cells outside the zone's data are not set to
  // nodata in that case.
  if (result.count > 0) {
    for (int r = 1; r <= nrows; ++r) {
      double* cells = grid[r];
      const double* in = work.data() + static_cast<size_t>(r) * width;
      for (int c = 1; c <= ncols; ++c) cells[c] = in[c];
    }
  }
  return result;
}

// The cells a process computes: the cells of the zone grid (not nodata) that
// "MPIRegions" gives to this process, every zone cell without a division.
// Every module asks the same test, so that no two modules can disagree on
// which process computes a cell; a module adds its own conditions (such as
// skipping the cells that follow a hydrologic response unit) on top.
#pragma once

#include <cstdint>
#include <vector>

#include "modelbase/gridtypes.h"
#include "modelbase/matrices.h"
#include "modelbase/parallel_cells.h"

struct cell_ownership {
  const grid_matrix* zones = nullptr;    // the zone grid; none: no cell is computed here
  const grid_matrix* regions = nullptr;  // "MPIRegions"; none: every zone cell is own
  int rank = 0;
  double nodata = NODATA;

  // Cells outside the rows and columns a grid holds are nobody's here.
  bool owns(int row, int col) const {
    if (zones == nullptr || !holds(*zones, row, col) || (*zones)[row][col] == nodata)
      return false;
    if (regions == nullptr) return true;
    return holds(*regions, row, col) && (*regions)[row][col] == rank;
  }

 private:
  static bool holds(const grid_matrix& grid, int row, int col) {
    return row >= grid.first_row() && row <= grid.last_row() && col >= 1 &&
           col <= grid.last_col() && grid[row] != nullptr;
  }
};

// Calls f(row, col) for every cell of rows first..last (the columns of each
// row's span of zone data, all columns 1..ncols without spans) for which
// computed(row, col) holds, the rows shared statically among the threads
// when threaded; f writes only its own cell. A cell that throws ends the
// walk; the failure of the first such cell in row order is rethrown after
// the loop, whatever the number of threads.
template <class Computed, class F>
void for_each_own_cell(int first, int last, int ncols, const std::vector<row_strip>* strips,
                       bool threaded, const Computed& computed, F&& f) {
  cell_failures failures;
#pragma omp parallel for schedule(static) if (threaded)
  for (int r = first; r <= last; ++r) {
    const int c_first = strips != nullptr ? (*strips)[static_cast<size_t>(r)].first : 1;
    const int c_last = strips != nullptr ? (*strips)[static_cast<size_t>(r)].last : ncols;
    for (int c = c_first; c <= c_last; ++c)
      if (computed(r, c) &&
          !failures.attempt(cell_failures::cell_key(r, c, ncols), [&] { f(r, c); }))
        break;
  }
  failures.rethrow_first();
}

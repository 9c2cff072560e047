/*
 * Checks, over the own cells of each row strip, that every cell whose master value is nodata names
 * a unit in the list. It also checks that the unit's master cell belongs to the same process. The
 * first cell that fails either check ends the run with error 17, naming owner.
 */
#include "submodel/hru_followers.h"

#include <cstdint>

#include "modelbase/cell_loop.h"
#include "modelbase/diagstream.h"

namespace {
constexpr int HRU_LAYOUT_ERROR = 17;
}  // namespace

void check_hru_followers(DiagStream& diag, const hru_follower_frame& f, const std::string& owner) {
  const cell_ownership owner_of_cells{f.zone, f.regions, f.rank, f.nodata};
  const std::vector<hru_entry>& units = *f.list;
  for (int r = f.first_row; r <= f.last_row; ++r) {
    const row_strip& span = (*f.strips)[static_cast<size_t>(r)];
    for (int c = span.first; c <= span.last; ++c) {
      if (!owner_of_cells.owns(r, c)) continue;
      if ((*f.masters)[r][c] != f.nodata) continue;
      const double id_value = (*f.units)[r][c];
      if (!(id_value >= 1 && id_value < static_cast<double>(units.size())))
        fail_fatal(diag, HRU_LAYOUT_ERROR, "hydrologic response unit ", id_value, " of cell (", r,
                   ", ", c, ") is not in the list of ", static_cast<int>(units.size()) - 1,
                   " units (", owner, ")");
      const hru_entry& unit = units[static_cast<size_t>(id_value)];
      // The master must lie within this process's rows, at a column no greater than ncols, and in
      // a cell that this process owns.
      const bool own_master = unit.row >= f.first_row && unit.row <= f.last_row &&
                              unit.col <= f.ncols && owner_of_cells.owns(unit.row, unit.col);
      if (!own_master)
        fail_fatal(diag, HRU_LAYOUT_ERROR, "the master cell (", unit.row, ", ", unit.col,
                   ") of hydrologic response unit ", static_cast<int64_t>(id_value),
                   " lies outside the cells of process ", f.rank, " (", owner, ")");
    }
  }
}

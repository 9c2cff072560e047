// The irrigation switch ("[irrigation]"), the irrigation table and the check
// of the grid "irrigation_codes" against it: every code above 0 of a valid
// cell must be in the table, and the codes become table indices.
#include <climits>
#include <cmath>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "settings/defltuzr.h"
#include "settings/rank0_status.h"

namespace {

const char* const IRRIGATION_DASHES =
    "-----------------------------------------------------------------------";

// Fails for NaN and for values outside the int range, since the negated comparison is false for
// NaN; otherwise truncates toward zero, so 3.9 gives 3 and -0.5 gives 0, which the check then
// skips as no code.
bool irrigation_code(double value, int& code) {
  if (!(value > INT_MIN && value < INT_MAX)) return false;
  code = static_cast<int>(std::trunc(value));
  return true;
}

}  // namespace

void defaultini::fail_irrigation_rule(int position) { ::fail_irrigation_rule(*diag, position); }

void defaultini::read_irrigation_table() {
  // Soil model modes 0 and 1 read no irrigation section, and a switch of 0 leaves irrigation_table
  // unset.
  if (soil_model_mode <= 1) return;
  seek_section("[irrigation]", true);
  read_value(control_file(), "%d", irrigation_switch, "irrigation switch in [irrigation] ",
             section_buffer);
  if (irrigation_switch == 0) return;
  read_irrigation_entries(*this, month_days.data(), irrigation_entries);
  irrigation_table = &irrigation_entries;
}

void defaultini::check_irrig_Codes(int irrigation_index) {
  if (irrigation_index <= 0) return;
  // Only rank 0 checks and rewrites the grid; the scatter and halo exchange afterwards hand the
  // rewritten codes to every process.
  run_on_rank0_and_share_error(comm(), [&] {
    const grid_entry& entry = (*store)[irrigation_index];
    const std::string file_name = entry.file_name.value_or(std::string());
    grid_matrix& grid = *entry.grid;
    // Codes are matched in this unchanged copy while the grid is rewritten. With table codes 5
    // then 1, cells of 5 become 1 and then cells of 1 become 2; matching in the grid itself would
    // turn the new 1s into 2 as well.
    const grid_matrix copy = grid.clone();
    const grid_matrix& zone = *zone_grid;
    // The table is 1-based: entry 0 is unused, so n is the number of table rows.
    const int n = static_cast<int>(irrigation_entries.size()) - 1;
    diag_entry(*diag, "1.: checking codes in irrigation grid");
    for (int r = 1; r <= nrows; ++r) {
      if (copy[r] == nullptr || zone[r] == nullptr) continue;
      for (int c = 1; c <= ncols; ++c) {
        int code = 0;
        // Skips cells whose zone value is not above nodata, cells the code reader refuses, and
        // codes of 0 or below.
        if (!(zone[r][c] > nodata) || !irrigation_code(copy[r][c], code) || code <= 0) continue;
        bool found = false;
        for (int k = 1; k <= n && !found; ++k)
          found = irrigation_entries[static_cast<size_t>(k)].code == code;
        if (!found)
          fail_fatal(*diag, IRRIGATION_CODE_ERROR, "\n", IRRIGATION_DASHES, "\nirrigation type ", code,
                     " in grid ", file_name, " (", entry.grid_name.value_or(std::string()),
                     ")\nis not present in the irrigation table in the control file \n", IRRIGATION_DASHES,
                     "\n\n");
      }
    }
    diag_entry(*diag, "2.:replacing codes in irrigation grid ", file_name);
    for (int k = 1; k <= n; ++k) {
      const int c = irrigation_entries[static_cast<size_t>(k)].code;
      if (c == k) continue;
      diag_entry(*diag, c, " replaced by ", k, " ...");
      for (int r = 1; r <= nrows; ++r) {
        if (copy[r] == nullptr) continue;
        for (int col = 1; col <= ncols; ++col) {
          int code = 0;
          // Unlike the check, this rewrite ignores the zone grid and renumbers every matching
          // cell.
          if (irrigation_code(copy[r][col], code) && code == c) grid[r][col] = k;
        }
      }
    }
  });
  scatter_grid(irrigation_index);
  exchange_halo(irrigation_index);
}

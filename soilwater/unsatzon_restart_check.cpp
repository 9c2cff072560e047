// The soil state read back for a restart (readgrid 1 or 3) is checked before
// the first step: a water content below 0 or above saturation, or a value
// that is not a number, would otherwise turn into NaN or water from nowhere
// in every later balance. The soil step itself lets a content fall below
// theta_res (transpiration takes down to 0), so 0 is the lower bound; the
// upper bound has the same margin the dump check of the soil column allows.
// Every process checks its own cells; the first offending value in row order
// over the whole grid is reported, the same for any number of processes.
#include <cmath>
#include <sstream>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/ordered_sums.h"
#include "soilwater/unsatzon.h"
#include "tables/soiltable.h"

namespace {

constexpr double THETA_SAT_MARGIN = 0.001;  // [m3 m-3] above theta_sat that still passes

std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

void unsatzonmodellklasse::check_restart_state() {
  const cell_ownership owner = soil_cells();
  const int L = layer_count;
  const soil_table_t& soils = *modelobject::settings().soil_table;
  const grid_matrix& soil_types = *links["soil_types"];
  const stack_matrix& theta = own["theta"].stack;
  const stack_matrix& heads = own["hydraulic_heads"].stack;
  const auto temperatures = own.find("Soil_Temperature_Stack");
  const auto pond = own.find("ponding_storage");
  const grid_matrix& distance = own["groundwater_distance"].grid;
  const grid_matrix& level = own["groundwater_level"].grid;
  const grid_matrix& theta_at_level = own["Theta_in_GWLEVEL"].grid;
  const grid_matrix& baseflow = own["baseflow"].grid;

  // Slots per cell in the order they are checked: water content, head and
  // temperature of every layer, then one per grid.
  const long long per_cell = 3LL * L + 5;
  long long first = NOT_SEEN;
  double value = 0;
  auto note = [&](int r, int c, long long slot, double v) {
    const long long at = (static_cast<long long>(r - 1) * ncols + (c - 1)) * per_cell + slot;
    if (at < first) {
      first = at;
      value = v;
    }
  };
  for (int r = first_row; r <= last_row && first == NOT_SEEN; ++r)
    for (int c = 1; c <= ncols && first == NOT_SEEN; ++c) {
      if (!owner.owns(r, c)) continue;
      const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
      for (int l = 1; l <= L && first == NOT_SEEN; ++l) {
        const double t = theta[r][c][l];
        if (!(t >= 0 && t <= soil.theta_sat[static_cast<size_t>(l)] + THETA_SAT_MARGIN))
          note(r, c, 3LL * (l - 1), t);
        else if (!std::isfinite(heads[r][c][l]))
          note(r, c, 3LL * (l - 1) + 1, heads[r][c][l]);
        else if (temperatures != own.end() && !std::isfinite(temperatures->second.stack[r][c][l]))
          note(r, c, 3LL * (l - 1) + 2, temperatures->second.stack[r][c][l]);
      }
      if (first != NOT_SEEN) break;
      const long long grids = 3LL * L;
      if (!std::isfinite(distance[r][c]))
        note(r, c, grids, distance[r][c]);
      else if (!(level[r][c] >= 0 && level[r][c] <= L))
        note(r, c, grids + 1, level[r][c]);
      else if (!(theta_at_level[r][c] >= 0 && theta_at_level[r][c] <= 1 + THETA_SAT_MARGIN))
        note(r, c, grids + 2, theta_at_level[r][c]);
      else if (!std::isfinite(baseflow[r][c]))
        note(r, c, grids + 3, baseflow[r][c]);
      else if (pond != own.end() && !(pond->second.grid[r][c] >= 0 &&
                                      std::isfinite(pond->second.grid[r][c])))
        note(r, c, grids + 4, pond->second.grid[r][c]);
    }

  // The process that holds the first offending value hands it to all.
  const first_noted first_bad = first_over_processes(comm().handle(), first, value);
  if (first_bad.position == NOT_SEEN) return;
  const long long found = first_bad.position;
  const double shared = first_bad.value;

  const long long cell = found / per_cell;
  const long long slot = found % per_cell;
  const int r = static_cast<int>(cell / ncols) + 1;
  const int c = static_cast<int>(cell % ncols) + 1;
  using gf = unsatzon_grid_file;
  auto file_of = [this](gf f) { return params.grid_files[static_cast<size_t>(f)].name; };
  std::string file;
  std::string where = "row " + std::to_string(r) + ", column " + std::to_string(c);
  std::string rule;
  if (slot < 3LL * L) {
    const int l = static_cast<int>(slot / 3) + 1;
    where += ", layer " + std::to_string(l);
    switch (slot % 3) {
      case 0: {
        const soil_entry& soil = soils[static_cast<size_t>(soil_types[r][c])];
        file = file_of(gf::theta);
        rule = "the water content must lie between 0 and theta_sat (" +
               number_text(soil.theta_sat[static_cast<size_t>(l)]) + ") of soil type " +
               soil.name;
        break;
      }
      case 1:
        file = file_of(gf::hh);
        rule = "a hydraulic head must be a finite number";
        break;
      default:
        file = params.temperature_stack.name;
        rule = "a soil temperature must be a finite number";
        break;
    }
  } else {
    switch (slot - 3LL * L) {
      case 0:
        file = file_of(gf::gwstand);
        rule = "the groundwater distance must be a finite number";
        break;
      case 1:
        file = file_of(gf::gwlevel);
        rule = "the groundwater layer must lie between 0 and " + std::to_string(L);
        break;
      case 2:
        file = file_of(gf::gwtheta);
        rule = "the water content must lie between 0 and 1";
        break;
      case 3:
        file = file_of(gf::deltagw);
        rule = "the base flow must be a finite number";
        break;
      default:
        file = file_of(gf::pond);
        rule = "a ponding storage must be 0 or more";
        break;
    }
  }
  fail_fatal(*diag, 13, "in modul ", name, ":\nthe restart state ", file, " holds ", shared,
             " at ", where, ", but ", rule);
}

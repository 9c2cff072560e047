/*
 * Scans a column call's outputs for the first value that is not a finite number: the thirteen
 * result amounts, then theta, heads and fluxes layer by layer, then three single state values. The
 * first hit fills found with its name, its layer (-1 for a single value) and the value, and the
 * scan stops there, so later non-finite values are not reported.
 */
#include "soilwater/soilcolumn_finite.h"

#include <cmath>
#include <initializer_list>
#include <utility>

bool first_non_finite(const ColumnResult& result, const ColumnState& state, int layers,
                      non_finite_value& found) {
  using named = std::pair<const char*, double>;
  for (const named& v : {named{"directflow", result.directflow},
                         named{"interflow", result.interflow},
                         named{"baseflow", result.baseflow},
                         named{"recharge", result.recharge},
                         named{"percolation", result.percolation},
                         named{"uprise", result.uprise},
                         named{"drainage", result.drainage},
                         named{"river_in", result.river_in},
                         named{"river_out", result.river_out},
                         named{"macropore", result.macropore},
                         named{"excess", result.excess},
                         named{"infiltration", result.infiltration},
                         named{"evaporation", result.evaporation}}) {
    if (!std::isfinite(v.second)) {
      found = {v.first, -1, v.second};
      return true;
    }
  }
  using stack = std::pair<const char*, const double*>;
  for (const stack& s :
       {stack{"theta", state.theta}, stack{"hydraulic_heads", state.h}, stack{"q_down", state.q}}) {
    // A null array is skipped rather than read, so a state without fluxes passes this part of the
    // check.
    if (s.second == nullptr) continue;
    // Reads layers + 1 values, so each non-null array must hold indexes 0..layers.
    for (int l = 0; l <= layers; ++l)
      if (!std::isfinite(s.second[l])) {
        found = {s.first, l, s.second[l]};
        return true;
      }
  }
  for (const named& v : {named{"groundwater_distance", state.groundwater_distance},
                         named{"Theta_in_GWLEVEL", state.theta_gw},
                         named{"ponding_storage", state.pond}}) {
    if (!std::isfinite(v.second)) {
      found = {v.first, -1, v.second};
      return true;
    }
  }
  return false;
}

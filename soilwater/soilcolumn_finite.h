// The last check of a soil column's call: every amount it gives and every
// value of its state must be a finite number. Soil and land-use values the
// readers let through may still overflow in a cell's iteration; such a
// result must stop the run before it reaches a grid, a statistic or a state
// file. The check reads what the call has just written, so it costs a few
// comparisons per cell beside the iteration itself.
#pragma once

#include "soilwater/soilcolumn_step.h"

// The first value of a call that is not a finite number.
struct non_finite_value {
  const char* what = nullptr;  // name of the amount or state value
  int layer = -1;              // layer 0..n of a per-layer value, -1 for a single value
  double value = 0;
};

// Amounts of the result first (in the order of ColumnResult), then the
// state: water contents, heads and fluxes layer by layer (0..layers), the
// groundwater table and the ponding storage. False when all are finite.
bool first_non_finite(const ColumnResult& result, const ColumnState& state, int layers,
                      non_finite_value& found);

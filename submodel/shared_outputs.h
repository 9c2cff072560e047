// Grids that one module owns and another adds to within a step. The owner
// hands them over at wiring; nobody else writes into them.
#pragma once

#include <vector>

#include "modelbase/matrices.h"

// The evapotranspiration module's real evaporation and transpiration: the
// soil step adds what the soil gives up. With the module off, the grids of
// the same names given as standard grids, which nobody else starts from 0
// at the start of a step: the soil does (cleared_by_soil).
struct real_evapotranspiration_grids {
  grid_matrix* evaporation = nullptr;        // "real_evaporation" [mm per step]
  std::vector<grid_matrix*> transpiration;   // "real_transpiration<k>", k = 0..V [mm per step]
  bool cleared_by_soil = false;
};

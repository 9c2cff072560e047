// Grids that one module owns and another adds to within a step. The owner
// hands them over at wiring; nobody else writes into them.
#pragma once

#include <vector>

#include "modelbase/matrices.h"

// The evapotranspiration module's real evaporation and transpiration: the
// soil step adds what the soil gives up.
struct real_evapotranspiration_grids {
  grid_matrix* evaporation = nullptr;        // "real_evaporation" [mm per step]
  std::vector<grid_matrix*> transpiration;   // "real_transpiration<k>", k = 0..V [mm per step]
};

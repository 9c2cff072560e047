// What the application hands the unsaturated zone at wiring, taken from the
// grids a test put into the store in place of the other modules: the water
// input, the real evaporation and transpiration grids it adds to and, per
// tracer, the groundwater tracer storage of the top layer.
#pragma once

#include <string>
#include <vector>

#include "app/water_inputs.h"
#include "modelbase/gridstore.h"
#include "soilwater/unsatzon.h"

// The grids of other modules the soil step adds to.
inline void hand_foreign_outputs(unsatzonmodellklasse& unsat) {
  grid_store& store = *unsat.grid_store_ptr();
  const auto grid_of = [&](const std::string& name) -> grid_matrix* {
    const int index = unsat.find_grid(name);
    return index > 0 ? store[index].grid : nullptr;
  };
  real_evapotranspiration_grids et;
  et.evaporation = grid_of("real_evaporation");
  for (int k = 0; grid_of("real_transpiration" + std::to_string(k)) != nullptr; ++k)
    et.transpiration.push_back(grid_of("real_transpiration" + std::to_string(k)));
  unsat.set_real_evapotranspiration(et);
  std::vector<grid_matrix*> aquifer(1, nullptr);
  for (int t = 1; t <= 9; ++t)
    aquifer.push_back(
        grid_of("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow"));
  unsat.set_aquifer_tracer_storage(aquifer);
}

inline void wire_unsat_as_the_application(unsatzonmodellklasse& unsat) {
  unsat.set_water_input(water_input_names(water_consumer::soil, false, 0));
  hand_foreign_outputs(unsat);
}

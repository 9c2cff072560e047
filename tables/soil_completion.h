// What the soil model adds to the soil table once its own section is read:
// its layer count in the header entry and, with heat transfer, the heat
// values a soil type leaves open (a negative dry density, heat capacity,
// thermal conductivity or minimum conductivity of frozen soil takes the
// heat model's default) with the freezing tables of every layer.
#pragma once

#include <optional>

#include "tables/soiltable.h"

struct soil_heat_defaults {
  double dry_density = 0;               // [kg m-3]
  double dry_heat_capacity = 0;         // [J kg-1 K-1]
  double dry_thermal_conductivity = 0;  // [W m-1 K-1]
  double k_min_frozen = 0;              // [m s-1]
  double freezing_scale = 0;            // [-] of the freezing tables
};

struct soil_table_completion {
  int layer_count = 0;  // of the soil model, into the header entry
  bool heat = false;    // heat transfer on: complete the heat values
  soil_heat_defaults heat_defaults;
};

// The heat values of one soil type.
void complete_heat_values(soil_entry& soil, const soil_heat_defaults& defaults);
// The whole table; nothing without a completion (no soil model) or without
// a table.
void complete_soil_table(soil_table_t& table,
                         const std::optional<soil_table_completion>& completion);

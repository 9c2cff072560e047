// Completion of the soil table by the soil model (see soil_completion.h).
#include "tables/soil_completion.h"

#include <cmath>

void complete_heat_values(soil_entry& soil, const soil_heat_defaults& d) {
  for (int l = 1; l <= soil.layer_count; ++l) {
    const auto i = static_cast<size_t>(l);
    if (i < soil.DryDensity.size() && soil.DryDensity[i] < 0) soil.DryDensity[i] = d.dry_density;
    if (i < soil.DryHeatCapacity.size() && soil.DryHeatCapacity[i] < 0)
      soil.DryHeatCapacity[i] = d.dry_heat_capacity;
    if (i < soil.DryThermalConduct.size() && soil.DryThermalConduct[i] < 0)
      soil.DryThermalConduct[i] = d.dry_thermal_conductivity;
  }
  if (soil.KMinFrozenSoil < 0) {
    soil.KMinFrozenSoil = d.k_min_frozen;
    // The logarithm is read with the value; a defaulted value needs its own.
    if (d.k_min_frozen > 0) soil.ln_KMinFrozenSoil = std::log(d.k_min_frozen);
  }
  for (int l = 1; l <= soil.layer_count; ++l) soil.make_freezing_tables(l, d.freezing_scale);
}

void complete_soil_table(soil_table_t& table,
                         const std::optional<soil_table_completion>& completion) {
  if (!completion || table.empty()) return;
  table[0].layer_count = completion->layer_count;
  if (!completion->heat) return;
  for (size_t t = 1; t < table.size(); ++t)
    complete_heat_values(table[t], completion->heat_defaults);
}

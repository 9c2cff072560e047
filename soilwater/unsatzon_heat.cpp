// Completion of the soil table's heat values (see unsatzon_heat.h).
#include "soilwater/unsatzon_heat.h"

#include "soilwater/unsatzon_section.h"
#include "tables/soil_completion.h"

// Copies the section's five dTMod values into the defaults in this order: dry density, heat
// capacity, dry conductivity, Kmin and factor.
soil_heat_defaults heat_defaults(const unsatzon_parameters& p) {
  return soil_heat_defaults{p.dTModRhoDrySoil, p.dTModCDrySoil, p.dTModLamDrySoil, p.dTModKmin,
                            p.dTModFactor};
}

void complete_soil_heat_values(soil_entry& soil, const unsatzon_parameters& p) {
  complete_heat_values(soil, heat_defaults(p));
}

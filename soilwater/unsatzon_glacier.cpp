// Glacier records per subbasin (see unsatzon_glacier.h).
#include "soilwater/unsatzon_glacier.h"

void add_glacier_cell(subbasin_glacier_record& record, double g) noexcept {
  if (g > 0) {
    record.glacierized = true;
    record.glacier_sum += g;
    record.free_sum += 1 - g;
  } else {
    record.free_sum += 1;
  }
}

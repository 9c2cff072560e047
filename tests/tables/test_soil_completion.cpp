// Completion of the soil table by the soil model: the header entry takes
// the model's layer count; with heat transfer the values a soil type leaves
// open (negative) take the model's defaults and given values stay.
#include "tables/soil_completion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace test_soil_completion {

namespace {

// A header and one soil type without layers (no freezing tables to build)
// that leaves its minimum conductivity of frozen soil open.
soil_table_t one_soil(double k_min_frozen) {
  soil_table_t table(2);
  table[1].KMinFrozenSoil = k_min_frozen;
  table[1].ln_KMinFrozenSoil = -20;
  return table;
}

TEST(SoilCompletion, HeaderAndOpenHeatValues) {
  const soil_heat_defaults defaults{1500, 800, 0.58, 1e-10, 1.22};
  struct row {
    const char* what;
    std::optional<soil_table_completion> completion;
    double k_min_given;     // [m s-1] in the table before
    int header_layers;      // afterwards
    double k_min;           // [m s-1] afterwards
    double ln_k_min;        // afterwards
  } rows[] = {
      {"no soil model: nothing changes", std::nullopt, -1, 0, -1, -20},
      {"heat off: only the layer count", soil_table_completion{6, false, defaults}, -1, 6, -1,
       -20},
      {"heat on: the open value and its logarithm", soil_table_completion{6, true, defaults}, -1,
       6, 1e-10, std::log(1e-10)},
      {"heat on: a given value stays", soil_table_completion{4, true, defaults}, 2e-9, 4, 2e-9,
       -20},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    soil_table_t table = one_soil(r.k_min_given);
    complete_soil_table(table, r.completion);
    EXPECT_EQ(table[0].layer_count, r.header_layers);
    EXPECT_EQ(table[1].KMinFrozenSoil, r.k_min);
    EXPECT_DOUBLE_EQ(table[1].ln_KMinFrozenSoil, r.ln_k_min);
  }
}

TEST(SoilCompletion, AnEmptyTableStaysEmpty) {
  soil_table_t table;
  complete_soil_table(table, soil_table_completion{6, true, {1500, 800, 0.58, 1e-10, 1.22}});
  EXPECT_TRUE(table.empty());
}

}  // namespace

}  // namespace test_soil_completion

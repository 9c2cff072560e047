// The water input the application hands each module: which grids may
// serve, in which order, by whether interception runs before snow and by
// the interception method. The expected lists are the modules' documented
// rules, written out by hand.
#include "app/water_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_water_inputs {

namespace {

using names = std::vector<std::string>;

// Ground consumers' candidate grids when snow runs first: throughfall0 is tried before
// snowcover_outflow, and precipitation comes last.
const names GROUND_AFTER_SNOW = {"throughfall0", "snowcover_outflow", "precipitation"};
// The same three grids when interception runs before snow: snowcover_outflow and throughfall0 swap
// places, and precipitation stays last.
const names GROUND_AFTER_INTERCEPTION = {"snowcover_outflow", "throughfall0", "precipitation"};

// Each row fixes one consumer, the order of snow and interception, and a method, so only that
// combination decides the expected list.
TEST(WaterInputs, EachConsumerByTheOrderOfSnowAndInterception) {
  struct row {
    const char* what;
    water_consumer consumer;
    bool interception_before_snow;
    // Only the interception rows show the method changing the list: methods 1 and 2 give three
    // names, method 3 gives precipitation alone.
    int interception_method;
    // Compared whole with EXPECT_EQ, so both the order and the length of the names count.
    names expected;
  } rows[] = {
      {"interception method 1 catches the snow outflow", water_consumer::interception, false, 1,
       {"snowcover_outflow", "precipitation", "ungueltiger_Name"}},
      {"interception method 2 likewise", water_consumer::interception, false, 2,
       {"snowcover_outflow", "precipitation", "ungueltiger_Name"}},
      {"interception method 3 takes the precipitation", water_consumer::interception, false, 3,
       {"precipitation"}},
      {"interception method 11 runs first on the precipitation", water_consumer::interception,
       true, 11, {"precipitation"}},
      {"snow first takes the precipitation", water_consumer::snow, false, 1, {"precipitation"}},
      {"snow after interception takes the throughfall", water_consumer::snow, true, 11,
       {"throughfall0", "precipitation", "ungueltiger_Name"}},
      {"silting-up after snow", water_consumer::silting_up, false, 1, GROUND_AFTER_SNOW},
      {"silting-up after interception", water_consumer::silting_up, true, 11,
       GROUND_AFTER_INTERCEPTION},
      {"soil after snow", water_consumer::soil, false, 0, GROUND_AFTER_SNOW},
      {"soil after interception", water_consumer::soil, true, 12, GROUND_AFTER_INTERCEPTION},
      {"lakes after snow", water_consumer::lakes, false, 2, GROUND_AFTER_SNOW},
      {"lakes after interception", water_consumer::lakes, true, 11, GROUND_AFTER_INTERCEPTION},
  };
  // EXPECT_EQ keeps the loop going after a mismatch, so every failing row is reported in one run.
  for (const row& r : rows) {
    // Labels any failure with the row's description.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(water_input_names(r.consumer, r.interception_before_snow, r.interception_method),
              r.expected);
  }
}

}  // namespace

}  // namespace test_water_inputs

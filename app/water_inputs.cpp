// The water input of each module (see water_inputs.h).
#include "app/water_inputs.h"

namespace {

// The lowest vegetation layer's throughfall: the water that passes the
// interception storage.
const std::string THROUGHFALL = "throughfall0";
const std::string SNOW_OUTFLOW = "snowcover_outflow";
const std::string PRECIPITATION = "precipitation";
// Stands in the third place of a pair of candidates; no grid bears it.
const std::string NO_GRID = "ungueltiger_Name";

}  // namespace

std::vector<std::string> water_input_names(water_consumer consumer, bool interception_before_snow,
                                           int interception_method) {
  switch (consumer) {
    case water_consumer::interception:
      // Methods 1 and 2 catch what leaves the snow cover.
      if (interception_method == 1 || interception_method == 2)
        return {SNOW_OUTFLOW, PRECIPITATION, NO_GRID};
      return {PRECIPITATION};
    case water_consumer::snow:
      if (interception_before_snow) return {THROUGHFALL, PRECIPITATION, NO_GRID};
      return {PRECIPITATION};
    case water_consumer::silting_up:
    case water_consumer::soil:
    case water_consumer::lakes:
      // What reaches the ground: the outflow of the later of snow and
      // interception, else the earlier one, else the precipitation.
      if (interception_before_snow) return {SNOW_OUTFLOW, THROUGHFALL, PRECIPITATION};
      return {THROUGHFALL, SNOW_OUTFLOW, PRECIPITATION};
  }
  return {PRECIPITATION};
}

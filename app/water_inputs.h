// Which grid each module takes as its water input. The water that reaches a
// module depends on which modules run before it in the step: interception
// before or after snow, and snow and interception only when they are there.
// The application chooses once, at wiring, and hands each module the grids
// that may serve, in the order they are tried; the module takes the first
// one present in the grid store (a single name is required).
#pragma once

#include <string>
#include <vector>

enum class water_consumer {
  interception,  // the uppermost vegetation layer
  snow,          // rain and snow of the snow cover
  silting_up,    // the rain that seals the soil surface
  soil,          // the soil column of the unsaturated zone
  lakes,         // the lake cells of channel routing
};

// The candidate grids of consumer, in the order they are tried.
// interception_method is the interception module's method (only its own
// input depends on it).
std::vector<std::string> water_input_names(water_consumer consumer, bool interception_before_snow,
                                           int interception_method);

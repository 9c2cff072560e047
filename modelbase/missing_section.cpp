/*
 * Builds the message for a section that a run needs but the input lacks. The message always names
 * the header. For the headers of a fixed table, it adds what the section would do and the lines
 * that must follow the header. A module section is switched off by a flow control of 0 and a time
 * step. A list section is emptied by the line "0". Precipitation correction takes "0" and five
 * numbers.
 */
#include "modelbase/missing_section.h"

#include <array>

namespace {

// One table row: the exact header with brackets, the purpose phrase, and the text describing the
// lines that follow the header.
struct SectionSwitch {
  std::string_view header;
  std::string_view purpose; // "to switch the module off", ...
  std::string_view lines;   // what follows the header to do it
};

// The modules read a flow control and a time step even when off (the step
// of a module that is off is not checked).
constexpr std::string_view MODULE_OFF =
    "the lines \"0\" (flow control) and the time step in "
    "minutes (e.g. \"1440\")";
constexpr std::string_view COUNT_NONE = "the line \"0\"";
constexpr std::string_view OFF = "to switch the module off";
constexpr std::string_view TO_HAVE_NONE = "to have none";

constexpr std::array<SectionSwitch, 18> SWITCHES = {{
    {"[RegionalSuperposition]", OFF, MODULE_OFF},
    {"[radiation_correction]", OFF, MODULE_OFF},
    {"[evapotranspiration]", OFF, MODULE_OFF},
    {"[snow_model]", OFF, MODULE_OFF},
    {"[interception_model]", OFF, MODULE_OFF},
    {"[SiltingUpModel]", OFF, MODULE_OFF},
    {"[unsatzon_model]", OFF, MODULE_OFF},
    {"[SurfaceRoutingModel]", OFF, MODULE_OFF},
    {"[irrigation]", OFF, MODULE_OFF},
    {"[groundwater_flow]", OFF, MODULE_OFF},
    {"[routing_model]", OFF, MODULE_OFF},
    {"[precipitation_correction]", "to switch the correction off",
     "the line \"0\" (no correction) and five numbers, one per line (threshold "
     "temperature, "
     "rain constant, rain slope, snow constant, snow slope)"},
    {"[lake_model]", TO_HAVE_NONE, COUNT_NONE},
    {"[substance_transport]", TO_HAVE_NONE, COUNT_NONE},
    {"[landuse_table]", TO_HAVE_NONE, COUNT_NONE},
    {"[soil_table]", TO_HAVE_NONE, COUNT_NONE},
    {"[variable_grids]", TO_HAVE_NONE, COUNT_NONE},
    {"[output_list]", TO_HAVE_NONE, COUNT_NONE},
}};

} // namespace

std::string missing_section_advice(std::string_view header) {
  std::string advice = "This run requires the section ";
  advice += header;
  for (const SectionSwitch &s : SWITCHES) {
    // Headers are compared exactly, so a differing case or a missing bracket finds no row and adds
    // no advice.
    if (s.header != header)
      continue;
    advice += "; ";
    advice += s.purpose;
    advice += ", give it as \"";
    advice += header;
    advice += "\" followed by ";
    advice += s.lines;
    // Each header appears once in the table, so the first match is the only one.
    break;
  }
  // Example: "[lake_model]" gives: This run requires the section [lake_model]; to have none, give
  // it as "[lake_model]" followed by the line "0". A header outside the table gives only the first
  // sentence and this full stop.
  advice += ".";
  return advice;
}

// The application's module table: one row per object the application owns
// besides the meteorological inputs, saying how the object is built and
// where it stands in each ordered walk of the set-up, the time loop and the
// release. The orders differ from walk to walk on purpose (the storage file,
// the collective constructors and the output files depend on them), so each
// walk has its own column and the columns can be read side by side. A
// position of 0 keeps the object out of that walk.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "modelbase/settings_context.h"

class ModellApplication;
class modelobject;
class teilmodellklasse;

// Every slot of the application that holds a module; the table has exactly
// one row per slot, in this order.
enum class module_slot : std::size_t {
  settings,
  tracer_settings,
  superposition,
  precipitation_correction,
  radiation_correction,
  evapotranspiration,
  snow,
  interception,
  silting_up,
  unsat,
  surface_routing,
  irrigation,
  groundwater,
  routing,
  special_output,
};
constexpr std::size_t MODULE_SLOT_COUNT = static_cast<std::size_t>(module_slot::special_output) + 1;

struct module_row {
  module_slot slot;
  const char* name;     // the application's member holding the object
  const char* section;  // the section the object reads; "" when it finds its own
  // The object in its slot (nullptr before it is built and after deletion);
  // module gives it as a sub-model, nullptr for the other objects.
  modelobject* (*object)(const ModellApplication& app);
  teilmodellklasse* (*module)(const ModellApplication& app);
  // Constructs the object into its slot (a failing status is thrown);
  // nullptr for the settings object, which is built before the
  // meteorological inputs because they need its settings.
  void (*build)(ModellApplication& app, const char* section);
  // Its part of the step; call is 1, or 2 for a module's second part.
  void (*step_part)(ModellApplication& app, const model_date& t, int call);
  // Writes its buffered output.
  void (*flush)(ModellApplication& app);
  // Deletes the object and clears the slot.
  void (*remove)(ModellApplication& app);

  // ---- positions in the walks (1 first; 0 not in the walk) ----
  int set_up;                // construction, each followed by its wiring rows
  int step;                  // vertical balance before the sub-step loop
  int step_again;            // a second part of the module's step
  int substep;               // begin_step, each sub-step, end_step
  int fpe_flag;              // flags set by the SIGFPE handler
  int end_date;              // Ctrl-C choice 1
  int interrupt_flush;       // Ctrl-C choice 3 (and the pre-SpinUp)
  int final_flush;           // release
  int tracer_statistics;     // free_tracer_statistics at the release
  int storage_writer;        // end_run: the storage-content sections
  int release;               // release of the objects that write no section
  int deletion;              // deletion
};

using module_table_rows = std::array<module_row, MODULE_SLOT_COUNT>;

// One entry of a walk: the row and which of its calls.
struct module_call {
  const module_row* row;
  int call;
};

// The rows with a position in column, in the order of their positions.
std::vector<const module_row*> walk(const module_table_rows& table, int module_row::*column);

// The step's calls before the sub-step loop in their order; with
// interception before snow the two swap places.
std::vector<module_call> step_walk(const module_table_rows& table, bool interception_before_snow);

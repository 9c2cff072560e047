// The step of a run is the time between the rows of its station data; every
// active module computes its fluxes per step from its own time interval. An
// interval that differs from that step (a routing interval of minutes on
// hourly data, a soil interval of a day on hourly rows) scales every flux of
// the module by the ratio without any sign in the results, so the set-up
// refuses it. An inactive module, and one that never computes with its
// interval (the regional superposition, the special output), may give any.
//
// The calendar of a run is that of its station rows as well. Every row of
// the files told it before the model time was read, and the rows of the
// period then follow it; where the files allowed no calendar in common,
// the rows of the period decide. Files of one run hold rows of the same
// dates (compared later), so where their findings differ one file's rows
// end before they show their calendar: rows of 360 or 365 days fit the
// Gregorian calendar until a date tells them apart.
#include <string>

#include "app/modapuzr.h"
#include "meteo/meteoint.h"
#include "modelbase/diagstream.h"
#include "routing/abfluss.h"
#include "settings/defltuzr.h"
#include "submodel/teilmod.h"

void ModellApplication::check_time_intervals() {
  int64_t step = 0;  // [min]
  std::string step_file;
  for (int k = 1; k <= meteo_count(); ++k) {
    const meteointerpol& input = *meteo_inputs[static_cast<size_t>(k)];
    for (int f = 0; f < input.station_file_count(); ++f) {
      const station_file& file = input.station(f);
      if (file.step_minutes == 0) continue;
      if (step == 0) {
        step = file.step_minutes;
        step_file = file.file_name;
      } else if (file.step_minutes != step) {
        fail_fatal(*diag, 63, "the rows of station data file ", file.file_name,
                   " follow each other by ", file.step_minutes, " minutes, those of ", step_file, " by ", step,
                   " minutes: all station data must have the same step");
      }
    }
  }
  if (step == 0) return;
  for (const module_row* row : walk(module_table(), &module_row::set_up)) {
    teilmodellklasse* module = row->module(*this);
    if (module == nullptr) continue;
    // Channel routing runs on process 0 alone; the others know whether it runs.
    const bool checked = row->slot == module_slot::routing && comm.rank() != 0
                             ? routing->get_routing_active_elsewhere() > 0
                             : module->steps_with_time_interval();
    if (!checked || module->time_interval_minutes() == static_cast<double>(step)) continue;
    fail_fatal(*diag, 63, "the time interval of [", row->section, "] is ",
               module->time_interval_minutes(), " minutes, but the rows of station data file ",
               step_file, " follow each other by ", step,
               " minutes: the time interval of every active module must equal the step of the "
               "meteorological data");
  }
}

void ModellApplication::settle_calendar() {
  calendar_kind calendar = calendar_kind::gregorian;
  for (int k = 1; k <= meteo_count(); ++k) {
    const meteointerpol& input = *meteo_inputs[static_cast<size_t>(k)];
    for (int f = 0; f < input.station_file_count(); ++f) {
      const calendar_kind found = input.station(f).calendar;
      if (found != calendar_kind::gregorian) calendar = found;
    }
  }
  settings_object->settle_model_time(calendar);
  for (int k = 1; k <= meteo_count(); ++k)
    meteo_inputs[static_cast<size_t>(k)]->settle_end_date(settings->end_date);
}

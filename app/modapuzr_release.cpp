// Release of the application: flush every module's buffered output, write
// the storage-content sections in the order routing, unsaturated zone,
// surface routing (snow writes its own in its release), put the run's state
// and last files in place, release and delete every module. A failure on
// any process on the way stops none of these steps (each module still
// writes its rows, every process takes part in every collective step); the
// processes agree on it at the commit and end the run with it together.
#include <string>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/gridfile_mpi.h"
#include "app/run_end_commit.h"
#include "app/modapuzr.h"
#include "app/teilmod_special.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "routing/surfrout.h"
#include "settings/defltuzr.h"
#include "settings/defltuzr_tracer.h"
#include "snow/snowmod.h"
#include "soilwater/gwflow.h"
#include "soilwater/siltingup.h"
#include "soilwater/unsatzon.h"
#include "submodel/storage_content_file.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

void ModellApplication::ClearMemory() {
  try {
    diag_entry(*diag, "reached end of simulation sucessfully");
    // A failure on the way ends the run only at the commit, on every process
    // at once: until then every module still writes what it holds.
    end_failures failures(*diag);
    for (int i = 1; i <= meteo_count(); ++i)
      if (meteointerpol* input = meteo_inputs[static_cast<size_t>(i)])
        failures.attempt([input] { input->flush_outputs(); });
    // Unlike the Ctrl-C flush: irrigation before silting-up, and the special
    // output before the settings object.
    for (const module_row* row : walk(module_table(), &module_row::final_flush))
      if (row->object(*this) != nullptr) failures.attempt([this, row] { row->flush(*this); });

    for (int i = meteo_count(); i >= 1; --i)
      if (meteointerpol* input = meteo_inputs[static_cast<size_t>(i)])
        failures.attempt([input] { input->release(); });

    for (const module_row* row : walk(module_table(), &module_row::tracer_statistics))
      if (teilmodellklasse* module = row->module(*this))
        failures.attempt([module] { module->free_tracer_statistics(); });

    release_modules(failures);
    delete_modules();
  } catch (int code) {
    fail_fatal(*diag, code, "Exception in Modellapplication::ClearMemory() caught!");
  }
}

void ModellApplication::release_modules(end_failures& failures) {
  // The storage content file is written in this order (snow follows in its
  // release). A writer appends its section only when an earlier writer
  // really started the file in this run. Every section goes into a
  // temporary, and the run's end puts the whole state in place at once on
  // every process, or none of it (run_end_commit). The files of the state
  // are known before the modules release their grids.
  run_end_commit commit(comm, *diag, files, step_files,
                        unsat != nullptr ? unsat->state_at_end() : state_files_at_end{});
  try {
    bool started = false;
    for (const module_row* row : walk(module_table(), &module_row::storage_writer)) {
      teilmodellklasse* module = row->module(*this);
      if (module == nullptr) continue;
      failures.attempt([module, started] { module->end_run(started ? 1 : 0); });
      started = started || module->storage_section_written();
    }

    for (const module_row* row : walk(module_table(), &module_row::release))
      if (modelobject* object = row->object(*this))
        failures.attempt([object] { object->release(); });
  } catch (...) {
    commit.abandon();
    throw;
  }
  commit.finish(failures.first());

  diag_entry(*diag, "o.k.\n");
  diag_entry(*diag, "deleting modules...");
}

void ModellApplication::delete_modules() {
  // The SIGFPE handler must not reach flags of deleted modules.
  own_fpe_flag = 1;
  unsat_fpe_flag = nullptr;
  module_fpe_flags.clear();
  for (int i = meteo_count(); i >= 1; --i) {
    delete meteo_inputs[static_cast<size_t>(i)];
    meteo_inputs[static_cast<size_t>(i)] = nullptr;
  }
  meteo_inputs.assign(1, nullptr);
  // The zone table and the settings are views into modules deleted here.
  unsat_zone_table = zone_table_view{};
  for (const module_row* row : walk(module_table(), &module_row::deletion)) row->remove(*this);
  settings = nullptr;
  registry.records.clear();
  hru_list.clear();
}

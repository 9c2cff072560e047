// Release of the application: flush every module's buffered output, write
// the storage-content sections in the order routing, unsaturated zone,
// surface routing (snow writes its own in its release), put the run's state
// and last files in place, release and delete every module.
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
    for (int i = 1; i <= meteo_count(); ++i)
      if (meteo_inputs[static_cast<size_t>(i)] != nullptr)
        meteo_inputs[static_cast<size_t>(i)]->flush_outputs();
    // Unlike the Ctrl-C flush: irrigation before silting-up, and the special
    // output before the settings object.
    for (const module_row* row : walk(module_table(), &module_row::final_flush))
      if (row->object(*this) != nullptr) row->flush(*this);

    for (int i = meteo_count(); i >= 1; --i) {
      meteointerpol* input = meteo_inputs[static_cast<size_t>(i)];
      if (input != nullptr) input->release();
    }

    for (const module_row* row : walk(module_table(), &module_row::tracer_statistics))
      if (teilmodellklasse* module = row->module(*this)) module->free_tracer_statistics();

    release_modules();
    delete_modules();
  } catch (int code) {
    fail_fatal(*diag, code, "Exception in Modellapplication::ClearMemory() caught!");
  }
}

void ModellApplication::release_modules() {
  // The storage-content file is written in this order (snow follows in its
  // release). A writer appends its section only when an earlier writer
  // really started the file in this run. Every section goes into a
  // temporary, and the run's end puts the whole state in place at once on
  // every process, or none of it (run_end_commit). The files of the state
  // are known before the modules release their grids.
  run_end_commit commit(comm, *diag, files, step_files,
                        unsat != nullptr ? unsat->state_at_end() : state_files_at_end{});
  const size_t fatal_before = diag->fatal_texts().size();
  file_failure failure;
  try {
    bool started = false;
    for (const module_row* row : walk(module_table(), &module_row::storage_writer)) {
      teilmodellklasse* module = row->module(*this);
      if (module == nullptr) continue;
      module->end_run(started ? 1 : 0);
      started = started || module->storage_section_written();
    }

    for (const module_row* row : walk(module_table(), &module_row::release))
      if (modelobject* object = row->object(*this)) object->release();
  } catch (int code) {
    const std::vector<std::string> texts = diag->fatal_texts();
    failure.code = code != 0 ? code : WRITE_ERROR_CODE;
    failure.text = texts.size() > fatal_before ? texts[fatal_before] : std::string();
  } catch (...) {
    commit.abandon();
    throw;
  }
  commit.finish(failure);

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

// The application object: simulates one control file. init builds the
// settings object and every module in a fixed order and wires them (a getter
// of one module to a setter of another as soon as both exist); run is the
// time loop; ClearMemory flushes, writes the storage contents and releases
// everything. Set-up, time loop and release reach the modules by walking the
// module table (app/module_table.h), one column per ordered walk. main
// creates one object per control file.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fatal_relay.h"
#include "app/module_table.h"
#include "app/water_inputs.h"
#include "modelbase/signals.h"
#include "submodel/shared_outputs.h"
#include "submodel/teilmod.h"
#include "modelbase/gridstore.h"
#include "modelbase/memhandling.h"
#include "modelbase/outputfile.h"
#include "modelbase/settings_context.h"
#include "modelbase/zonalstat.h"

class DiagStream;
class end_failures;
class defaultini;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class tracer_ini_class;
struct tracer_entry;

// The dump options of the command line, handed to the unsaturated zone.
struct dump_options {
  bool dumpmode = false;
  bool close_after_dump = false;
  bool repair_after_dump = false;
  int64_t max_dump_files = 0;
};

// Reads "-dumpmode[:N]", "-closeAfterDump" and "-repairAfterDump" from the
// arguments 1..argc-1 (an INFO entry for a given maximum; code 1061 for a
// maximum that is no number).
dump_options read_dump_options(DiagStream& diag, int argc, char** argv);

class ModellApplication : public memory_handling, public signal_receiver {
 public:
  ModellApplication();
  // A run on the processes of comm only (every process of the launch without
  // it): a test runs one process's undivided run beside runs on all of them.
  explicit ModellApplication(const communicator& processes);
  ~ModellApplication() override;

  // Builds the run from the control file named by argv[control_index].
  void init(DiagStream* diag_stream, int argc, char** argv, int control_index);
  // The time loop; returns the Ctrl-C state at its end (0, or 99 after
  // choice 1). Ctrl-C choice 2 ends the process with status 98.
  virtual int run();
  // Writes the end note, flushes, writes the storage contents and releases.
  virtual void ClearMemory();

  // ---- coupling waits and semaphore file ----
  // Busy-waits until the processor clock has advanced by ticks clock ticks.
  virtual void Wait(int64_t ticks);
  // Polls every ticks clock ticks until file_name can be opened (it is
  // neither read nor removed) and returns 1. A Ctrl-C meanwhile asks whether
  // to go on; choice 2 throws 98. A termination request (SIGTERM) ends the
  // run with status 98, as it does between two steps.
  virtual int WaitForFile(const std::string& file_name, int64_t ticks);
  // Writes content into "Velmo_Orv_temporary_semaphore.file" in the working
  // directory and renames it to target_name, so that the partner sees only
  // a complete file. Any failure is fatal 18.
  void WriteSemaphoreFile(const std::string& target_name, const std::string& content);

  // Sets the floating-point-error flags of the modules once per application;
  // true when this call set them. Called from the SIGFPE handler.
  bool flag_floating_point_error() override;
  // The modules' floating-point-error flags in the order the SIGFPE handler
  // sets them (radiation correction, evapotranspiration, snow, interception,
  // unsaturated zone, irrigation, groundwater, routing) and the unsaturated
  // zone's flag, which guards against a second report.
  void set_fpe_flags(std::vector<volatile std::sig_atomic_t*> flags_in_order,
                     volatile std::sig_atomic_t* unsat_flag);

  // One row per module slot (app/module_table.cpp).
  static const module_table_rows& module_table();

  // The relay of fatal errors to process 0, told when the time loop runs
  // and when, after a failure in it, its rows are kept; none in a run
  // without the program entry. Set before init: from then on until the
  // object goes, an abort from the relay's thread reaches the run's files.
  void set_fatal_relay(fatal_relay* relay_in);

 private:
  // Claims the diagnostics file and the log of every process, so that no
  // output of the run is written onto them.
  void claim_own_files();
  // The body of init; a failed allocation in it is reported naming the
  // object being built.
  void set_up(int argc, char** argv, int control_index);
  void build_settings();
  void build_meteo_inputs();
  // The meteorological input meteo_index.
  void build_meteo_input();
  // The objects after the meteorological inputs in the order of the set-up
  // column, each followed by its wiring rows.
  void build_modules(int argc, char** argv);
  // The connections that need the channel-routing module, one row each.
  void wire_after_routing();
  // Every active module's time interval equals the step of the station
  // data, and the station files agree on that step (modapuzr_intervals.cpp).
  void check_time_intervals();
  // The calendar of the station rows becomes the run's, before the modules
  // are built: the settings correct the end date in it, and every object
  // closes its months and years on its last days (modapuzr_intervals.cpp).
  void settle_calendar();
  // The station files must hold rows of the same dates; files that end
  // before the end date of the run end it after the last row every file has:
  // the end date of every object moves there, so that the outputs of the
  // run's end are written at its last step.
  void end_with_the_station_data();
  // The modules, the settings and the special output end at date.
  void set_end_date_of_modules(const model_date& date);
  // Once every process has passed its set-up, puts the files written
  // during the set-up under their names.
  void commit_setup_files();
  // Puts the files held by step_files under their names and closes it.
  void commit_step_files();
  // A module built with the common arguments and the extra ones of its
  // constructor into slot; a non-zero status ends the set-up.
  template <class Module, class... Extra>
  Module& build_module(std::unique_ptr<Module>& slot, const char* section, Extra&&... extra);
  void collect_fpe_flags();
  // The grids that may serve as consumer's water input, by the modules
  // built so far (app/water_inputs.h).
  std::vector<std::string> water_input_of(water_consumer consumer) const;
  // The real evaporation and transpiration grids the soil step adds to.
  real_evapotranspiration_grids real_evapotranspiration_of_soil();

  // Time loop steps.
  void agree_on_ctrl_c();
  // A safe point of the set-up or of a step: when any process was asked to
  // terminate, every process ends as on Ctrl-C's "cancel now", the entry
  // saying where (a collective operation).
  void agree_on_termination(const char* where);
  void end_with_this_step();
  // Ctrl-C's "cancel now" and SIGTERM: keeps the rows of the completed
  // steps and ends every process with status 98 (the code of a write error
  // when those rows cannot be written), also during the set-up. Collective.
  [[noreturn]] void stop_now();
  void flush_all_outputs();
  // The date of the current record of the first meteorological input; all
  // -9999 without one.
  model_date current_date();
  void run_meteo_inputs(const model_date& step);
  void run_vertical_balance(const model_date& step);
  void advance_inputs();
  void exchange_coupling_input(const model_date& step);
  void exchange_coupling_output();
  void repeat_for_spinup(int& run_counter);
  // After a failure in the time loop: every statistics file and table gets
  // the rows of the steps completed before it.
  void keep_computed_rows(int code);
  // ---- temperature pre-SpinUp ----
  // One temperature-only pass over the period before the main run
  // (app/modapuzr_prespinup.cpp); throws 1035 without a first input named
  // "temperature".
  void TemperaturePreSpinUp();
  void run_loop();

  // Release steps.
  void release_modules(end_failures& failures);
  void delete_modules();

  // The meteorological inputs built so far (1..n).
  int meteo_count() const { return static_cast<int>(meteo_inputs.size()) - 1; }

  // The run's files: claims, holds, storage content files. Declared before
  // the holds and every object that writes through them; the settings hand
  // it to every model object, the registry to every statistic.
  run_files files;
  // Shows the relay of fatal errors the run's files until every member
  // declared after it, any of which may hold temporaries, is gone.
  relay_files_watch relay_watch;
  // Open from the start of the set-up until it has passed; declared first,
  // so that whatever a failed set-up leaves in the modules' hands is still
  // held, and removed, when the object goes.
  std::optional<file_hold> setup_files;
  // Open from the start of a step to its end: the step's whole files reach
  // their names at its end. The last step's stay held until every process
  // has its storage content files complete (release_modules): its state
  // grids reach their names with them or not at all, so that a failure there
  // leaves the whole state of the earlier run; its results reach theirs in
  // any case (run_end_commit).
  std::optional<file_hold> step_files;

  // Fields, as the set-up fills them.
  model_date last_exchange{-1, -1, -1, -1};  // of the last coupling input exchange
  char coupling_interval = 'I';
  int meteo_index = 0;
  int16_t end_of_run = 0;
  char interception_before_snow = 0;
  std::string control_file_name;
  model_date step_date;  // of the current step

  fatal_relay* relay = nullptr;

  // The processes of the run: every process that was started, unless the
  // constructor says otherwise. The settings object takes it, and every
  // object built from the settings shares it.
  communicator comm = communicator(MPI_COMM_WORLD);
  // The settings of the run, owned by the settings object; every object
  // references them (the control-file copy, the meteorological inputs'
  // names, the output switches, SpinUp, ...). None before the settings
  // object has handed them over.
  const settings_context* settings = nullptr;
  // The unsaturated zone's zone table, which irrigation, groundwater and
  // routing read in place of the settings' one.
  zone_table_view unsat_zone_table;

  statistics_registry registry;
  int registry_size = STATISTICS_REGISTRY_SIZE;
  grid_store store;
  int free_store_index = 0;

  int tracer_count = 0;
  tracer_entry* tracer_list = nullptr;

  // SpinUp: the switch and the units are in the settings (the settings
  // reference this list).
  int pre_spinup = 0;
  int repeat_count = 0;
  std::vector<hru_entry> hru_list;

  int substeps = 1;

  std::unique_ptr<defaultini> settings_object;
  std::vector<meteointerpol*> meteo_inputs{nullptr};  // 1..meteo_count, owned
  std::unique_ptr<precicorrclass> precipitation_correction;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<siltingupclass> silting_up;
  std::unique_ptr<surfaceroutingclass> surface_routing;
  std::unique_ptr<unsatzonmodellklasse> unsat;
  std::unique_ptr<irrigationclass> irrigation;
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<expokorrklasse> radiation_correction;
  std::unique_ptr<gwflowclass> groundwater;
  std::unique_ptr<SpecialOutputClass> special_output;
  std::unique_ptr<tracer_ini_class> tracer_settings;

  // The modules' floating-point-error flags in the order the handler sets
  // them; the unsaturated zone's flag guards against a second report.
  std::vector<volatile std::sig_atomic_t*> module_fpe_flags;
  volatile std::sig_atomic_t* unsat_fpe_flag = nullptr;
  volatile std::sig_atomic_t own_fpe_flag = 0;
};

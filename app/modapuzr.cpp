// Set-up of the application: the settings object, the meteorological inputs
// and the modules in their fixed order, each wired to the others as soon as
// both ends of a connection exist. Every process builds the same objects in
// the same order, which the collective operations inside the constructors
// rely on.
#include "app/modapuzr.h"

#include <mpi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

#include "modelbase/diagstream.h"
#include "modelbase/model_log_file.h"
#include "app/teilmod_special.h"
#include "app/water_inputs.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_calendar.h"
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
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/interzep_kernels.h"
#include "vertical/irrigate.h"

namespace {

// Checked once, against the control file name given on the command line: a name of 1200 characters
// passes, one of 1201 ends the set-up with code 28.
constexpr size_t FILE_NAME_LIMIT = 1200;  // [characters] file names throughout the system
// A value after "-dumpmode:" longer than this fails with code 1061 before any attempt to read it
// as a number.
constexpr size_t DUMP_VALUE_LIMIT = 999;  // [characters] of a "-dumpmode:" value
// Passed to agree_on_termination before each stage of the set-up that builds something: the
// settings rounds, each meteorological input and each module.
constexpr const char* DURING_SETUP = "during the set-up";

// A non-zero constructor status ends the set-up with that code.
void check_status(int status) {
  // The thrown int passes through set_up, which catches only std::bad_alloc, and reaches the catch
  // in init, which writes the fatal entry with that code.
  if (status != 0) throw status;
}

// A module counts as active when its flow-control value is above 0.
template <class Module>
bool is_active(const std::unique_ptr<Module>& module) {
  // A missing module counts as inactive, and so does one whose flow-control value is 0 or
  // negative.
  return module && module->get_flow_control() > 0;
}

// Whether the channel routing has channels whose river flows are in the
// state only when the run that wrote it had the groundwater model (external
// inflows carry none).
bool routes_channels(abflussmodellklasse& routing) {
  // Reaches are numbered from 1 to reach_count inclusive. A reach with 3 channels and 2 inflows
  // returns true at once; with no reaches, or with every reach's channels matched by its inflows,
  // the result is false.
  for (int i = 1; i <= routing.reach_count(); ++i)
    if (routing.reach(i).channel_count() > routing.reach(i).inflow_count()) return true;
  return false;
}

}  // namespace

// Every argument after the program name is matched by substring, so "-dumpmode" anywhere in an
// argument counts. An argument holding both "-dumpmode" and "-closeAfterDump" sets only the dump
// mode. With several "-dumpmode:" values the last one wins.
dump_options read_dump_options(DiagStream& diag, int argc, char** argv) {
  dump_options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.find("-dumpmode") != std::string::npos) {
      // The first colon splits the argument: "-dumpmode:25" gives the value "25"; "-dumpmode"
      // without a colon only sets the dump mode and writes no INFO entry.
      const size_t colon = argument.find(':');
      if (colon != std::string::npos) {
        const std::string value = argument.substr(colon + 1);
        if (!value.empty()) {
          if (value.size() > DUMP_VALUE_LIMIT)
            fail_fatal(diag, 1061,
                       "Error in argument list: the number of max dumpfiles given in "
                       "argument ",
                       argument, " is longer than 999 characters");
          // errno is cleared so that only an error from this strtol call is seen.
          errno = 0;
          char* rest = nullptr;
          // Base 10. Trailing characters are accepted: "12abc" reads as 12. Leading blanks and a
          // sign are accepted, so "-3" reads as -3.
          const long parsed = std::strtol(value.c_str(), &rest, 10);
          const int error = errno;
          // strtol signals overflow by returning LONG_MAX or LONG_MIN with ERANGE; a value that is
          // exactly LONG_MAX without ERANGE is accepted.
          const bool overflow = (parsed == LONG_MAX || parsed == LONG_MIN) && error == ERANGE;
          // rest equals the start of the value when no digit was read, e.g. "abc"; the message
          // then quotes everything from there.
          if (overflow || (error != 0 && parsed == 0) || rest == value.c_str())
            fail_fatal(diag, 1061, "Error (C-lib errno: ", error,
                       ") in argument list: invalid number of max dumpfiles given in argument ",
                       argument, ", stopped at ", std::string(rest), " LONG_MAX is defined as",
                       static_cast<int64_t>(LONG_MAX));
          options.max_dump_files = parsed;
        }
        // An empty value leaves the maximum as it was.
        diag_entry(diag, "INFO: max dumpfiles given in argument ", argument, " read as ",
                   options.max_dump_files, " (read as a decimal long integer)");
      }
      // Set whether a value was given or not.
      options.dumpmode = true;
    } else if (argument.find("-closeAfterDump") != std::string::npos) {
      options.close_after_dump = true;
    } else if (argument.find("-repairAfterDump") != std::string::npos) {
      options.repair_after_dump = true;
    }
  }
  return options;
}

ModellApplication::ModellApplication() = default;

ModellApplication::ModellApplication(const communicator& processes) : comm(processes) {}

// The modules are released by ClearMemory; what is left after a failed
// set-up goes with the object.
ModellApplication::~ModellApplication() {
  // Slot 0 of meteo_inputs stays nullptr, and deleting it does nothing. An input whose constructor
  // failed was stored before check_status threw, so it is released here too.
  for (meteointerpol* input : meteo_inputs) delete input;
}

void ModellApplication::set_fatal_relay(fatal_relay* relay_in) {
  // relay_files_watch::watch first detaches the files from any relay set earlier. It then hands
  // them to the new relay, or to none when relay_in is nullptr.
  relay = relay_in;
  relay_watch.watch(relay, &files);
}

// The int codes thrown by check_status anywhere in set_up end here in one fatal entry. Failed
// allocations are reported inside set_up.
void ModellApplication::init(DiagStream* diag_stream, int argc, char** argv, int control_index) {
  diag = diag_stream;
  name = "ModellApplication";
  try {
    set_up(argc, argv, control_index);
  } catch (int code) {
    fail_fatal(*diag, code, "exceptions in ModellApplication::init() caught!");
  }
}

void ModellApplication::set_up(int argc, char** argv, int control_index) {
  // The parts that build an object report a failed allocation under its
  // name; this one catches what is left.
  try {
    // The banner carries the compile date and time of this file.
    write_source_banner(*diag, "modapuzr", __DATE__, __TIME__);
    control_file_name = argv[control_index];
    if (control_file_name.size() > FILE_NAME_LIMIT)
      fail_fatal(*diag, 28, "control file name longer than 1200 characters: ", control_file_name);
    // Store slots 1 to 1000 start with one level and a step counter of 1; slot 0 is left as it is.
    for (int i = 1; i <= 1000; ++i) {
      store[i].levels = 1;
      store[i].step_counter = 1.0;
    }
    // One more record than registry_size, so that index STATISTICS_REGISTRY_SIZE is valid.
    registry.records.assign(static_cast<size_t>(STATISTICS_REGISTRY_SIZE) + 1, {});
    registry_size = STATISTICS_REGISTRY_SIZE;
    registry.shared_files = &files;
    // The holds and claims come before setup_files exists. Everything created after that point is
    // committed together at the end (commit_setup_files).
    claim_own_files();
    setup_files.emplace(files);
    // The order matters. The meteorological inputs need the settings' meteo_count, and the modules
    // need both. The end date and the floating-point flags walk modules that must already exist.
    build_settings();
    build_meteo_inputs();
    settle_calendar();
    build_modules(argc, argv);
    check_time_intervals();
    end_with_the_station_data();
    collect_fpe_flags();
    commit_setup_files();
    diag_entry(*diag, "end of initialization reached...");
    initialized_flag = 1;
  } catch (const std::bad_alloc&) {
    fail_allocation(0);
  }
}

void ModellApplication::claim_own_files() {
  // Process 0 holds the run's outputs against other runs.
  files.take_holds(comm.rank() == 0);
  // A log is appended to, never replaced: only a file of the run's own
  // takes its lines.
  for (int r = 0; r < comm.size(); ++r) {
    // Each process checks the logs of all processes, so a log held by another run stops every
    // process alike.
    const std::string refusal = log_file_refusal(model_log_name(r));
    if (!refusal.empty())
      fail_fatal(*diag, HELD_BY_ANOTHER_RUN_CODE, "the log of process ", r, " ", model_log_name(r),
                 " cannot be taken for this run: ", refusal);
  }
  // A diagnostics stream without a file name claims no file.
  if (!diag->file_name().empty())
    files.claim_or_fail(*diag, diag->file_name(), "diagnostics file", true);
  // Records are appended whole and the file closed after each: runs that
  // share a working folder share its logs, so no run holds them.
  for (int r = 0; r < comm.size(); ++r)
    files.claim_or_fail(*diag, model_log_name(r), "log of process " + std::to_string(r), true,
                        nullptr, output_hold::none);
}

void ModellApplication::end_with_the_station_data() {
  model_date last;
  // The modules' end dates change only when agree_on_station_rows returns true; otherwise they
  // keep what their set-up gave them.
  if (agree_on_station_rows(*diag, meteo_inputs, last)) set_end_date_of_modules(last);
}

void ModellApplication::set_end_date_of_modules(const model_date& date) {
  const auto y = static_cast<uint64_t>(date.year);
  const auto m = static_cast<uint64_t>(date.month);
  const auto d = static_cast<uint64_t>(date.day);
  const auto h = static_cast<uint64_t>(date.hour);
  // Only rows with an end_date entry in the module table are visited, and a row whose object does
  // not exist is skipped.
  for (const module_row* row : walk(module_table(), &module_row::end_date))
    if (modelobject* object = row->object(*this)) object->set_end_date(y, m, d, h);
}

void ModellApplication::commit_setup_files() {
  // A process still setting up may yet refuse the run.
  MPI_Barrier(comm.handle());
  std::string failed;
  // commit_all names the file that failed in failed. setup_files is emptied before the failure is
  // reported, so it is empty on both paths.
  const bool committed = setup_files->commit_all(failed);
  setup_files.reset();
  if (!committed) fail_fatal(*diag, 26, "error creating ", failed, errno_text(errno));
}

void ModellApplication::build_settings() {
  // The constructor reports through an unsigned status, which is turned into an int code for
  // check_status.
  unsigned status = 0;
  try {
    settings_object = std::make_unique<defaultini>(status, diag, control_file_name, &registry,
                                                   registry_size, 2, &store, comm, &files);
  } catch (const std::bad_alloc&) {
    // An allocation failure in the constructor is reported under "defaults", since no stage exists
    // yet.
    fail_allocation_in(*diag, "defaults", 0);
  }
  check_status(static_cast<int>(status));
  // The rows of the station files tell their calendar as the model time is
  // read.
  settings_object->set_row_calendar_source(
      [this](const std::string& control_copy, const std::vector<std::string>& meteo_names,
             const model_date& first, const model_date& last) {
        // The callback captures this, so it is valid only while this application exists.
        return station_rows_calendar(*diag, comm, control_copy, meteo_names, first, last);
      });
  // A failed allocation is reported with the stage it happened in.
  try {
    bool done = false;
    // init_step is called until it reports done, and each round is preceded by
    // agree_on_termination. Every process runs the same rounds, because the steps may be
    // collective.
    while (!done) {
      agree_on_termination(DURING_SETUP);
      settings_object->init_step(done);
    }
    settings_object->setup_zonal_statistics();
    // settings points into settings_object and is valid only while that object lives.
    settings = &settings_object->export_settings();
    settings_object->set_initialized(1);
    // The settings keep the switch and refer to the units of this list.
    int spinup_switch = 0;
    settings_object->init_spinup(spinup_switch, pre_spinup, repeat_count, hru_list);
  } catch (const std::bad_alloc&) {
    // The stage named is the one the settings object reports at the moment of the failure.
    settings_object->fail_allocation(settings_object->stage());
  }
}

void ModellApplication::build_meteo_inputs() {
  // Indexed from 1 to meteo_count; slot 0 stays nullptr. meteo_index is a member, because
  // build_meteo_input reads it.
  meteo_inputs.assign(static_cast<size_t>(settings->meteo_count) + 1, nullptr);
  for (meteo_index = 1; meteo_index <= meteo_count(); ++meteo_index) {
    agree_on_termination(DURING_SETUP);
    try {
      build_meteo_input();
    } catch (const std::bad_alloc&) {
      fail_allocation_in(*diag, settings->meteo_names[static_cast<size_t>(meteo_index)],
                         meteo_index);
    }
  }
}

void ModellApplication::build_meteo_input() {
  // The first store slot from 1 to 999 without a grid name is taken, so slot 1000 is never chosen
  // here. If none is free, the set-up ends with code 12.
  free_store_index = 0;
  for (int i = 1; i <= 999 && free_store_index == 0; ++i)
    if (!store[i].grid_name) free_store_index = i;
  if (free_store_index == 0)
    fail_fatal(*diag, 12, "no more free grids in memeory, (max. ", 1000, ")!");
  int status = 0;
  const std::string& section = settings->meteo_names[static_cast<size_t>(meteo_index)];
  // The pointer is stored before check_status, so a failed input is still released by the
  // destructor.
  meteo_inputs[static_cast<size_t>(meteo_index)] = new meteointerpol(
      status, diag, &registry, registry_size, section, &store, *settings, free_store_index);
  check_status(status);
  meteointerpol& input = *meteo_inputs[static_cast<size_t>(meteo_index)];
  input.set_radius_warnings(settings->radius_warnings);
  // Minutes turned into hours: a min_to_int_end of 30 gives a shift of 0.5.
  input.set_hour_shift(settings->min_to_int_end / 60.0);
  // Sections whose name contains "irrigation_amounts" always get 0, whatever the settings asked
  // for at the line above.
  if (section.find("irrigation_amounts") != std::string::npos) input.set_radius_warnings(0);
  input.set_initialized(1);
}

void ModellApplication::build_modules(int argc, char** argv) {
  using app = ModellApplication;
  using S = module_slot;
  // Lets the wiring rows reach the command line; only the dump options read it.
  struct command_line {
    int argc;
    char** argv;
  };
  // What is done right after a module is built: its connections to the
  // modules that exist already, and the set-up steps that wait for it.
  struct wiring_row {
    // The module after whose construction the row runs; rows for the same slot run in table order.
    module_slot after;
    const char* what;
    void (*run)(app& a, const command_line& args);
  };
  // Within one module in this order.
  static constexpr wiring_row wiring[] = {
      {S::tracer_settings, "tracer settings built",
       [](app& a, const command_line&) { a.tracer_settings->set_initialized(1); }},
      {S::precipitation_correction, "precipitation correction, on the meteorological inputs",
       [](app& a, const command_line&) {
         // The precipitation correction receives the settings' maximum elevation before it is
         // marked initialized.
         a.precipitation_correction->set_max_elevation(a.settings_object->get_max_elevation());
         a.precipitation_correction->set_initialized(1);
       }},
      {S::radiation_correction, "radiation correction built",
       [](app& a, const command_line&) { a.radiation_correction->set_initialized(1); }},
      {S::evapotranspiration, "evapotranspiration",
       [](app& a, const command_line&) {
         a.evapotranspiration->set_radiation_correction(
             a.radiation_correction->get_radiation_correction());
       }},
      {S::snow, "snow",
       [](app& a, const command_line&) {
         a.snow->set_radiation_correction(a.radiation_correction->get_radiation_correction());
         a.evapotranspiration->set_solid_snow_storage(a.snow->get_solid_snow_storage());
         // An inactive snow module gives method 0. Evapotranspiration is marked initialized only
         // once the snow module has given it its storage and method.
         a.evapotranspiration->set_snow_method(is_active(a.snow) ? a.snow->get_method() : 0);
         a.evapotranspiration->set_initialized(1);
       }},
      {S::interception, "interception",
       [](app& a, const command_line&) {
         a.interception->set_water_input(a.water_input_of(water_consumer::interception));
         // The flag is set before the snow module's water input is asked for, because
         // water_input_of passes it on.
         a.interception_before_snow = static_cast<char>(
             is_active(a.interception) && ::interception_before_snow(a.interception->get_method())
                 ? 1
                 : 0);
         a.snow->set_water_input(a.water_input_of(water_consumer::snow));
       }},
      {S::silting_up, "silting-up",
       [](app& a, const command_line&) {
         a.silting_up->set_water_input(a.water_input_of(water_consumer::silting_up));
       }},
      {S::silting_up, "sub-steps of the soil, surface and groundwater loop",
       [](app& a, const command_line&) { a.substeps = a.settings_object->read_substeps(); }},
      {S::unsat, "unsaturated zone",
       [](app& a, const command_line&) {
         // The soil table is completed from the unsaturated zone before it computes its maximum
         // pumping.
         a.settings_object->complete_soil_table(a.unsat->soil_completion());
         a.unsat->compute_max_pumping();
         a.unsat->set_water_input(a.water_input_of(water_consumer::soil));
       }},
      {S::unsat, "dump options",
       [](app& a, const command_line& args) {
         const dump_options dump = read_dump_options(*a.diag, args.argc, args.argv);
         // The dump options are read here, once the unsaturated zone that takes them exists.
         a.unsat->set_dump_options(dump.dumpmode, dump.close_after_dump, dump.repair_after_dump,
                                   dump.max_dump_files);
       }},
      {S::unsat, "lake sections",
       [](app& a, const command_line&) {
         a.evapotranspiration->read_lake_parameters("[lake_model]");
         a.snow->read_lake_parameters("[lake_model]");
       }},
      {S::groundwater, "groundwater",
       [](app& a, const command_line&) {
         a.evapotranspiration->set_substeps(a.substeps);
         // Any non-zero flow control counts here, including negative values, unlike is_active.
         a.unsat->set_groundwater_flag(a.groundwater->get_flow_control() != 0 ? 1 : 0);
       }},
      {S::groundwater, "tracers of the modules that carry them",
       [](app& a, const command_line&) {
         const auto init_tracers = [&a](teilmodellklasse& module) {
           int status = 0;
           // A non-zero status ends the set-up with that code, like a failed constructor.
           module.init_tracers(status, a.tracer_count, a.tracer_list, &a.registry, a.registry_size);
           check_status(status);
         };
         init_tracers(*a.irrigation);
         init_tracers(*a.snow);
         init_tracers(*a.interception);
         // Interception, silting-up, unsat and surface routing are marked initialized only after
         // their tracers are set up. The others are marked elsewhere: snow in the routing
         // connections.
         a.interception->set_initialized(1);
         init_tracers(*a.silting_up);
         a.silting_up->set_initialized(1);
         init_tracers(*a.groundwater);
         init_tracers(*a.unsat);
         a.unsat->set_initialized(1);
         init_tracers(*a.surface_routing);
         a.surface_routing->set_initialized(1);
       }},
      {S::groundwater, "the grids of other modules the soil step adds to",
       [](app& a, const command_line&) {
         a.unsat->set_real_evapotranspiration(a.real_evapotranspiration_of_soil());
         a.unsat->set_aquifer_tracer_storage(a.groundwater->get_top_layer_tracer_storage());
       }},
      {S::routing, "the connections that need channel routing",
       [](app& a, const command_line&) { a.wire_after_routing(); }},
      {S::special_output, "the coupling names",
       [](app& a, const command_line&) {
         a.settings_object->resolve_coupling_names(&a.registry, a.registry_size);
       }},
      {S::special_output, "the state grids every module read, against the state manifest",
       [](app& a, const command_line&) { a.unsat->check_state_grids(); }},
  };
  // Strictly in the order of the set-up column: the constructors are
  // collective, and each module connects what exists from then on.
  const command_line args{argc, argv};
  // Only rows with a set-up entry are visited, in the module table's order.
  for (const module_row* row : walk(module_table(), &module_row::set_up)) {
    // Every process agrees on termination before each module, so that none enters a collective
    // constructor alone.
    agree_on_termination(DURING_SETUP);
    try {
      row->build(*this, row->section);
      // After each build, every wiring row for that slot runs in table order; a slot with no row
      // runs nothing.
      for (const wiring_row& w : wiring)
        if (w.after == row->slot) w.run(*this, args);
    } catch (const std::bad_alloc&) {
      // The object's own name once it exists; before, its section's.
      const modelobject* object = row->object(*this);
      // The name reported is the object's once it is built; otherwise its section's when not
      // empty; otherwise the row's name.
      fail_allocation_in(*diag,
                         object != nullptr       ? object->object_name()
                         : *row->section != '\0' ? std::string(row->section)
                                                 : std::string(row->name),
                         row->set_up);
    }
  }
}

void ModellApplication::wire_after_routing() {
  using app = ModellApplication;
  using condition = bool (*)(const app&);
  struct connection {
    condition when;
    void (*connect)(app& a);
  };
  // A row under always runs whether or not routing is active, so the routing object must exist in
  // either case.
  static constexpr condition always = [](const app&) { return true; };
  static constexpr condition surface_routing_active = [](const app& a) {
    return is_active(a.surface_routing);
  };
  static constexpr condition routing_active = [](const app& a) { return is_active(a.routing); };
  static constexpr condition snow_active = [](const app& a) { return is_active(a.snow); };
  // In this order; a condition is asked when its row is reached. readgrid is
  // the unsaturated zone's storage-grid read code.
  static constexpr connection rows[] = {
      {surface_routing_active, [](app& a) { a.surface_routing->set_qbb(a.unsat->get_qbb()); }},
      {surface_routing_active,
       [](app& a) { a.surface_routing->set_kelsqd(a.unsat->get_kelsqd()); }},
      {surface_routing_active,
       [](app& a) { a.surface_routing->set_kelsqi(a.unsat->get_kelsqi()); }},
      {surface_routing_active,
       [](app& a) {
         // Surface routing reads its state from the unsaturated zone's storage file with that
         // module's read code.
         a.surface_routing->read_state(a.unsat->get_storage_file_name(), a.unsat->get_readgrid());
       }},
      {surface_routing_active, [](app& a) { a.unsat->set_surface_routing_active(1); }},
      {routing_active,
       [](app& a) {
         // River routing takes its qg from surface routing when that is active, otherwise from the
         // unsaturated zone.
         a.routing->set_qg(is_active(a.surface_routing) ? a.surface_routing->get_qg()
                                                        : a.unsat->get_qg());
       }},
      {always, [](app& a) { a.routing->init_lake_links(a.water_input_of(water_consumer::lakes)); }},
      {routing_active, [](app& a) { a.routing->init_routing(); }},
      {routing_active,
       [](app& a) { a.routing->set_irrigation_demand(a.irrigation->get_irrigation_demand()); }},
      {routing_active,
       [](app& a) { a.groundwater->set_riverflow_table(a.unsat->get_riverflow_table()); }},
      {routing_active,
       [](app& a) { a.routing->set_riverflow_table(a.unsat->get_riverflow_table()); }},
      {routing_active,
       [](app& a) {
         a.routing->read_state(a.unsat->get_storage_file_name(), a.unsat->get_readgrid());
       }},
      {routing_active, [](app& a) { a.routing->set_initialized(1); }},
      {always,
       [](app& a) {
         const bool routed = is_active(a.routing);
         // Both flags are false when routing is inactive. The first also needs a reach with more
         // channels than inflows.
         a.unsat->start_release_after_state(routed && routes_channels(*a.routing),
                                            routed && a.routing->state_without_river_flows());
       }},
      {always, [](app& a) { a.irrigation->set_riverflow_table(a.unsat->get_riverflow_table()); }},
      {always, [](app& a) { a.irrigation->set_qg(a.unsat->get_qg()); }},
      {always, [](app& a) { a.irrigation->link_tracer_storage(); }},
      {always,
       [](app& a) {
         // The reservoirs' share is asked before the rivers'.
         subbasin_flow_arrays* from_reservoirs = a.routing->get_maxirrig_from_reservoirs();
         a.irrigation->set_maxirrig(a.routing->get_maxirrig(), from_reservoirs);
       }},
      {always, [](app& a) { a.irrigation->set_routing_target(a.routing->get_routing_target()); }},
      {always, [](app& a) { a.irrigation->set_abfrel(a.routing->get_abfrel()); }},
      {always, [](app& a) { a.irrigation->set_initialized(1); }},
      {always, [](app& a) { a.groundwater->set_qg(a.unsat->get_qg()); }},
      {always, [](app& a) { a.groundwater->set_initialized(1); }},
      {snow_active, [](app& a) { a.snow->set_qg(a.unsat->get_qg()); }},
      {snow_active,
       [](app& a) {
         a.snow->set_unsat_glacier_records(a.unsat->get_glacier_records_for_update());
       }},
      {snow_active,
       [](app& a) {
         a.snow->read_state(a.unsat->get_storage_file_name(), a.unsat->get_readgrid());
       }},
      {snow_active, [](app& a) { a.snow->set_initialized(1); }},
  };
  // Each condition is evaluated when its row is reached, so a row may see the effect of earlier
  // connections.
  for (const connection& row : rows)
    if (row.when(*this)) row.connect(*this);
}

std::vector<std::string> ModellApplication::water_input_of(water_consumer consumer) const {
  // Without an interception object, section method 0 is passed.
  return water_input_names(consumer, interception_before_snow != 0,
                           interception ? interception->section_method() : 0);
}

real_evapotranspiration_grids ModellApplication::real_evapotranspiration_of_soil() {
  // With the module active, the soil writes into the module's own grids.
  if (is_active(evapotranspiration)) return evapotranspiration->get_real_evapotranspiration();
  // With the module off the soil still requires the grids, given as
  // standard grids: it writes its evaporation and transpiration there, and
  // starts them from 0 every step as the module would.
  real_evapotranspiration_grids grids;
  const auto grid_of = [this](const std::string& grid_name) -> grid_matrix* {
    // A grid index of 0 or less means no such grid, and the result is nullptr.
    const int index = settings_object->find_grid(grid_name);
    return index > 0 ? store[index].grid : nullptr;
  };
  grids.evaporation = grid_of("real_evaporation");
  // Reads real_transpiration0, real_transpiration1 and so on up to the first missing name. If
  // real_transpiration0 is missing, the list stays empty; the evaporation grid may be nullptr too.
  for (int k = 0;; ++k) {
    grid_matrix* transpiration = grid_of("real_transpiration" + std::to_string(k));
    if (transpiration == nullptr) break;
    grids.transpiration.push_back(transpiration);
  }
  // Tells the soil to start these grids from 0 every step itself.
  grids.cleared_by_soil = true;
  return grids;
}

void ModellApplication::collect_fpe_flags() {
  // Flags are collected in module-table order from the rows with an fpe_flag entry. The
  // unsaturated zone's flag is passed separately as the guard.
  std::vector<volatile std::sig_atomic_t*> flags;
  for (const module_row* row : walk(module_table(), &module_row::fpe_flag))
    flags.push_back(row->module(*this)->fpe_flag_address());
  set_fpe_flags(std::move(flags), unsat->fpe_flag_address());
}

bool ModellApplication::flag_floating_point_error() {
  // The guard is the unsaturated zone's flag once set_fpe_flags has run, and the application's own
  // flag before that.
  volatile std::sig_atomic_t* guard = unsat_fpe_flag != nullptr ? unsat_fpe_flag : &own_fpe_flag;
  // Returns false when the guard is already raised. Otherwise every module flag and the own flag
  // are raised and the call returns true.
  if (*guard != 0) return false;
  for (volatile std::sig_atomic_t* flag : module_fpe_flags) *flag = 1;
  own_fpe_flag = 1;
  return true;
}

void ModellApplication::set_fpe_flags(std::vector<volatile std::sig_atomic_t*> flags_in_order,
                                      volatile std::sig_atomic_t* unsat_flag) {
  // Called from collect_fpe_flags once every module exists; before that, only the own flag guards.
  module_fpe_flags = std::move(flags_in_order);
  unsat_fpe_flag = unsat_flag;
}

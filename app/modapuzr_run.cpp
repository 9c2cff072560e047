// The time loop: per step the Ctrl-C agreement, the date, the meteorological
// input, the vertical water balance with its sub-step loop, routing, the
// step's output and the advance of the inputs. Every process runs the same
// loop; the two agreements of each step keep them in step.
#include <mpi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "modelbase/diagstream.h"
#include "app/fatal_relay.h"
#include "app/modapuzr.h"
#include "modelbase/signals.h"
#include "app/teilmod_special.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "routing/surfrout.h"
#include "settings/defltuzr.h"
#include "snow/snowmod.h"
#include "soilwater/gwflow.h"
#include "soilwater/siltingup.h"
#include "soilwater/unsatzon.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

namespace {

constexpr int CHOICE_END_AFTER_STEP = 1;
constexpr int CHOICE_STOP_NOW = 2;
constexpr int CHOICE_FLUSH = 3;
constexpr int STATE_ENDED_BY_USER = 99;
constexpr int EXIT_STOPPED_BY_USER = 98;
constexpr int TERMINATION_PENDING = 2;  // above any pending Ctrl-C state
constexpr int64_t NO_DATE = -9999;

int agree_max(const communicator& comm, int value) {
  int agreed = 0;
  comm.max_to(&value, &agreed, 1, 0);
  comm.broadcast(agreed, 0);
  return agreed;
}

// One character from standard input, leading white space skipped. A batch
// run has no answer to give: the end of input or a read error counts as
// choice 1, which ends the run after this step and keeps every result.
int read_menu_choice() {
  int c = std::getchar();
  while (c != EOF && std::isspace(c)) c = std::getchar();
  if (c == EOF) return CHOICE_END_AFTER_STEP;
  return std::isdigit(c) ? c - '0' : 0;
}

}  // namespace

int ModellApplication::run() {
  if (relay != nullptr) relay->time_loop_running(true);
  try {
    try {
      run_loop();
    } catch (const std::bad_alloc&) {
      fail_allocation(0);
    }
  } catch (int code) {
    diag_entry(*diag, "FATAL: Exception in Modellapplication::run() caught!");
    keep_computed_rows(code);
    throw code;
  }
  if (relay != nullptr) relay->time_loop_running(false);
  return ctrl_c_state;
}

void ModellApplication::keep_computed_rows(int code) {
  // What this process holds; the code of the failure stays the run's.
  int write_error = registry.buffered.keep_completed_rows();
  // A failure every process met at once: process 0 ends the run only after
  // every process has written its rows (a control cell's files are its
  // owner's).
  if (diag->agreed_failure()) write_error = comm.all_max(write_error);
  if (write_error != 0)
    diag_entry(*diag, "ERROR: the rows of the steps before the failure could not all be written (",
               "error ", write_error, "); the run ends with the code of the failure, ", code);
  if (relay != nullptr) relay->rows_kept();
}

void ModellApplication::run_loop() {
  int run_counter = 1;
  if (settings->spinup_switch > 0) {
    if (pre_spinup > 0) TemperaturePreSpinUp();
    // Without repetitions no step is simulated.
    if (repeat_count <= 0) end_of_run = 1;
  }
  while (end_of_run == 0) {
    agree_on_ctrl_c();
    step_files.emplace(files);
    step_date = current_date();
    const model_date& t = step_date;
    const int64_t hour = t.hour, day = t.day, month = t.month, year = t.year;
    exchange_coupling_input(t);
    run_meteo_inputs(t);

    const int dt = evapotranspiration->get_flow_control() == 0
                       ? 1440
                       : evapotranspiration->get_time_interval();
    settings_object->update_periodic_grids(hour, day, month, year, dt);
    settings_object->update_landuse_parameters(hour, day, month, year, dt);
    for (int i = 1; i <= meteo_count(); ++i)
      meteo_inputs[static_cast<size_t>(i)]->output_result_grid();
    superposition->write_output();

    run_vertical_balance(t);
    routing->time_step(hour, day, month, year);

    settings_object->write_standard_grids(hour, day, month, year);
    settings_object->write_variable_grids(hour, day, month, year);
    settings_object->clear_grid_statistics();
    settings_object->add_grid_statistics();
    settings_object->complete_grid_statistics(hour, day, month, year);
    special_output->sample_step(hour, day, month, year, 0, 0);
    // The step's rows are complete: a failure from here on keeps them.
    registry.buffered.mark_completed_step();

    advance_inputs();
    exchange_coupling_output();
    repeat_for_spinup(run_counter);
    // The last step's files wait for the storage content files.
    if (end_of_run == 0) commit_step_files();
  }
}

void ModellApplication::commit_step_files() {
  if (!step_files) return;
  std::string failed;
  const bool committed = step_files->commit_all(failed);
  step_files.reset();
  if (!committed) fail_fatal(*diag, 26, "error creating ", failed, errno_text(errno));
}

void ModellApplication::agree_on_ctrl_c() {
  // A termination request on any process travels in the same agreement as
  // a pending Ctrl-C, as the larger value.
  const int agreed = agree_max(comm, terminate_requested != 0 ? TERMINATION_PENDING : ctrl_c_state);
  if (agreed == TERMINATION_PENDING) {
    diag_entry(*diag, "WARNING: program terminated by SIGTERM before this step!");
    stop_now();
  }
  // Process 0 asks afresh; the other processes offer no choice of their own.
  ctrl_c_state = 0;
  if (comm.rank() == 0 && agreed == 1) {
    diag_entry(*diag,
               "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next "
               "interval (writing all grids and buffers)\n2 = cancel now without saving "
               "buffers!\n3 = flush buffers and go on\n\nchoose one of the above options: ");
    ctrl_c_state = read_menu_choice();
  }
  const int choice = agree_max(comm, ctrl_c_state);
  ctrl_c_state = choice;
  if (choice <= 0) return;
  if (choice == CHOICE_END_AFTER_STEP) {
    end_with_this_step();
    ctrl_c_state = STATE_ENDED_BY_USER;
    arm_sigint();
  } else if (choice == CHOICE_STOP_NOW) {
    diag_entry(*diag, "WARNING: program manually killed by pressing Ctrl-C and selecting 2!");
    stop_now();
  } else {
    if (choice == CHOICE_FLUSH) flush_all_outputs();
    ctrl_c_state = 0;
    arm_sigint();
  }
}

void ModellApplication::agree_on_termination(const char* where) {
  if (comm.all_max(termination_pending(*this) ? 1 : 0) == 0) return;
  diag_entry(*diag, "WARNING: program terminated by SIGTERM ", where, "!");
  stop_now();
}

void ModellApplication::stop_now() {
  // What the completed steps computed stays, as after a failure: a batch
  // system that ends a run at its time limit leaves the rows of every step
  // before it, whole; those of the step in progress are dropped. Process 0
  // alone writes them, so a write error is known there first.
  const int write_error = registry.buffered.keep_completed_rows();
  if (write_error != 0)
    diag_entry(*diag, "FATAL: the rows of the completed steps could not all be written (error ",
               write_error, ")");
  // At a safe point no output file is being written; the output folder is
  // given free, as no destructor runs after the exit.
  files.release_output_folder();
  // Whole files not yet under their names stay as they were before.
  step_files.reset();
  setup_files.reset();
  diag->close();
  std::fflush(stdout);
  // No process ends before process 0 has closed its files: a launcher ends
  // every process of a run as soon as one of them has ended.
  const int agreed_error = comm.all_max(write_error);
  std::exit(agreed_error != 0 ? agreed_error : EXIT_STOPPED_BY_USER);
}

void ModellApplication::end_with_this_step() {
  for (int i = 1; i <= meteo_count(); ++i)
    meteo_inputs[static_cast<size_t>(i)]->end_at_current_date();
  set_end_date_of_modules(current_date());
}

void ModellApplication::flush_all_outputs() {
  for (int i = 1; i <= meteo_count(); ++i) meteo_inputs[static_cast<size_t>(i)]->flush_outputs();
  for (const module_row* row : walk(module_table(), &module_row::interrupt_flush))
    if (row->object(*this) != nullptr) row->flush(*this);
}

model_date ModellApplication::current_date() {
  model_date t{NO_DATE, NO_DATE, NO_DATE, NO_DATE};
  if (meteo_count() >= 1) meteo_inputs[1]->get_current_date(t.hour, t.day, t.month, t.year);
  return t;
}

void ModellApplication::exchange_coupling_input(const model_date& t) {
  if (!settings_object->coupling_active()) return;
  coupling_interval = settings_object->get_coupling_interval();
  bool due = false;
  switch (coupling_interval) {
    case 'I':
      due = true;
      break;
    case 'H':
      due = t.hour != last_exchange.hour;
      break;
    case 'D':
      due = t.day != last_exchange.day;
      break;
    case 'M':
      due = t.month != last_exchange.month;
      break;
    case 'Y':
      due = t.year != last_exchange.year;
      break;
    default:
      break;
  }
  if (!due) return;
  const int64_t poll_ticks = settings_object->get_wait_interval();
  WaitForFile(settings_object->get_semaphore_file(), poll_ticks);
  last_exchange = t;
  settings_object->read_coupling_input(t.year, t.month, t.day, t.hour);
  if (settings_object->has_external_gw_table())
    unsat->apply_external_gw_table(settings_object->get_external_time_step());
}

void ModellApplication::exchange_coupling_output() {
  if (!settings_object->coupling_active()) return;
  // The date of the next record, or the step's own without an input.
  model_date t = step_date;
  if (meteo_count() >= 1) meteo_inputs[1]->get_current_date(t.hour, t.day, t.month, t.year);
  coupling_interval = settings_object->get_coupling_interval();
  bool due = coupling_interval == 'I' || end_of_run != 0;
  switch (coupling_interval) {
    case 'H':
      due = due || t.hour != last_exchange.hour;
      break;
    case 'D':
      due = due || t.day != last_exchange.day;
      break;
    case 'M':
      due = due || t.month != last_exchange.month;
      break;
    case 'Y':
      due = due || t.year != last_exchange.year;
      break;
    default:
      break;
  }
  if (!due) {
    settings_object->accumulate_coupling_output();
    return;
  }
  const bool ends = end_of_run != 0;
  settings_object->write_coupling_output(last_exchange.day, last_exchange.month, last_exchange.year,
                                         ends || t.day != last_exchange.day,
                                         ends || t.month != last_exchange.month,
                                         ends || t.year != last_exchange.year);
  const std::string content = settings_object->get_semaphore_content();
  WriteSemaphoreFile(settings_object->get_semaphore_target_file(), content);
}

void ModellApplication::run_meteo_inputs(const model_date& t) {
  for (int i = 1; i <= meteo_count(); ++i) {
    meteointerpol* input = meteo_inputs[static_cast<size_t>(i)];
    if (input->fits_regression()) input->fit_station_regression(0);
  }
  if (superposition->get_flow_control() == 0) precipitation_correction->correct_station_data();
  for (int i = 1; i <= meteo_count(); ++i)
    meteo_inputs[static_cast<size_t>(i)]->interpolate(t.hour, t.day, t.month, t.year);
  superposition->time_step(t.hour, t.day, t.month, t.year);
  if (superposition->get_flow_control() != 0 || precipitation_correction->get_grid_mode() != 0)
    precipitation_correction->correct_precipitation_grid();
}

void ModellApplication::run_vertical_balance(const model_date& t) {
  for (const module_call& call : step_walk(module_table(), interception_before_snow != 0))
    call.row->step_part(*this, t, call.call);
  // The special output samples every sub-step after the other modules.
  std::vector<teilmodellklasse*> substep_modules;
  for (const module_row* row : walk(module_table(), &module_row::substep))
    if (teilmodellklasse* module = row->module(*this)) substep_modules.push_back(module);
  for (teilmodellklasse* module : substep_modules) module->begin_step(t);
  const int count = unsat->get_substeps();
  for (int k = 1; k <= count; ++k) {
    // A step of many sub-steps takes long: a termination request is met
    // between two of them.
    agree_on_termination("during this step");
    for (teilmodellklasse* module : substep_modules) module->run_substep(t, k);
  }
  unsat->compute_max_pumping();
  for (teilmodellklasse* module : substep_modules) module->end_step(t);
}

void ModellApplication::advance_inputs() {
  int at_end = 0;
  for (int i = 1; i <= meteo_count(); ++i) {
    meteointerpol* input = meteo_inputs[static_cast<size_t>(i)];
    input->read_next_record();
    if (input->is_end_of_data() != 0) ++at_end;
  }
  if (meteo_count() == 0 || at_end == meteo_count()) end_of_run = 1;
}

void ModellApplication::repeat_for_spinup(int& run_counter) {
  if (settings->spinup_switch != 1 || end_of_run == 0 || repeat_count <= run_counter) return;
  diag_entry(*diag, "INFO: SpinUp reached end of defined time range for run #", run_counter,
             ", resetting inputs and starting again now (repetition ", run_counter + 1, " of ",
             repeat_count, ")");
  end_of_run = 0;
  for (int i = 1; i <= meteo_count(); ++i) {
    meteo_inputs[static_cast<size_t>(i)]->rewind_inputs();
    meteo_inputs[static_cast<size_t>(i)]->read_next_record();
  }
  ++run_counter;
}

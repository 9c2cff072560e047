#include "app/programentry.h"

#include <mpi.h>
#include <omp.h>

#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>

#include "modelbase/communicator.h"
#include "modelbase/diagstream.h"
#include "modelbase/memhandling.h"
#include "app/fatal_relay.h"
#include "app/modapuzr.h"
#include "modelbase/signals.h"
#include "modelbase/thread_count.h"

namespace {

constexpr const char* USAGE =
    "FATAL: \nusage: velmovz[o]<32|64>|vedarazo64 <1-st cntrl-file> [<2-nd cntrl-file> ... "
    "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
    "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
    "[-closeAfterDump|-repairAfterDump]]\n";

constexpr const char* DUMP_HELP_1 =
    "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in "
    "Richards approach only) leave the expected range, a dumpfile is written containing the "
    "actual internal registers (can be used for debugging) ";
constexpr const char* DUMP_HELP_2 =
    "\n-closeAfterDump: Velmo stops the program execution immediately (usefull to prevent the "
    "hard disk from beeing filled up with dumpfiles)";
constexpr const char* DUMP_HELP_3 =
    "\n-repairAfterDump: let Velmo try to repair the unexpected results, e.g. a soil "
    "temperature that is higher or lower than that of both neighboring soil layers will be set "
    "to the maxumum/minimum of the neighboring layers etc. Although the error is repaired it "
    "may well happen that the hard disk is flooded with other dump files.";

void write_banner(DiagStream& diag) {
  diag_entry(diag, std::string(76, '-').c_str());
  diag_entry(diag, "Velmo-Orv (MPI) ");
  diag_entry(diag, "64-bit Version on Linux ");
  diag_entry(diag, "Version: ", version_text());
  diag_entry(diag,
             "Velmo simulates the water balance and runoff of a river basin on a grid of "
             "square cells, driven by interpolated station data.");
  diag.flush_console();
}

void report_threads(DiagStream& diag, int rank) {
  int block[2] = {rank, 0};
#pragma omp parallel default(none) shared(block)
  {
    std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
    if (omp_get_thread_num() == 0) {
      block[1] = omp_get_num_threads();
      std::printf("*** There are %d OpenMP threads total for MPI process %d\n", block[1],
                  block[0]);
    }
  }
  std::fflush(stdout);
  std::cout.flush();
  diag.flush_console();
}

// Flushes this process's console; false when any of its text was lost (a
// console on a full disk, a closed pipe). Process 0's stream notes the
// failure in the diagnostics file; the other processes say it on the error
// channel.
bool console_written(DiagStream& diag) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  diag.flush_console();
  const bool written =
      console_given_up() || (flushed && std::ferror(stdout) == 0 && std::cout.good());
  if (diag.rank() == 0) return written && !diag.console_failed();
  if (!written)
    std::fprintf(stderr, "FATAL: error writing the console output of process %d%s%s\n",
                 diag.rank(), error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
  return written;
}

// Whether the run lost text on any process's console or entries of the
// diagnostics file, agreed by all processes so that each ends with the same
// code; process 0 names the process whose console failed (its own failure
// stands in the diagnostics file already).
bool output_lost(DiagStream& diag) {
  int lost[2] = {console_written(diag) ? 0 : diag.rank() + 1,
                 diag.rank() == 0 && diag.file_failed() ? 1 : 0};
  communicator(MPI_COMM_WORLD).all_max(lost, 2);
  if (lost[0] > 1)
    diag_entry(diag, "FATAL: error writing the console output of process ", lost[0] - 1,
               "; its text is missing");
  return lost[0] != 0 || lost[1] != 0;
}

// Ends every process with the code of an integer error. Returns only when the
// abort itself returns, and then the error code is the exit status. Only
// process 0 writes the diagnostics file, so it alone aborts while another
// can reach it: a process other than 0 hands its error to process 0 (or
// leaves it there, after an agreed failure) and waits for process 0's abort.
int abort_all(std::unique_ptr<DiagStream>& diag, int code, int rank,
              fatal_relay* relay = nullptr) {
  // The application is gone when this runs (built after the diagnostics
  // stream, ended by the unwinding to here): its files went with it.
  if (relay != nullptr && rank == 0 && !relay->claim_abort()) {
    // An error relayed from another process is ending the run already.
    relay->await_abort();
  }
  if (relay != nullptr && rank != 0) {
    const bool agreed = diag && diag->agreed_failure();
    if (agreed || relay->forward(code, diag ? diag->fatal_texts() : std::vector<std::string>()))
      relay->await_abort();
  }
  if (diag) {
    diag_entry(*diag, "FATAL: Exception ", code, " caught at top level!");
    diag_entry(*diag, "FATAL: Program aborted with exit code ", code);
    diag.reset();
  } else {
    std::fprintf(stderr, "FATAL: Exception %d caught at top level!\n", code);
    std::fprintf(stderr, "FATAL: Program aborted with exit code %d\n", code);
  }
  std::fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, code);
  return code != 0 ? code : 1;
}

// Keeps the application registered for the signal handlers exactly as long
// as the object lives.
class application_registration {
 public:
  explicit application_registration(ModellApplication* app) : app_(app) {
    register_current_application(app_);
  }
  ~application_registration() { clear_current_application(app_); }
  application_registration(const application_registration&) = delete;
  application_registration& operator=(const application_registration&) = delete;

 private:
  ModellApplication* app_;
};

}  // namespace

int diag_level_of(const std::string& word) {
  std::string upper = word;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const char* const LEVELS[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
  for (int level = 0; level < 5; ++level)
    if (upper == LEVELS[level]) return level;
  return 4;
}

diag_options read_diag_options(int argc, char** argv) {
  diag_options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("-diaglevel:")) {
      options.level = diag_level_of(argument.substr(11));
      options.level_index = i;
    } else if (argument.starts_with("-diagfile:")) {
      options.file_name = argument.substr(10);
      options.file_index = i;
    }
  }
  return options;
}

bool is_skipped_argument(const std::string& argument) {
  return argument.find("-dumpmode") != std::string::npos ||
         argument.find("-closeAfterDump") != std::string::npos ||
         argument.find("-repairAfterDump") != std::string::npos;
}

std::vector<int> control_file_arguments(int argc, char** argv, const diag_options& options) {
  std::vector<int> controls;
  for (int i = 1; i < argc; ++i) {
    if (i == options.level_index || i == options.file_index) continue;
    if (is_skipped_argument(argv[i])) continue;
    controls.push_back(i);
  }
  return controls;
}

std::string version_text() {
  std::string text =
      "Richards 9.10.00, last change: $Date: December 04 2016 01:48 $, compiled at Dec  4 "
      "2016, 13:27:19";
  std::erase(text, '$');
  return text;
}

int program_entry(int argc, char** argv) {
  // A process waiting for another (process 0 reading or writing alone, a
  // neighbour still computing) gives up its core instead of polling at full
  // speed, which on a busy machine takes the core from the process waited
  // for. The launcher's or user's own setting is kept.
  setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
  // A second thread of process 0 listens for errors found elsewhere.
  int threads_provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &threads_provided);
  int rank = 0;
  int process_count = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &process_count);
  MPI_Barrier(MPI_COMM_WORLD);
  apply_default_thread_count(MPI_COMM_WORLD);
  // From here on a termination request waits for the next safe point.
  install_sigterm();
  ignore_sigpipe();

  const diag_options options = read_diag_options(argc, argv);
  const std::vector<int> controls = control_file_arguments(argc, argv, options);
  std::unique_ptr<DiagStream> diag;
  try {
    // The control files are known before anything is opened: the
    // diagnostics file is never one of them.
    std::vector<std::string> control_files;
    for (const int i : controls) control_files.emplace_back(argv[i]);
    diag = std::make_unique<DiagStream>(options.file_name, options.level,
                                        communicator(MPI_COMM_WORLD), control_files);
  } catch (int code) {
    return abort_all(diag, code, rank);
  }

  std::optional<fatal_relay> relay;
  relay.emplace(diag, threads_provided == MPI_THREAD_MULTIPLE);
  write_banner(*diag);
  if (rank == 0) {
    diag_entry(*diag, "\n this is the MPI-Version of Velmo, here is instance ", 1, " of ",
               process_count);
  } else {
    std::printf("\n this is the MPI-Version of Velmo, here is instance %d of %d\n", rank + 1,
                process_count);
  }
  report_threads(*diag, rank);

  int exit_code = 0;
  try {
    if (argc <= 1) {
      diag_entry(*diag, USAGE);
      fail_unprefixed(*diag, 2, DUMP_HELP_1, DUMP_HELP_2, DUMP_HELP_3);
    }
    for (const int i : controls) {
      auto app = std::make_unique<ModellApplication>();
      app->set_fatal_relay(&*relay);
      app->init(diag.get(), argc, argv, i);
      const application_registration registration(app.get());
      exit_code = 0;
      arm_sigint();
      install_sigfpe();
      exit_code = app->run();
      app->ClearMemory();
    }
  } catch (int code) {
    return abort_all(diag, code, rank, &*relay);
  } catch (const std::bad_alloc&) {
    // What no part of the run reported under its own name.
    report_allocation_failure(*diag, "ModellApplication", 0);
    return abort_all(diag, ALLOCATION_FAILURE_CODE, rank, &*relay);
  }

  relay->wait_for_all();
  // A diagnostics file with entries missing is no success, nor is a console
  // that lost its text.
  if (output_lost(*diag) && exit_code == 0) exit_code = WRITE_ERROR_CODE;
  diag_entry(*diag, "exitcode ", exit_code);
  diag_entry(*diag, "o.k.\n\nthe end.");
  relay.reset();
  // Closed before the message-passing layer ends: a launcher that is ending
  // the processes (mpirun on SIGTERM) holds them in that end until it kills
  // them.
  diag->close();
  MPI_Finalize();
  // The last lines may still fail.
  if (exit_code == 0 && (diag->file_failed() || !console_written(*diag)))
    exit_code = WRITE_ERROR_CODE;
  diag.reset();
  return exit_code;
}

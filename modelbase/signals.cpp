/*
 * Routes SIGINT, SIGTERM and SIGFPE into sig_atomic_t flags. The flags go on the registered
 * signal_receiver when there is one, and otherwise on process-wide pending flags, which
 * register_current_application moves onto the next receiver and clears. The receiver pointer is a
 * lock-free atomic so that handlers may read it, and clear_current_application resets it only if
 * it still points at the given receiver. Under mpirun, install_sigterm opens /dev/null ahead of
 * time so that on_sigterm can put it in place of stdout. A SIGFPE from a real arithmetic fault
 * ends every process, since returning would fault again.
 */
#include "modelbase/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "modelbase/communicator.h"


// Each pending flag holds 0 or 1 and is set only while no receiver is registered.
volatile std::sig_atomic_t process_interrupt_pending = 0;
volatile std::sig_atomic_t process_fpe_pending = 0;
volatile std::sig_atomic_t process_terminate_pending = 0;

namespace {

std::atomic<signal_receiver*> current_application{nullptr};
static_assert(std::atomic<signal_receiver*>::is_always_lock_free,
              "the signal handlers read the application pointer");

void write_note(const char* text, int fd = STDOUT_FILENO) {
  // Uses write(2) rather than stdio because it is called from signal handlers; a short or failed
  // write is dropped.
  const ssize_t ignored = ::write(fd, text, std::strlen(text));
  (void)ignored;
}

// Under mpirun the console is a terminal that mpirun stops reading once it
// is told to terminate: a process writing to it would block there until
// mpirun kills it. /dev/null, opened beforehand, takes the console's place
// then (-1: started alone, the console stays).
int launcher_console_stand_in = -1;
volatile std::sig_atomic_t console_handed_over = 0;

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void register_current_application(signal_receiver* app) {
  current_application.store(app);
  if (app == nullptr) return;
  // A carried-over interrupt sets the state to 1 only if the receiver had none, so a state already
  // past 0 is kept.
  if (process_interrupt_pending != 0) {
    process_interrupt_pending = 0;
    if (app->ctrl_c_state == 0) app->ctrl_c_state = 1;
  }
  if (process_terminate_pending != 0) {
    process_terminate_pending = 0;
    app->terminate_requested = 1;
  }
  if (process_fpe_pending != 0) {
    process_fpe_pending = 0;
    app->flag_floating_point_error();
  }
}

void clear_current_application(signal_receiver* app) {
  signal_receiver* expected = app;
  // Compare-and-swap: a receiver registered later stays in place when an older one is cleared.
  current_application.compare_exchange_strong(expected, nullptr);
}

bool termination_pending(const signal_receiver& app) {
  return app.terminate_requested != 0 || process_terminate_pending != 0;
}

void on_sigint(int) {
  // Ignoring SIGINT first makes a second Ctrl-C do nothing until arm_sigint runs again.
  ignore_sigint();
  signal_receiver* app = current_application.load();
  volatile std::sig_atomic_t* state =
      app != nullptr ? &app->ctrl_c_state : &process_interrupt_pending;
  if (*state == 0) {
    *state = 1;
    write_note("\nCntr-C pressed! please wait...\n\n");
  }
}

void on_sigterm(int) {
  // errno is saved because write and dup2 may change it under the interrupted code.
  const int saved_errno = errno;
  signal_receiver* app = current_application.load();
  volatile std::sig_atomic_t* state =
      app != nullptr ? &app->terminate_requested : &process_terminate_pending;
  if (*state == 0) {
    *state = 1;
    const char* note = "\nSIGTERM received! the run ends at its next safe point...\n\n";
    // Only the first SIGTERM under mpirun writes its note (to stderr) and points stdout at
    // /dev/null; after the hand-over, later requests write nothing.
    if (launcher_console_stand_in >= 0 && console_handed_over == 0) {
      // A console write blocked right now returns, interrupted.
      write_note(note, STDERR_FILENO);
      ::dup2(launcher_console_stand_in, STDOUT_FILENO);
      console_handed_over = 1;
    } else if (launcher_console_stand_in < 0) {
      write_note(note);
    }
  }
  errno = saved_errno;
}

bool console_given_up() { return console_handed_over != 0; }

void on_sigfpe(int, siginfo_t* info, void*) {
  install_sigfpe();
  // A si_code of zero or below marks a signal sent by a process; a positive one marks a fault of
  // the instruction itself.
  const bool sent = info == nullptr || info->si_code <= 0;  // kill(), sigqueue(), tkill()
  signal_receiver* app = current_application.load();
  bool noted = false;
  if (app != nullptr) {
    noted = app->flag_floating_point_error();
  } else if (process_fpe_pending == 0) {
    process_fpe_pending = 1;
    noted = true;
  }
  if (!sent) {
    // The faulting instruction would fault again on return: end every
    // process, always with the note so that the cause is on the console.
    write_note("floating point error\n");
    communicator::abort_all(FPE_ABORT_CODE);
    _exit(FPE_ABORT_CODE);
  }
  if (noted) write_note("floating point error\n");
}

void arm_sigint() { set_handler(SIGINT, on_sigint); }
void disarm_sigint() { set_handler(SIGINT, SIG_DFL); }
void ignore_sigint() { set_handler(SIGINT, SIG_IGN); }

void install_sigterm() {
  if (launcher_console_stand_in < 0 && std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr)
    launcher_console_stand_in = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  set_handler(SIGTERM, on_sigterm);
}
void ignore_sigpipe() { set_handler(SIGPIPE, SIG_IGN); }

void install_sigfpe() {
  struct sigaction action {};
  action.sa_sigaction = on_sigfpe;
  // SA_SIGINFO passes the siginfo_t that on_sigfpe needs to tell a sent signal from a fault.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

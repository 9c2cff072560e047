// Ctrl-C and floating-point-error signals. The handlers only set flags of
// type sig_atomic_t and write one line with write(2); the time loop and the
// modules read the flags at their own checks.
#pragma once

#include <csignal>

// What the handlers act on: the run in progress registers itself as the
// receiver, so this layer never needs to know the application's type.
class signal_receiver {
 public:
  virtual ~signal_receiver() = default;
  // Ctrl-C state: 0 nothing pending, 1 pending; set by the SIGINT handler.
  volatile std::sig_atomic_t ctrl_c_state = 0;
  // Set by the SIGTERM handler: the run ends at its next safe point (between
  // two set-up stages or module constructions, between two sub-steps or two
  // steps) as on Ctrl-C's "cancel now", so that no file is cut in the middle
  // of its write.
  volatile std::sig_atomic_t terminate_requested = 0;
  // Flags the modules' floating-point errors; true when this call set them.
  // Called from the SIGFPE handler, so it may only set flags.
  virtual bool flag_floating_point_error() = 0;
};

// The application of the run in progress; cleared when it is deleted.
void register_current_application(signal_receiver* app);
void clear_current_application(signal_receiver* app);

// Set when a Ctrl-C arrives while no application is registered; the next
// registered application takes it over as its pending interrupt.
extern volatile std::sig_atomic_t process_interrupt_pending;
// Set when a floating-point error is signalled while no application is
// registered; the next registered application flags its modules with it.
extern volatile std::sig_atomic_t process_fpe_pending;
// Set when SIGTERM arrives while no application is registered; the next
// registered application takes it over.
extern volatile std::sig_atomic_t process_terminate_pending;

// True when this process was asked to terminate: through the receiver, or
// while no application was registered (its set-up).
bool termination_pending(const signal_receiver& app);

void on_sigint(int signal_number);
void on_sigfpe(int signal_number, siginfo_t* info, void* context);
void on_sigterm(int signal_number);

void arm_sigint();       // install on_sigint: a later Ctrl-C opens the menu
void disarm_sigint();    // default action: a later Ctrl-C ends the process
void ignore_sigint();    // Ctrl-C is ignored
void install_sigfpe();
void install_sigterm();  // a termination request ends the run at its next safe point
// True once a termination request under mpirun has put /dev/null in the
// console's place (mpirun no longer reads it): what fails on the console
// from then on is no lost output.
bool console_given_up();
// A console whose reader has gone (a closed pipe) fails its writes instead of
// ending the process, so that the run reports it and closes its files.
void ignore_sigpipe();

// Exit code when a genuine arithmetic fault cannot be resumed (128 + SIGFPE,
// the shell's own convention for a process killed by SIGFPE).
constexpr int FPE_ABORT_CODE = 136;

// A file operation ignores Ctrl-C while it runs and afterwards re-installs the
// handler (writers) or restores the default action (readers).
enum class sigint_after { arm, disarm };
class file_operation_guard {
 public:
  explicit file_operation_guard(sigint_after after) : after_(after) { ignore_sigint(); }
  ~file_operation_guard() {
    if (after_ == sigint_after::arm)
      arm_sigint();
    else
      disarm_sigint();
  }
  file_operation_guard(const file_operation_guard&) = delete;
  file_operation_guard& operator=(const file_operation_guard&) = delete;

 private:
  sigint_after after_;
};

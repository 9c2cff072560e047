// Preloaded into the program by black-box tests of signals
// (LD_PRELOAD): holds the program in its first open of one named file, or
// its first rename or link onto it, until the program has handled a given
// signal, so that a test sends the signal at a known point of the run
// instead of guessing when the run gets there. Without VELMO_HOLD_FILE it
// changes nothing.
//
//   VELMO_HOLD_FILE    the name (last path component) of the file whose
//                      first open, rename or link onto it is held; several
//                      names separated by commas: the first such call on
//                      any of them (each process of a run at its own file)
//   VELMO_HOLD_CALL    optional: "rename" holds renames onto the file only
//                      (a file the run reads before it replaces it)
//   VELMO_HOLD_SIGNAL  the number of the signal whose handling ends the hold;
//                      SIGKILL (9) has no handler: the process stays held
//                      until it is killed
//   VELMO_HOLD_NOTE    a file that gets one line when the hold begins: the
//                      test sends the signal once it holds a line per held
//                      process
//   VELMO_HOLD_RANK    optional: only the process of this rank holds
//                      (OMPI_COMM_WORLD_RANK; a process started alone is 0)
//
// The hold ends when the program's own handler of the signal has returned
// (the library wraps the handler the program installs), on whichever thread
// the signal was delivered, so the program acts on a signal that has
// certainly arrived. A signal the program ignores at that moment never ends
// the hold: the test then runs into its time limit, as it should.
// The library defines open and fopen themselves.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// What the program installed for the watched signal: its handler and its
// flags (SA_SIGINFO decides which member is meant).
struct program_action {
  std::atomic<void*> handler{nullptr};
  std::atomic<int> flags{0};
};

program_action installed;
std::atomic<int> handled{0};
std::atomic<int> held_once{0};

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The settings, read once when the library is loaded: the wrapper of
// sigaction also runs inside signal handlers.
struct hold_settings {
  const char* file = nullptr;
  const char* note = nullptr;
  int signal_number = 0;
  bool this_process = false;
  bool renames_only = false;
};
hold_settings settings;

__attribute__((constructor)) void read_settings() {
  settings.file = std::getenv("VELMO_HOLD_FILE");
  settings.note = std::getenv("VELMO_HOLD_NOTE");
  const char* signal_text = std::getenv("VELMO_HOLD_SIGNAL");
  if (settings.file == nullptr || signal_text == nullptr) return;
  settings.signal_number = std::atoi(signal_text);
  const char* wanted = std::getenv("VELMO_HOLD_RANK");
  const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
  settings.this_process =
      wanted == nullptr || std::atoi(wanted) == (rank != nullptr ? std::atoi(rank) : 0);
  const char* call = std::getenv("VELMO_HOLD_CALL");
  settings.renames_only = call != nullptr && std::strcmp(call, "rename") == 0;
}

// Whether name is one of the comma-separated names of the setting.
bool held_name(const char* name) {
  const size_t length = std::strlen(name);
  for (const char* at = settings.file; *at != '\0';) {
    const char* comma = std::strchr(at, ',');
    const size_t listed = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
    if (listed == length && std::strncmp(at, name, length) == 0) return true;
    if (comma == nullptr) break;
    at = comma + 1;
  }
  return false;
}

using open_function = int (*)(const char*, int, ...);

void note_hold() {
  if (settings.note == nullptr) return;
  static const open_function real_open = next<open_function>("open");
  const int fd = real_open(settings.note, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "held %ld\n", static_cast<long>(getpid()));
  const ssize_t ignored = write(fd, line, static_cast<size_t>(length));
  (void)ignored;
  close(fd);
}

// Holds the caller when path names a held file and this is the first open,
// rename or link onto one (rename: a rename onto it): until the signal has
// been handled.
void hold_at(const char* path, bool rename = false) {
  if (path == nullptr || !settings.this_process || settings.signal_number <= 0) return;
  if (settings.renames_only && !rename) return;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (!held_name(name)) return;
  if (held_once.exchange(1) != 0) return;
  note_hold();
  const timespec pause{0, 5'000'000};
  while (handled.load() == 0) nanosleep(&pause, nullptr);
}

void relay_signal(int signal_number, siginfo_t* info, void* context) {
  void* handler = installed.handler.load();
  if ((installed.flags.load() & SA_SIGINFO) != 0)
    reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler)(signal_number, info, context);
  else
    reinterpret_cast<void (*)(int)>(handler)(signal_number);
  handled.store(1);
}

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Holds the caller at held_path (hold_at), then calls the next definition of
// symbol, the one this library stands in front of.
template <class Function, class... Arguments>
auto held_call(const char* symbol, const char* held_path, Arguments... arguments) {
  hold_at(held_path);
  return next<Function>(symbol)(arguments...);
}

template <class Function, class... Arguments>
auto held_rename(const char* symbol, const char* held_path, Arguments... arguments) {
  hold_at(held_path, true);
  return next<Function>(symbol)(arguments...);
}

// The mode that an open which may create a file passes after its flags.
#define MODE_AFTER(flags)                                    \
  mode_t mode = 0;                                           \
  if (takes_mode(flags)) {                                   \
    va_list arguments;                                       \
    va_start(arguments, flags);                              \
    mode = static_cast<mode_t>(va_arg(arguments, int));      \
    va_end(arguments);                                       \
  }

}  // namespace

extern "C" {

int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old) {
  using sigaction_function = int (*)(int, const struct sigaction*, struct sigaction*);
  static const sigaction_function real = next<sigaction_function>("sigaction");
  if (signal_number != settings.signal_number || signal_number <= 0)
    return real(signal_number, action, old);
  void* previous_handler = installed.handler.load();
  const int previous_flags = installed.flags.load();
  struct sigaction wrapped {};
  const struct sigaction* given = action;
  if (action != nullptr && action->sa_handler != SIG_IGN && action->sa_handler != SIG_DFL) {
    wrapped = *action;
    const bool with_info = (action->sa_flags & SA_SIGINFO) != 0;
    installed.handler.store(with_info ? reinterpret_cast<void*>(action->sa_sigaction)
                                      : reinterpret_cast<void*>(action->sa_handler));
    installed.flags.store(action->sa_flags);
    wrapped.sa_sigaction = relay_signal;
    wrapped.sa_flags |= SA_SIGINFO;
    given = &wrapped;
  }
  const int result = real(signal_number, given, old);
  // The program sees its own handler, never the wrapper.
  if (result == 0 && old != nullptr && (old->sa_flags & SA_SIGINFO) != 0 &&
      old->sa_sigaction == relay_signal) {
    old->sa_flags = previous_flags;
    if ((previous_flags & SA_SIGINFO) != 0)
      old->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(previous_handler);
    else
      old->sa_handler = reinterpret_cast<void (*)(int)>(previous_handler);
  }
  return result;
}

int open(const char* path, int flags, ...) {
  MODE_AFTER(flags);
  return held_call<int (*)(const char*, int, ...)>("open", path, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_AFTER(flags);
  return held_call<int (*)(const char*, int, ...)>("open64", path, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  MODE_AFTER(flags);
  return held_call<int (*)(int, const char*, int, ...)>("openat", path, directory, path, flags,
                                                       mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  MODE_AFTER(flags);
  return held_call<int (*)(int, const char*, int, ...)>("openat64", path, directory, path, flags,
                                                       mode);
}

FILE* fopen(const char* path, const char* mode) {
  return held_call<FILE* (*)(const char*, const char*)>("fopen", path, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return held_call<FILE* (*)(const char*, const char*)>("fopen64", path, path, mode);
}

int rename(const char* from, const char* to) {
  return held_rename<int (*)(const char*, const char*)>("rename", to, from, to);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  return held_rename<int (*)(int, const char*, int, const char*)>("renameat", to, from_directory,
                                                                 from, to_directory, to);
}

int link(const char* from, const char* to) {
  return held_call<int (*)(const char*, const char*)>("link", to, from, to);
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  return held_call<int (*)(int, const char*, int, const char*, int)>(
      "linkat", to, from_directory, from, to_directory, to, flags);
}

// The checked forms a program built with _FORTIFY_SOURCE calls.
int __open_2(const char* path, int flags) {
  return held_call<int (*)(const char*, int)>("__open_2", path, path, flags);
}

int __open64_2(const char* path, int flags) {
  return held_call<int (*)(const char*, int)>("__open64_2", path, path, flags);
}

int __openat_2(int directory, const char* path, int flags) {
  return held_call<int (*)(int, const char*, int)>("__openat_2", path, directory, path, flags);
}

}  // extern "C"

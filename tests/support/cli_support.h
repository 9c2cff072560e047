// Black-box runs of the velmo program: under mpirun with N processes or as a
// single process, in a scratch working directory.
#pragma once

#include <string>
#include <vector>

#include "support/build_paths.h"

struct run_result {
  int status = -1;      // exit status as the shell sees it
  std::string output;   // standard output and error
};

class cli_workdir {
 public:
  cli_workdir();
  ~cli_workdir();
  cli_workdir(const cli_workdir&) = delete;
  cli_workdir& operator=(const cli_workdir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // velmo with the arguments, under mpirun with np processes (np 0: alone),
  // each with the given number of OpenMP threads.
  run_result run_velmo(int np, const std::vector<std::string>& args,
                       const std::string& stdin_text = "", int threads = 2) const;
  // The shell command of such a run, without its input and output, for a
  // test that redirects them itself.
  std::string velmo_command(int np, const std::vector<std::string>& args, int threads) const;

 private:
  std::string path_;
};

std::string shell_quote(const std::string& text);

// The standard output of a shell command (its standard error only where
// the command redirects it) and its exit status (128 + signal when a signal
// ended it).
run_result run_shell(const std::string& command);

// The "env ..." prefix of a command of the program under which the process
// of rank held_rank (a process started alone is 0) stops in its first open
// of, or rename onto, the file named held_file until it has handled the
// signal signal_number, noting the start of the hold in note_file
// (support/signal_hold.cpp): a test sends a signal, or kills the run, at a
// known point of it instead of guessing when the run gets there.
std::string signal_hold_env(const std::string& held_file, int signal_number, int held_rank,
                            const std::string& note_file);

// An output whose content belongs to the number of processes: the division
// ("MPIRegions_0"), the storage content files ("storage.ste_<rank>") and the
// state manifest that lists them. Every other output is the same on any
// process count.
bool depends_on_process_count(const std::string& name);

// Copies the files of the example basin (control file, grids, output folder)
// into the working directory.
void copy_example_basin(const cli_workdir& dir);

// Copies the grids and station files of the example of that name into the
// working directory (a file already there is kept), writes a speed file of
// that many equal processes (every run divides the grid alike) and returns
// the text of the example's control file, not yet written.
std::string copy_example_inputs(const cli_workdir& dir, const std::string& example,
                                int processes);

// The temporaries (*.tmp) in folder: only a run that ended in the middle
// leaves them.
std::vector<std::string> temporaries_in(const std::string& folder);

// Copies the alpine example's grids, station files and control file and an
// empty output folder into the working directory, writes a speed file of
// three equal processes (every run divides the grid alike) and returns the
// control file's text with the run ending at hour 0 of day.month.year (not
// yet written: the caller edits it further and writes it).
std::string copy_alpine_example(const cli_workdir& dir, int end_day, int end_month,
                                int end_year);

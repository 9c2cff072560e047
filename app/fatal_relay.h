// A fatal error found on a process other than 0 must reach process 0, which
// alone writes the console and the diagnostics file, before the run is
// aborted; otherwise a cluster user sees no more than an exit code. The
// failing process sends its code and the text of its fatal entries to
// process 0 and waits for the end; a listening thread of process 0 writes
// the entries with the process number, closes the diagnostics file and
// aborts every process with that code. It does so also while process 0
// itself waits in a collective operation for the failed process.
// An error every process met at once (the agreement after a cell loop,
// modelbase/ordered_sums.h) needs no relay: its entries are on process 0
// already, and process 0 ends the run with its code.
// The abort from the listening thread unwinds nothing on process 0, whose
// main thread may still hold temporaries and the output folder: the relay
// reaches the files of the run in progress (watch_files) and removes them
// first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mpi.h>

class DiagStream;
class run_files;

class fatal_relay {
 public:
  // Collective. Listens on process 0 when there are several processes and
  // the message-passing layer allows calls from two threads (threads_ok).
  fatal_relay(std::unique_ptr<DiagStream>& diag, bool threads_ok);
  // Stops the listener (normal end); collective.
  ~fatal_relay();
  fatal_relay(const fatal_relay&) = delete;
  fatal_relay& operator=(const fatal_relay&) = delete;

  // Process 0, on its own error: true when it is to write its entries and
  // abort; false when a relayed error already ends the run (the caller then
  // waits for that abort).
  bool claim_abort();
  // Collective, at the normal end of every process: returns once all
  // processes got there. Process 0 keeps listening meanwhile, so an error
  // met by another process in its last work (the release, its state files)
  // still ends the run with that error instead of a reported success.
  void wait_for_all();
  // A process other than 0: hands its code and fatal texts to process 0.
  // True when process 0 listens and so ends the run; the caller then waits
  // for that end (await_abort).
  bool forward(int code, const std::vector<std::string>& texts);
  // Waits for the abort that process 0 brings (no clock: the process waits
  // on a message that never comes). Returns only if the abort returns.
  void await_abort();
  // The time loop of this process runs (true) or has ended normally
  // (false). While it runs, an error relayed to process 0 waits, a few
  // seconds at most, until process 0 has kept what its loop computed
  // (rows_kept): its main thread may still be on its way to the failure
  // that every process meets, and the abort would drop the rows.
  void time_loop_running(bool running);
  // After a failure in the time loop: this process has written the rows of
  // the steps completed before it.
  void rows_kept();
  // The files of the run in progress (none between runs, nullptr): an abort
  // from the listening thread removes their temporaries and lock file
  // first. Waits while such an abort is under way, so that the files stay
  // until it has removed them.
  void watch_files(run_files* files);

 private:
  void listen();
  void report(int source, int code, const std::string& text);

  std::unique_ptr<DiagStream>& diag_;
  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::mutex claim_guard_;
  std::condition_variable claim_made_;
  bool claimed_ = false;
  enum loop_state : int { LOOP_IDLE, LOOP_RUNNING, LOOP_ROWS_KEPT };
  std::atomic<int> loop_{LOOP_IDLE};
  std::mutex files_guard_;  // held by an abort from the listener to its end
  run_files* files_ = nullptr;
  std::thread listener_;
};

// Text of the entry process 0 writes for an error relayed from process
// source: the fatal text of that process (or, without one, the code) and
// the process number.
std::string relayed_fatal_text(int source, int code, const std::string& text);

// Shows a relay the files of a run (fatal_relay::watch_files) from watch
// until the object goes or watches again.
class relay_files_watch {
 public:
  relay_files_watch() = default;
  ~relay_files_watch() { watch(nullptr, nullptr); }
  relay_files_watch(const relay_files_watch&) = delete;
  relay_files_watch& operator=(const relay_files_watch&) = delete;

  void watch(fatal_relay* relay, run_files* files);

 private:
  fatal_relay* relay_ = nullptr;
};

#include "app/fatal_relay.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/run_files.h"

namespace {

constexpr int RELAY_TAG = 1;
// Nothing is ever sent with this tag: a receive of it ends with the abort.
constexpr int NEVER_TAG = 2;
// How often process 0 looks for a relayed error. [ms]
constexpr auto POLL = std::chrono::milliseconds(20);
// When every process fails alike, process 0 reports its own error: a
// relayed one waits at most this long for process 0 to claim the abort
// first, and not at all once it has. No agreement can tell a process 0 about
// to fail from one waiting for the failed process. [ms]
constexpr auto OWN_FIRST = std::chrono::milliseconds(500);
// The longest process 0 holds a relayed error back for its own time loop to
// keep its rows. A main thread held in a collective operation with the
// failed process never gets there. [s]
constexpr auto KEEP_WAIT = std::chrono::seconds(8);

}  // namespace

std::string relayed_fatal_text(int source, int code, const std::string& text) {
  std::string body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
  if (body.empty()) body = "error " + std::to_string(code);
  return body + " (on process " + std::to_string(source) + ")";
}

fatal_relay::fatal_relay(std::unique_ptr<DiagStream>& diag, bool threads_ok) : diag_(diag) {
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_dup(MPI_COMM_WORLD, &comm_);
  listening_ = threads_ok && size > 1;
  if (listening_ && rank_ == 0) listener_ = std::thread([this] { listen(); });
}

void fatal_relay::time_loop_running(bool running) {
  loop_ = running ? LOOP_RUNNING : LOOP_IDLE;
}

void fatal_relay::rows_kept() { loop_ = LOOP_ROWS_KEPT; }

void fatal_relay::watch_files(run_files* files) {
  const std::lock_guard lock(files_guard_);
  files_ = files;
}

void relay_files_watch::watch(fatal_relay* relay, run_files* files) {
  if (relay_ != nullptr) relay_->watch_files(nullptr);
  relay_ = relay;
  if (relay_ != nullptr) relay_->watch_files(files);
}

fatal_relay::~fatal_relay() {
  stop_ = true;
  if (listener_.joinable()) listener_.join();
  if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
}

bool fatal_relay::claim_abort() {
  {
    const std::lock_guard lock(claim_guard_);
    if (claimed_) return false;
    claimed_ = true;
  }
  claim_made_.notify_all();
  return true;
}

void fatal_relay::wait_for_all() {
  MPI_Request all_here;
  MPI_Ibarrier(comm_, &all_here);
  int done = 0;
  for (;;) {
    MPI_Test(&all_here, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    std::this_thread::sleep_for(POLL);
  }
}

bool fatal_relay::forward(int code, const std::vector<std::string>& texts) {
  if (!listening_ || rank_ == 0) return false;
  std::string text;
  for (const std::string& t : texts) text += t + '\0';
  std::vector<char> message(sizeof code + text.size());
  std::memcpy(message.data(), &code, sizeof code);
  std::memcpy(message.data() + sizeof code, text.data(), text.size());
  MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, RELAY_TAG, comm_);
  return true;
}

void fatal_relay::await_abort() {
  int nothing = 0;
  MPI_Recv(&nothing, 1, MPI_INT, 0, NEVER_TAG, comm_, MPI_STATUS_IGNORE);
}

void fatal_relay::listen() {
  while (!stop_) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, RELAY_TAG, comm_, &arrived, &status);
    if (arrived == 0) {
      std::this_thread::sleep_for(POLL);
      continue;
    }
    int bytes = 0;
    MPI_Get_count(&status, MPI_CHAR, &bytes);
    std::vector<char> message(static_cast<size_t>(std::max(bytes, 0)));
    MPI_Recv(message.data(), bytes, MPI_CHAR, status.MPI_SOURCE, RELAY_TAG, comm_,
             MPI_STATUS_IGNORE);
    int code = 0;
    std::string text;
    if (message.size() >= sizeof code) {
      std::memcpy(&code, message.data(), sizeof code);
      text.assign(message.data() + sizeof code, message.size() - sizeof code);
    }
    report(status.MPI_SOURCE, code, text);
  }
}

void fatal_relay::report(int source, int code, const std::string& text) {
  {
    std::unique_lock lock(claim_guard_);
    claim_made_.wait_for(lock, OWN_FIRST, [this] { return claimed_; });
    // Process 0 reports its own error and aborts.
    if (claimed_) return;
    claimed_ = true;
  }
  const auto kept_until = std::chrono::steady_clock::now() + KEEP_WAIT;
  while (loop_ == LOOP_RUNNING && std::chrono::steady_clock::now() < kept_until)
    std::this_thread::sleep_for(POLL);
  // The abort unwinds nothing on process 0: what its main thread holds
  // under temporary names, and its hold of the output folder, go now. The
  // run's files stay until the abort: their application waits to go.
  const std::lock_guard files_lock(files_guard_);
  if (files_ != nullptr) files_->remove_before_abort();
  if (diag_) {
    // Each entry is one piece, so that it stays whole beside anything the
    // main thread is writing.
    std::vector<std::string> entries;
    size_t from = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', from)) {
      entries.push_back("FATAL: " + relayed_fatal_text(source, code, text.substr(from, end - from)) +
                        "[end-entry]");
      from = end + 1;
    }
    if (entries.empty())
      entries.push_back("FATAL: " + relayed_fatal_text(source, code, "") + "[end-entry]");
    entries.push_back("FATAL: Exception " + std::to_string(code) + " caught at top level!" +
                      "[end-entry]");
    entries.push_back("FATAL: Program aborted with exit code " + std::to_string(code) +
                      "[end-entry]");
    for (const std::string& entry : entries) diag_->write_text(entry.c_str());
    diag_->close();
  }
  std::fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, code);
}

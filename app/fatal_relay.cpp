#include "app/fatal_relay.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "modelbase/diagstream.h"

namespace {

constexpr int RELAY_TAG = 1;
constexpr int ACK_TAG = 2;
// How often process 0 looks for a relayed error. [ms]
constexpr auto POLL = std::chrono::milliseconds(20);
// When every process fails alike, process 0 reports its own error; a relayed
// one waits this long for process 0 to claim the abort first. [ms]
constexpr auto OWN_FIRST = std::chrono::milliseconds(500);
// The longest a failed process waits for process 0 to write its report. [s]
constexpr auto ACK_WAIT = std::chrono::seconds(10);
// The longest process 0 holds a relayed error back for its own time loop to
// keep its rows: shorter than ACK_WAIT, so that the failed process is told
// before it gives up waiting. A main thread held in a collective operation
// with the failed process never gets there. [s]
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

fatal_relay::~fatal_relay() {
  stop_ = true;
  if (listener_.joinable()) listener_.join();
  if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
}

bool fatal_relay::claim_abort() {
  bool expected = false;
  return claimed_.compare_exchange_strong(expected, true);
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

void fatal_relay::forward(int code, const std::vector<std::string>& texts) {
  if (!listening_ || rank_ == 0) return;
  std::string text;
  for (const std::string& t : texts) text += t + '\0';
  std::vector<char> message(sizeof code + text.size());
  std::memcpy(message.data(), &code, sizeof code);
  std::memcpy(message.data() + sizeof code, text.data(), text.size());
  MPI_Request sent;
  MPI_Isend(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, RELAY_TAG, comm_,
            &sent);
  int ack = 0;
  MPI_Request acked;
  MPI_Irecv(&ack, 1, MPI_INT, 0, ACK_TAG, comm_, &acked);
  const auto until = std::chrono::steady_clock::now() + ACK_WAIT;
  int done = 0;
  while (done == 0 && std::chrono::steady_clock::now() < until) {
    MPI_Test(&acked, &done, MPI_STATUS_IGNORE);
    if (done == 0) std::this_thread::sleep_for(POLL);
  }
  // The abort that follows ends both requests.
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
  const auto until = std::chrono::steady_clock::now() + OWN_FIRST;
  while (!claimed_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(POLL);
  const int ack = 1;
  if (!claim_abort()) {
    // Process 0 reports its own error and aborts.
    MPI_Send(&ack, 1, MPI_INT, source, ACK_TAG, comm_);
    return;
  }
  const auto kept_until = std::chrono::steady_clock::now() + KEEP_WAIT;
  while (loop_ == LOOP_RUNNING && std::chrono::steady_clock::now() < kept_until)
    std::this_thread::sleep_for(POLL);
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
  MPI_Send(&ack, 1, MPI_INT, source, ACK_TAG, comm_);
  MPI_Abort(MPI_COMM_WORLD, code);
}

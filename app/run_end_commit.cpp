#include "app/run_end_commit.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "app/fatal_relay.h"
#include "modelbase/diagstream.h"
#include "modelbase/modelobject.h"
#include "modelbase/run_files.h"

namespace {

constexpr int GRID_CREATE_ERROR = 26;  // a grid file that cannot be made

// The failure of this process as every process reports it: its text names
// the process.
file_failure named_for_process(const communicator& comm, file_failure failure) {
  if (failure.code != 0) failure.text = relayed_fatal_text(comm.rank(), failure.code, failure.text);
  return failure;
}

}  // namespace

run_end_commit::run_end_commit(const communicator& comm, DiagStream& diag,
                               run_files& files, std::optional<file_hold>& step_files,
                               state_files_at_end state)
    : comm_(comm),
      diag_(diag),
      files_(files),
      storage_(files.state_files()),
      step_files_(step_files),
      state_(std::move(state)) {
  storage_.begin_run_end();
}

void run_end_commit::abandon() {
  storage_.discard_all();
  step_files_.reset();
}

file_failure run_end_commit::put_results_in_place() {
  if (!step_files_) return {};
  std::string failed;
  const bool committed = step_files_->commit_all(failed);
  const int error = errno;
  step_files_.reset();
  if (committed) return {};
  return {GRID_CREATE_ERROR, "error creating " + failed + errno_text(error)};
}

std::string run_end_commit::state_lines(const held_files& state_grids,
                                        file_failure& failure) const {
  std::vector<state_file_record> records;
  auto add = [&](const named_state_file& file, const std::string* temporary) {
    if (temporary == nullptr) return;  // not written at this end
    state_file_record record{file.name, 0, 0};
    if (file_fingerprint(*temporary, record)) {
      records.push_back(std::move(record));
    } else if (failure.code == 0) {
      failure = {WRITE_ERROR_CODE, "error reading back the state file " + file.path + " from " +
                                       *temporary + errno_text(errno)};
    }
  };
  for (const named_state_file& grid : state_.grids) add(grid, state_grids.temporary_of(grid.path));
  for (const named_state_file& file : state_.storage) add(file, storage_.temporary_of(file.path));
  return state_manifest_lines(records);
}

void run_end_commit::finish(file_failure failure) {
  std::string failed_path;
  int error = 0;
  if (failure.code == 0 && storage_.first_failed(failed_path, error)) {
    failure.code = WRITE_ERROR_CODE;
    failure.text = "error writing the storage content file " + failed_path + errno_text(error);
  }
  failure = named_for_process(comm_, failure);
  if (failure.code != 0) failure.text += "; no process replaces its storage content file";
  const file_failure agreed = agreed_failure(comm_, failure);

  // The state grids of the last step belong to the state; the rest of that
  // step's files are results, which reach their names in any case.
  std::vector<std::string> grid_paths;
  for (const named_state_file& grid : state_.grids) grid_paths.push_back(grid.path);
  held_files state_grids = step_files_ ? step_files_->take_out(grid_paths) : held_files();

  if (agreed.code != 0) {
    storage_.discard_all();
    state_grids.remove_all();
    const file_failure results = put_results_in_place();
    if (results.code != 0) diag_entry(diag_, "ERROR: ", results.text);
    throw_failure(diag_, agreed);
  }

  file_failure mine;
  const std::string lines = state_lines(state_grids, mine);
  if (!storage_.commit_all(failed_path) && mine.code == 0)
    mine = {WRITE_ERROR_CODE,
            "error writing the storage content file " + failed_path + errno_text(errno)};
  if (!state_grids.commit_all(failed_path) && mine.code == 0)
    mine = {GRID_CREATE_ERROR, "error creating " + failed_path + errno_text(errno)};
  const file_failure results = put_results_in_place();
  if (mine.code == 0) mine = results;

  // The manifest comes last, listing what every process put in place. It is
  // written also when a rename failed: the file left behind then differs
  // from the list, and a restart refuses the mix.
  std::string all_lines;
  for (int source = 0; source < comm_.size(); ++source) {
    std::string text = comm_.rank() == source ? lines : std::string();
    broadcast_string(comm_, text, source);
    all_lines += text;
  }
  if (comm_.rank() == 0 && !state_.manifest_path.empty() && !all_lines.empty() &&
      !files_.write_whole_file(state_.manifest_path, "state manifest",
                              state_manifest_text(all_lines)) && mine.code == 0)
    mine = {WRITE_ERROR_CODE, write_error_text(state_.manifest_path, WRITE_ERROR_CODE, errno)};
  settle_failures(comm_, diag_, named_for_process(comm_, mine));
}

/*
 * Carries out the collective end of a run: storage content files and the last step's files wait
 * under temporary names until finish decides, with every other process, whether the state is
 * replaced. finish takes the state grids out of the step's files, puts the remaining results in
 * place, and then either discards every temporary and ends with the agreed failure, or calls
 * replace_state. replace_state runs fixed phases (read back and list, write the replacement
 * record, set earlier files aside and rename in, write the manifest), with an agreement among
 * processes after each phase. A failure after the renames goes through roll_back; every agreed
 * failure ends the run through end_with.
 */
#include "app/run_end_commit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/fatal_relay.h"
#include "modelbase/diagstream.h"
#include "modelbase/modelobject.h"
#include "modelbase/run_files.h"
#include "modelbase/state_replacement.h"

namespace {

// Used for the last step's results that cannot be renamed and for state grids; storage content
// files that cannot be put in place get WRITE_ERROR_CODE instead.
constexpr int GRID_CREATE_ERROR = 26;  // a file that cannot be made or put under its name

// The failure of this process as every process reports it: its text names
// the process.
file_failure named_for_process(const communicator& comm, file_failure failure) {
  // Only a real failure is reworded; a code 0 passes unchanged, so this process still counts as
  // having no failure.
  if (failure.code != 0) failure.text = relayed_fatal_text(comm.rank(), failure.code, failure.text);
  return failure;
}

// The texts of every process, one after the other in rank order, on every
// process.
std::string joined_over_processes(const communicator& comm, const std::string& mine) {
  // Collective: in each round one process is the broadcast source and the others receive. Every
  // process must take part, even one that has already failed. With three processes holding "a", ""
  // and "c", every process returns "ac".
  std::string all;
  for (int source = 0; source < comm.size(); ++source) {
    std::string text = comm.rank() == source ? mine : std::string();
    broadcast_string(comm, text, source);
    all += text;
  }
  return all;
}

// A file of the state that cannot be put in place, reported as what it is:
// a storage content file that cannot be written, or a state grid that
// cannot be made.
enum class state_kind { grid, storage_content };

// why is appended directly after the path, so it is either empty or begins with ": ".
file_failure replace_error(state_kind kind, const std::string& path, const std::string& why,
                           int error) {
  if (kind == state_kind::storage_content)
    return {WRITE_ERROR_CODE,
            "error writing the storage content file " + path + why + errno_text(error)};
  return {GRID_CREATE_ERROR, "error replacing the state file " + path + why + errno_text(error)};
}

}  // namespace

// fatal_before lets the kept text be the first FATAL entry written by this failing work, not one
// from earlier. Only int exceptions are caught; any other exception passes through.
void end_failures::attempt(const std::function<void()>& work) {
  const size_t fatal_before = diag_.fatal_texts().size();
  try {
    work();
  } catch (int code) {
    // A later failure is swallowed so the end goes on, and first_ keeps the first one.
    if (first_.code != 0) return;
    const std::vector<std::string> texts = diag_.fatal_texts();
    first_.code = code != 0 ? code : WRITE_ERROR_CODE;
    // When the work threw without writing a FATAL entry, the text stays empty.
    first_.text = texts.size() > fatal_before ? texts[fatal_before] : std::string();
  }
}

run_end_commit::run_end_commit(const communicator& comm, DiagStream& diag,
                               run_files& files, std::optional<file_hold>& step_files,
                               state_files_at_end state)
    : comm_(comm),
      diag_(diag),
      files_(files),
      storage_(files.storage_content_files()),
      step_files_(step_files),
      state_(std::move(state)) {
  // Deferral of the storage content files starts when this object is built, not when finish is
  // called.
  storage_.begin_run_end();
}

void run_end_commit::abandon() {
  storage_.discard_all();
  step_files_.reset();
}

// errno is read straight after commit_all, before reset can change it. The hold is reset whether
// or not the commit succeeded, so a second call finds nothing and returns no failure.
file_failure run_end_commit::put_results_in_place() {
  if (!step_files_) return {};
  std::string failed;
  const bool committed = step_files_->commit_all(failed);
  const int error = errno;
  step_files_.reset();
  if (committed) return {};
  return {GRID_CREATE_ERROR, "error creating " + failed + errno_text(error)};
}

// Only the first failure is kept in failure, and the later files are still examined. A file whose
// temporary cannot be read back is left out of the list. A file whose destination exists but
// cannot be read is listed without an earlier record.
std::vector<replaced_file> run_end_commit::files_to_replace(const held_files& state_grids,
                                                            file_failure& failure) const {
  std::vector<replaced_file> files;
  auto add = [&](state_kind kind, const named_state_file& file, const std::string* temporary,
                 const std::string* destination) {
    // Not written at this end, or written in place (a device): no file to
    // replace.
    if (temporary == nullptr || destination == nullptr) return;
    replaced_file f;
    f.name = file.name;
    f.now.name = file.name;
    f.now.writer = file.writer;
    if (!file_fingerprint(*temporary, f.now)) {
      if (failure.code == 0)
        failure = {WRITE_ERROR_CODE, "error reading back the state file " + file.path + " from " +
                                         *temporary + errno_text(errno)};
      return;
    }
    // stat tells a missing destination (ENOENT, the first run that writes it: no earlier record
    // and no failure) from one that cannot be reached.
    struct stat info {};
    if (::stat(destination->c_str(), &info) == 0) {
      state_file_record earlier{file.name, 0, 0, std::string()};
      if (file_fingerprint(*destination, earlier))
        f.earlier = earlier;
      else if (failure.code == 0)
        failure = replace_error(kind, file.path, ": the file there cannot be read", errno);
    } else if (errno != ENOENT && failure.code == 0) {
      failure = replace_error(kind, file.path, "", errno);
    }
    files.push_back(std::move(f));
  };
  for (const named_state_file& grid : state_.grids)
    add(state_kind::grid, grid, state_grids.temporary_of(grid.path),
        state_grids.destination_of(grid.path));
  for (const named_state_file& file : state_.storage)
    add(state_kind::storage_content, file, storage_.temporary_of(file.path),
        storage_.destination_of(file.path));
  return files;
}

// Every earlier file is set aside before any new one is committed, so a failure while setting
// aside leaves no new file in place. The storage content files are committed before the grids.
// Whatever was set aside before a failure stays in earlier for roll_back.
file_failure run_end_commit::rename_in(held_files& state_grids, earlier_files& earlier) {
  auto aside = [&](state_kind kind, const named_state_file& file,
                   const std::string* destination) {
    // No destination means the file is not replaced at this end and has nothing to set aside.
    if (destination == nullptr || earlier.set_aside(*destination)) return file_failure{};
    const int error = errno;
    return replace_error(kind, file.path,
                         ": the file there cannot be moved aside to " +
                             earlier_copy_name(*destination),
                         error);
  };
  for (const named_state_file& grid : state_.grids) {
    const file_failure failure =
        aside(state_kind::grid, grid, state_grids.destination_of(grid.path));
    if (failure.code != 0) return failure;
  }
  for (const named_state_file& file : state_.storage) {
    const file_failure failure =
        aside(state_kind::storage_content, file, storage_.destination_of(file.path));
    if (failure.code != 0) return failure;
  }
  std::string failed;
  if (!storage_.commit_all(failed)) {
    const int error = errno;
    return replace_error(state_kind::storage_content, failed, "", error);
  }
  if (!state_grids.commit_all(failed)) {
    const int error = errno;
    return replace_error(state_kind::grid, failed, "", error);
  }
  return {};
}

void run_end_commit::end_with(const file_failure& agreed) {
  // No process ends the run while another still removes its temporaries.
  comm_.barrier();
  diag_.note_agreed_failure();
  throw_failure(diag_, agreed);
}

// put_back returns each file that could not be restored, with its errno; only the first is
// reported. A second agreement tells every process whether any process is left with a mixed state.
void run_end_commit::roll_back(earlier_files& earlier, file_failure agreed) {
  const std::vector<std::pair<std::string, int>> stuck = earlier.put_back();
  file_failure mine;
  if (!stuck.empty())
    mine = {agreed.code, "the state file " + stuck.front().first + " could not be put back" +
                             errno_text(stuck.front().second)};
  const file_failure left = agreed_failure(comm_, named_for_process(comm_, mine));
  // Without a manifest path there is no record to remove or name.
  const std::string record = state_.manifest_path.empty()
                                 ? std::string()
                                 : state_replacement_name(state_.manifest_path);
  if (left.code == 0) {
    // The earlier state is whole again, so process 0 removes the record, which would otherwise
    // describe a replacement that did not happen.
    if (comm_.rank() == 0 && !record.empty()) std::remove(record.c_str());
    agreed.text +=
        "; every process put back the files of the state it had replaced: the state is as it was "
        "before this run, and the run can be repeated";
  } else {
    agreed.text += "; " + left.text + ": the state files are a mix of two runs";
    if (!record.empty()) agreed.text += ", which " + record + " records";
  }
  end_with(agreed);
}

void run_end_commit::replace_state(held_files& state_grids) {
  file_failure mine;
  const std::vector<replaced_file> files = files_to_replace(state_grids, mine);
  std::vector<state_file_record> listed;
  for (const replaced_file& f : files) listed.push_back(f.now);
  // Both joined texts are built before the first agreement. joined_over_processes is collective,
  // so every process has to reach it, including one whose read-back failed.
  const std::string manifest_lines =
      joined_over_processes(comm_, state_manifest_lines(listed));
  const std::string record_lines = joined_over_processes(comm_, state_replacement_lines(files));
  file_failure agreed = agreed_failure(comm_, named_for_process(comm_, mine));
  // Only the read-back can have failed so far, so the temporaries are removed and no earlier file
  // has been touched.
  if (agreed.code != 0) {
    storage_.discard_all();
    state_grids.remove_all();
    agreed.text += "; no process replaces a file of the state";
    end_with(agreed);
  }

  // The record of the replacement comes first: should the run end in the
  // middle without unwinding, a restart knows from it which file is whose.
  const bool listing = comm_.rank() == 0 && !state_.manifest_path.empty() &&
                       !manifest_lines.empty();
  // Each process computes the name, but only process 0 writes or removes the record, and only when
  // it has manifest lines.
  const std::string record = state_replacement_name(state_.manifest_path);
  if (listing && !files_.write_whole_file(record, "state replacement record",
                                          state_replacement_text(record_lines)))
    mine = {WRITE_ERROR_CODE, write_error_text(record, WRITE_ERROR_CODE, errno)};
  // A failure to write the record still leaves every earlier file untouched.
  agreed = agreed_failure(comm_, named_for_process(comm_, mine));
  if (agreed.code != 0) {
    storage_.discard_all();
    state_grids.remove_all();
    agreed.text += "; no process replaces a file of the state";
    end_with(agreed);
  }

  // earlier has to outlive both rename_in and roll_back, which restores from it what rename_in set
  // aside.
  earlier_files earlier;
  mine = rename_in(state_grids, earlier);
  agreed = agreed_failure(comm_, named_for_process(comm_, mine));
  if (agreed.code != 0) {
    storage_.discard_all();
    state_grids.remove_all();
    // The temporaries that were not renamed are removed first, and then the files that were set
    // aside are put back.
    roll_back(earlier, agreed);
  }

  // The manifest lists the state once every process has all of its files
  // in place.
  if (listing && !files_.write_whole_file(state_.manifest_path, "state manifest",
                                          state_manifest_text(manifest_lines)))
    mine = {WRITE_ERROR_CODE, write_error_text(state_.manifest_path, WRITE_ERROR_CODE, errno)};
  // When process 0 cannot write the manifest, every process rolls back even though its own renames
  // succeeded.
  agreed = agreed_failure(comm_, named_for_process(comm_, mine));
  if (agreed.code != 0) roll_back(earlier, agreed);
  // The earlier versions are dropped only after every process has agreed that the manifest was
  // written.
  earlier.drop();
  // A record that stays (it cannot be removed) lists this very state as
  // the new one, which a restart takes as whole.
  if (listing) std::remove(record.c_str());
}

// A failure during the release comes first; a failed deferred storage write counts only when the
// release had none. The processes agree on this before any file is renamed.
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
  // take_out moves the grids out of the step's files, so put_results_in_place commits only the
  // results and the grids wait for replace_state.
  held_files state_grids = step_files_ ? step_files_->take_out(grid_paths) : held_files();
  const file_failure results = named_for_process(comm_, put_results_in_place());

  if (agreed.code != 0) {
    storage_.discard_all();
    state_grids.remove_all();
    // On this path the release failure ends the run, and a results failure is only logged.
    if (results.code != 0) diag_entry(diag_, "ERROR: ", results.text);
    end_with(agreed);
  }
  replace_state(state_grids);
  // Results failures are agreed only after the state has been replaced, so a failed rename of a
  // result does not stop the state replacement.
  const file_failure agreed_results = agreed_failure(comm_, results);
  if (agreed_results.code != 0) end_with(agreed_results);
}

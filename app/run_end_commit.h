// The end of a run puts what it wrote last in place. The storage content
// files of every process and the last step's files wait under temporary
// names until the modules have written their sections; then the processes
// agree. When any process failed, no process puts a file of the state in
// place (the earlier run's state stays whole), the last step's results
// still reach their names, and the run ends with the failure of the lowest
// failing process, naming it. Otherwise the last step's results reach their
// names, and the state replaces the earlier one all or none in effect
// (modelbase/state_replacement): process 0 writes the record of the
// replacement; every process keeps the earlier versions of its files beside
// them and renames its new ones in (its storage content file; process 0 also
// the state grids); the processes agree; process 0 writes the state manifest,
// listing each file of the state with its size and checksum; the processes
// agree again, and only then drop the earlier versions, and process 0 the
// record. When a process fails on the way, every process puts its earlier
// files back, so the folder holds the earlier state whole and the run can
// simply be repeated.
//
// Every step is collective, and no process ends the run on its own before
// the others have removed their temporaries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modelbase/communicator.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/outputfile.h"
#include "modelbase/state_manifest.h"

class DiagStream;
class earlier_files;
class run_files;
class storage_content_file_writes;
struct replaced_file;

// The first failure of this process at the end of a run. The end goes on
// past a failure: every module still writes what it holds (no row that a
// module computed is dropped because another failed), and every process
// takes part in every collective step of the end, so that the processes
// agree on their failures at the commit and none is left waiting in a
// collective call, or killed while it holds temporaries.
class end_failures {
 public:
  explicit end_failures(DiagStream& diag) : diag_(diag) {}
  // Runs work; the first integer it throws, with the text of the FATAL
  // entry it wrote, is kept (a code 0 counts as a write error).
  void attempt(const std::function<void()>& work);
  const file_failure& first() const { return first_; }

 private:
  DiagStream& diag_;
  file_failure first_;
};

class run_end_commit {
 public:
  // state: the files of the run's state (state_files_at_end of the module
  // that owns it), taken before the modules release their grids. The
  // storage content files are deferred from here on.
  run_end_commit(const communicator& comm, DiagStream& diag, run_files& files,
                 std::optional<file_hold>& step_files, state_files_at_end state);
  run_end_commit(const run_end_commit&) = delete;
  run_end_commit& operator=(const run_end_commit&) = delete;

  // Collective, once every module has written its sections. failure: this
  // process's failure during the release (code 0 when none). Puts the files
  // in place as above; throws the agreed failure of the release or of the
  // replacement.
  void finish(file_failure failure);
  // Removes every temporary (an exception that is no code of the model).
  void abandon();

 private:
  // The last step's files other than the state: renamed whatever the state's
  // fate; a failure is returned (code 0 when none).
  file_failure put_results_in_place();
  // The files of the state this process replaces, read back from their
  // temporaries, with the files they replace; failure set when one cannot
  // be read.
  std::vector<replaced_file> files_to_replace(const held_files& state_grids,
                                              file_failure& failure) const;
  // The destinations of those files (the files renames replace).
  std::vector<std::string> destinations(const held_files& state_grids) const;
  // Replaces the state (collective); throws the agreed failure.
  void replace_state(held_files& state_grids);
  // Moves this process's earlier files aside and renames its new files
  // in; the failure (code 0 when none).
  file_failure rename_in(held_files& state_grids, earlier_files& earlier);
  // After an agreed failure of the replacement: every process puts its
  // earlier files back; ends the run with the failure and what became of
  // the state.
  [[noreturn]] void roll_back(earlier_files& earlier, file_failure agreed);
  // Ends the run on every process with the agreed failure, once every
  // process has removed its temporaries.
  [[noreturn]] void end_with(const file_failure& agreed);

  const communicator& comm_;
  DiagStream& diag_;
  run_files& files_;
  storage_content_file_writes& storage_;
  std::optional<file_hold>& step_files_;
  state_files_at_end state_;
};

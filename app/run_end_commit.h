// The end of a run puts what it wrote last in place. The storage content
// files of every process and the last step's files wait under temporary
// names until the modules have written their sections; then the processes
// agree. When every process has all of its state, every process renames its
// storage content file, process 0 the last step's grids (state and results),
// and process 0 writes the state manifest last, listing each file of the
// state with its size and checksum. When any process failed, no process puts
// a file of the state in place (the earlier run's state stays whole), the
// last step's results still reach their names, and the run ends with the
// failure of the lowest failing process, naming it.
#pragma once

#include <optional>
#include <string>

#include "modelbase/communicator.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/outputfile.h"
#include "modelbase/state_manifest.h"

class DiagStream;
class run_files;
class state_file_writes;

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
  // renames.
  void finish(file_failure failure);
  // Removes every temporary (an exception that is no code of the model).
  void abandon();

 private:
  // The last step's files other than the state: renamed whatever the state's
  // fate; a failure is returned (code 0 when none).
  file_failure put_results_in_place();
  // The manifest lines of this process's state files, from their
  // temporaries; failure set when one cannot be read.
  std::string state_lines(const held_files& state_grids, file_failure& failure) const;

  const communicator& comm_;
  DiagStream& diag_;
  run_files& files_;
  state_file_writes& storage_;
  std::optional<file_hold>& step_files_;
  state_files_at_end state_;
};

// A run holds its output folder for as long as it runs: two runs writing
// into one folder would mix their statistics rows and state files. The hold
// is a lock file in the folder under a kernel record lock, so that the hold
// of a run that was killed ends with its process and its left-over file is
// taken over by the next run. The file is removed when the hold ends.
#pragma once

#include <string>

// The name of the lock file in a held folder (hidden, so that nothing that
// lists or compares the outputs sees it while a run holds the folder).
inline constexpr const char* OUTPUT_LOCK_NAME = ".velmo_run.lock";

// A write lock on the whole of an open file, held until that descriptor is
// closed (closing another descriptor of the same file keeps it).
enum class file_lock { taken, held_elsewhere, unsupported, failed };
file_lock lock_whole_file(int fd);

class output_folder_lock {
 public:
  // What acquire found.
  enum class outcome {
    taken,        // the folder is held for this run
    in_use,       // another live run holds it
    unusable,     // the lock file exists but cannot be opened or locked as
                  // this run's own (a link, a folder, another user's file)
    not_held,     // the folder takes no lock file, or its file system no
                  // lock: the run goes on without a hold
  };

  output_folder_lock() = default;
  ~output_folder_lock();
  output_folder_lock(const output_folder_lock&) = delete;
  output_folder_lock& operator=(const output_folder_lock&) = delete;

  // Takes the folder (empty: the working directory). detail: for in_use
  // what the other run wrote into the lock file, otherwise why the folder
  // is not held. A link in place of the lock file is never followed.
  outcome acquire(const std::string& folder, std::string& detail);
  // Ends the hold and removes the lock file; nothing when none is held.
  void release();
  // For an end that unwinds nothing: removes the lock file now; the lock
  // itself ends with the process (release then removes nothing).
  void remove_file();
  bool held() const { return fd_ >= 0; }
  // The lock file of the folder last asked for.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool file_removed_ = false;
};

// Removes the temporaries that an output of a killed run left in folder
// (the files named by pending_file with this program's mark). Only for a
// folder the caller holds, before it writes there itself: no live run can
// own them.
void remove_stale_temporaries(const std::string& folder);


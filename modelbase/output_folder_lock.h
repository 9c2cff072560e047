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

class output_folder_lock {
 public:
  output_folder_lock() = default;
  ~output_folder_lock();
  output_folder_lock(const output_folder_lock&) = delete;
  output_folder_lock& operator=(const output_folder_lock&) = delete;

  // Takes the folder (empty: the working directory). False when another
  // live run holds it (holder: what that run wrote into the lock file) or
  // the lock file cannot be made (errno set, holder empty).
  bool acquire(const std::string& folder, std::string& holder);
  // Ends the hold and removes the lock file; nothing when none is held.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Removes the temporaries that an output of a killed run left in folder
// (the ".<name>.<pid>_<k>.tmp" files of pending_file). Only for a folder the
// caller holds, before it writes there itself: no live run can own them.
void remove_stale_temporaries(const std::string& folder);

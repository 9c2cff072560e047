// A run holds its output folder for as long as it runs: two runs writing
// into one folder would mix their statistics rows and state files. The hold
// is a lock file in the folder under a kernel record lock, so that the hold
// of a run that was killed ends with its process and its left-over file is
// taken over by the next run. The file is removed when the hold ends.
//
// An output of the run outside its output folder (a statistics file named
// by an absolute path, the logs and tables of the working folder) is held
// by its name alone: one byte of the lock file of its folder, the byte its
// name gives. Another run that names the same file, or holds that folder as
// its output folder, is refused; runs that write other files of the folder
// share it. The last run to let the file go removes it.
//
// The lock file is only ever written or removed when it is a plain file of
// this program and of this user: one name (no hard link to a user's file),
// not a link, the user's own, empty or holding a run's note.
#pragma once

#include <set>
#include <string>

// The name of the lock file in a held folder (hidden, so that nothing that
// lists or compares the outputs sees it while a run holds the folder).
inline constexpr const char* OUTPUT_LOCK_NAME = ".velmo_run.lock";

// The code of a run refused because another run holds a file or folder it
// would write, or because what stands at the name of a file it would take
// as its own (a lock file, the diagnostics file, a log) is none of its own.
inline constexpr int HELD_BY_ANOTHER_RUN_CODE = 28;

// Whether other runs are kept off an output while this run lives. The
// substituted copy of a control file is the same for every run of that
// file, and may lie in another run's output folder.
enum class output_hold { by_name, none };

// A write lock on the whole of an open file, held until that descriptor is
// closed (closing another descriptor of the same file keeps it).
enum class file_lock { taken, held_elsewhere, unsupported, failed };
file_lock lock_whole_file(int fd);

class output_folder_lock {
 public:
  // What acquire found.
  enum class outcome {
    taken,        // the folder (or the name) is held for this run
    in_use,       // another live run holds it
    unusable,     // the lock file exists but cannot be opened or locked as
                  // this run's own (a link, a folder, another user's file,
                  // a file with other names or another content)
    not_held,     // the folder takes no lock file, or its file system no
                  // lock: the run goes on without a hold
  };

  output_folder_lock() = default;
  ~output_folder_lock();
  output_folder_lock(const output_folder_lock&) = delete;
  output_folder_lock& operator=(const output_folder_lock&) = delete;

  // Takes the folder (empty: the working directory). detail: for in_use
  // what the other run wrote into the lock file, otherwise why the folder
  // is not held. A link in place of the lock file is never followed. With
  // names of the folder held already, the hold of the whole is added to
  // them (the same folder).
  outcome acquire(const std::string& folder, std::string& detail);
  // Takes the name of one file of the folder for this run (nothing more
  // when the folder is held whole). detail as for acquire; in_use also when
  // another run holds the whole folder.
  outcome acquire_name(const std::string& folder, const std::string& name, std::string& detail);
  // Ends the hold and removes the lock file when no other run holds a name
  // in it; nothing when none is held.
  void release();
  // For an end that unwinds nothing: removes the lock file now when no
  // other run holds a name in it; the lock itself ends with the process
  // (release then removes nothing).
  void remove_file();
  // The whole folder is held.
  bool held() const { return fd_ >= 0 && whole_; }
  // The lock file is open for this run (the folder or names in it held).
  bool open() const { return fd_ >= 0; }
  // Whether another run holds the folder or a name in it now.
  bool shared_with_another_run() const;
  // The lock file of the folder last asked for.
  const std::string& path() const { return path_; }

 private:
  // Opens (or makes) the lock file of folder as this run's own; the
  // outcome tells why not.
  outcome open_file(const std::string& folder, std::string& detail);
  // Locks bytes [start, start + length) (length 0: to the end) of the lock
  // file of folder, opened first when it is not; on in_use the detail names
  // the holder.
  outcome lock_range(const std::string& folder, long long start, long long length,
                     std::string& detail);
  void close_file();

  std::string path_;
  int fd_ = -1;
  bool whole_ = false;   // the whole file is locked
  bool locked_ = false;  // a range of it is locked
  bool file_removed_ = false;
};

// The lock file of folder (empty: the working directory).
std::string lock_file_path(const std::string& folder);

// Removes the temporaries that an output of a killed run left in folder
// (the files named by pending_file with this program's mark), except those
// whose names are in kept (this run's own). Only for a folder no other live
// run writes into, before this run writes there or with its own kept: no
// live run can own them then.
void remove_stale_temporaries(const std::string& folder, const std::set<std::string>& kept = {});

// Result files that are never left half-written. A whole file (a grid, a
// stack, the header of a statistics file) is written under a temporary name
// in its own folder and renamed onto its name only when complete, so that a
// full disk or a failed write leaves the previous file, or none, but never a
// truncated one. Rows appended to a statistics file go in as one block that
// is either all there or not there at all.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "modelbase/output_folder_lock.h"

class run_files;

// What stands between a temporary's target name and "<pid>_<k>.tmp": the
// mark of the temporaries this program makes.
inline constexpr const char* TEMPORARY_MARK = ".velmo-";

// The temporary file of one result file. The temporary lies in the folder of
// the target, so that the final rename stays on one file system and replaces
// the target in one step. Unless committed, it is removed with the object.
// A link is followed: the file it points to is replaced, the link stays. A
// target that is a device (/dev/null) cannot be replaced by a file: it is
// written in place; a pipe there is refused (run_files::note_output). It is made
// through the run's files (run_files), which claim target for what as it is
// opened, hold the complete temporary while a hold of the run is open, and
// know its name until it is renamed or removed, so that an abort that
// unwinds nothing removes it (run_files::remove_before_abort).
class pending_file {
 public:
  // hold: whether other runs are kept off target while this run lives
  // (run_files::note_output); a target another run holds is not created
  // (EBUSY), nor one a pipe stands at (ENXIO).
  pending_file(run_files& files, std::string target, const std::string& what,
               output_hold hold = output_hold::by_name);
  ~pending_file();
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  // Creates the temporary as a new, empty file; false (errno set) when the
  // folder does not take it. Written in place, nothing is created.
  bool create();
  // Creates the temporary and opens it with mode ("w", "wb"); the caller
  // owns the stream and closes it before commit. Null (errno set) on failure.
  std::FILE* create_stream(const char* mode);
  // Renames the complete temporary onto the target; on failure (errno set)
  // the temporary is removed and the target is as it was. While a
  // file_hold is open, the complete temporary goes to the hold instead
  // and is renamed with the others once the set-up has passed.
  bool commit();
  // commit at once, also while a hold is open: for a file the set-up itself
  // reads back (the substituted copy of the control file).
  bool commit_at_once();
  // Removes the temporary now (nothing happens once committed).
  void discard();

  const std::string& target() const { return target_; }
  // Why target is not to be written, as its last open found it
  // (run_files::output_refusal): its writer ends the run with this text and
  // HELD_BY_ANOTHER_RUN_CODE, as the claim of an output does. Empty when it
  // is to be written.
  std::string refusal() const;
  // The file the commit replaces: the target with its links followed
  // (known once the temporary is made).
  const std::string& destination() const { return destination_; }
  // The file to write: the temporary, or the target written in place.
  const std::string& temporary() const { return in_place_ ? target_ : temporary_; }
  // Whether the target is written in place: a device, which takes what is
  // written but has no size of its own.
  bool in_place() const { return in_place_; }

 private:
  // Where the temporary goes and what it replaces; false when the target
  // is to be written in place.
  bool choose_destination();

  run_files& files_;
  std::string target_;
  std::string destination_;  // the target with its links followed
  std::string temporary_;    // empty until created, and again once gone
  bool in_place_ = false;
};

// Complete temporaries waiting for their names, in the order they were
// taken. What is not renamed is removed with the set.
class held_files {
 public:
  held_files() = default;
  ~held_files();
  held_files(held_files&& other) noexcept;
  held_files& operator=(held_files&& other) noexcept;
  held_files(const held_files&) = delete;
  held_files& operator=(const held_files&) = delete;

  // Renames every temporary onto its file, in order. False at the first
  // rename that fails (failed_target and errno set); the temporaries not
  // yet renamed are removed.
  bool commit_all(std::string& failed_target);
  // Removes every temporary: the files stay as they were.
  void remove_all();
  // The temporary that will replace target (by name or as the same file);
  // nullptr when none is held for it.
  const std::string* temporary_of(const std::string& target) const;
  // The file that the temporary of target replaces (links followed);
  // nullptr when none is held for it.
  const std::string* destination_of(const std::string& target) const;
  bool empty() const { return files_.empty(); }

 private:
  friend class file_hold;
  struct held_file {
    std::string target;
    std::string destination;
    std::string temporary;
  };
  run_files* run_ = nullptr;  // whose temporaries they are; none while empty
  std::vector<held_file> files_;
};

// Whole files that must reach their names together or not at all: those a
// run writes while it is set up (the division grid, derived grids, the
// heads of statistics and tables), so that a run refused by a later check
// leaves nothing under a final name, and those of a step, so that the last
// step's state grids reach their names only with the storage content files
// of every process. While a hold is open on this process, every committed
// pending_file of the run stays under its temporary name, and commit_all
// renames them together. What is not committed is removed with the hold.
// One hold at a time per run.
class file_hold {
 public:
  explicit file_hold(run_files& files);
  ~file_hold();
  file_hold(const file_hold&) = delete;
  file_hold& operator=(const file_hold&) = delete;

  // Renames every held temporary onto its file, in the order they were
  // held, and closes the hold. False at the first rename that fails
  // (failed_target and errno set); the temporaries not yet renamed are
  // removed.
  bool commit_all(std::string& failed_target);
  // Takes the files held for any of targets (by name or as the same file)
  // out of the hold, in the order they were held: they are renamed or
  // removed apart from the others.
  held_files take_out(const std::vector<std::string>& targets);

 private:
  friend class pending_file;
  // Takes the complete temporary of a commit; a later version of the same
  // file replaces the earlier one.
  void take(const std::string& target, const std::string& destination,
            const std::string& temporary);

  run_files& files_;
  held_files held_;
};

// printf into the end of out, for blocks that are written in one piece.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with the arguments of a variadic caller.
void append_vformat(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Appends block to a file opened for appending, as one piece: when the disk
// refuses any part of it, the file is cut back to its length before the
// call, so the rows already in it stay and no partial row is left. False
// (errno set) on failure. Nothing of the stream's own buffer may be pending.
bool append_whole_block(std::FILE* file, const std::string& block);
// Cuts the last bytes of a file off (all of it when it is shorter). False
// (errno set) when the file cannot be cut.
bool cut_file_end(const std::string& name, long bytes);

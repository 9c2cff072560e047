// The files of one run: the one object through which the run claims what it
// reads and writes, opens its outputs, holds whole files back until they
// may reach their names, knows the grid and stack files it read, and holds
// its output folder. The application owns it and hands it to every model
// object with the settings, as it hands the communicator; an object built
// without a run's settings has one of its own. No record of the run's files
// lives outside it.
//
// Claims. Every file the run reads or writes is claimed under its use
// ("statistics file", "station file of temperature", ...), most at set-up,
// so that two outputs never share a file and no output replaces an input;
// a clash names both uses. An output opened without a claim of its own is
// claimed as it is opened: no writer of the run is left out of the table.
//
// Files read. Process 0 notes every grid and stack file it opens for
// reading, as opened, also those read while the steps run (a dated grid, a
// grid read again), so that no output replaces one of them
// (output_path_sparing_inputs).
//
// Holds. While a file_hold of this run is open, a committed pending_file
// stays under its temporary name until the hold renames the held files
// together (the files of the set-up, those of a step).
//
// Storage content files. The sections the modules write into the storage
// content files of this process (storage_content_file_writes).
//
// The output folder and the outputs elsewhere. The lock of the folder the
// run writes into (output_folder_lock), and of the name of every output
// outside it (a statistics file by an absolute path, the logs and tables of
// the working folder), held until the run's files go, so that another run
// naming one of them is refused. Process 0 alone takes them: every process
// claims the same names. The first run to hold a name in a folder that no
// other run holds anything in removes the temporaries a killed run left
// there.
//
// An end that unwinds nothing. An abort of process 0 from the fatal relay's
// thread ends the process while its main thread still holds temporaries and
// the folder: remove_before_abort, safe from that thread, removes them first.
// Every other end reaches the destructors (the objects that made the files
// remove them), or, for the exit after Ctrl-C or SIGTERM, releases the
// holds and the folder itself (ModellApplication::stop_now).
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modelbase/file_claims.h"
#include "modelbase/output_folder_lock.h"
#include "modelbase/storage_content_file_writes.h"

class DiagStream;
class file_hold;
class held_files;
class pending_file;

// The run's files an object was handed (given), or, for an object built
// outside a run (a unit test, a tool), files of its own, made in own when
// first asked for: the one place such files are made.
run_files& files_or_own(run_files* given, std::unique_ptr<run_files>& own);

// What a claim found: nothing (empty), a clash within the run (code 17) or
// a file that another run holds (code 28).
struct claim_result {
  std::string text;
  int code = 0;
  bool empty() const { return text.empty(); }
  operator std::string() const { return text; }  // NOLINT: the text of the clash
  bool operator==(std::string_view other) const { return text == other; }
  friend std::ostream& operator<<(std::ostream& out, const claim_result& r) {
    return out << r.text;
  }
};

class run_files {
 public:
  run_files();
  ~run_files();
  run_files(const run_files&) = delete;
  run_files& operator=(const run_files&) = delete;

  // Claims path as read (output false) or written by what; empty when that
  // is sound, otherwise the text of the clash naming both uses
  // (file_claims::claim), code 17. An output is held for the run by its
  // name unless hold says none (process 0; code 28 when another run holds
  // it), and the name of the lock file of its folder is claimed with it.
  claim_result claim(const std::string& path, const std::string& what, bool output,
                     const std::shared_ptr<const int>& holder = nullptr,
                     output_hold hold = output_hold::by_name);
  // claim, for a claim the run cannot go on without: a clash ends the
  // set-up with a FATAL entry of its text, and its code is thrown. The one
  // reaction to a clash, whoever claims.
  void claim_or_fail(DiagStream& diag, const std::string& path, const std::string& what,
                     bool output, const std::shared_ptr<const int>& holder = nullptr,
                     output_hold hold = output_hold::by_name);
  // Whether path is claimed, as an input or an output.
  bool claimed(const std::string& path) const;

  // An output is opened: claimed for what unless it is claimed already
  // (its own claim, or the input it replaces by the set-up's leave), and
  // held by its name as a claim is; what stands at its name is looked at on
  // every open. Safe from the threads of a cell loop.
  void note_output(const std::string& path, const std::string& what,
                   output_hold hold = output_hold::by_name);
  // The text of the refusal when the output path is not to be written
  // (another run holds it, or what stands there would hold the run: a
  // pipe), empty otherwise.
  std::string output_refusal(const std::string& path) const;
  // A writer whose open of the output path failed: ends the run with the
  // refusal met as it was opened and 28, as its claim would, when there is
  // one; returns otherwise, for the writer to report its own failure.
  void fail_if_refused(DiagStream& diag, const std::string& path) const;
  // Whether the output path is refused; errno then says why: EBUSY when
  // another run holds it, ENXIO for a pipe or the like at its name.
  bool output_refused(const std::string& path) const;
  // Opens the output path with the fopen mode, for rows appended to it or
  // a file written in place. Null (errno set) on failure, or when the path
  // is refused (output_refused).
  std::FILE* open_stream(const std::string& path, const char* mode, const std::string& what);
  // Writes content as the whole of the output path (what its use), under a
  // temporary renamed onto it when complete, or held while a hold is open.
  // False (errno set) on failure: the earlier file stays as it was.
  bool write_whole_file(const std::string& path, const std::string& what,
                        const std::string& content);

  // ---- grid and stack files read ----
  // Process 0 notes a grid or stack file it opened for reading (the path as
  // opened); a file read again is noted once.
  void note_read(const std::string& path);
  // The noted file that path names, by the same text or as the same file
  // reached by another spelling or a link; nullptr when none.
  const std::string* read_file_named_by(const std::string& path) const;
  // True the first time it is asked for a noted file: one warning per input.
  bool first_warning_for(const std::string& read_path);

  // The hold open on this run, or none.
  file_hold* open_hold() const { return hold_; }

  // The storage content files of this process.
  storage_content_file_writes& storage_content_files() { return *storage_content_files_; }

  // ---- the output folder and the outputs elsewhere ----
  // This process takes the holds of the run (process 0 of a run's
  // processes; none by default).
  void take_holds(bool on) { taking_holds_ = on; }
  // Takes the output folder for this run (output_folder_lock::acquire) and
  // removes what a killed run left there.
  output_folder_lock::outcome hold_output_folder(const std::string& folder, std::string& detail);
  // Ends the holds of the output folder and of the outputs elsewhere and
  // removes their lock files (those no other run holds a name in); nothing
  // when none is held.
  void release_output_folder();

  // For an end of the run that unwinds nothing (an abort from another
  // thread): removes every temporary this run made and has not yet renamed
  // or removed, held ones too, and the lock file of its output folder; no
  // temporary is made from then on.
  void remove_before_abort();

 private:
  friend class file_hold;
  friend class held_files;
  friend class pending_file;

  // A file the run read, with its identity where the system gives one.
  struct read_file {
    std::string path;
    bool identified = false;  // device and inode known
    unsigned long long device = 0;
    unsigned long long inode = 0;
  };
  const read_file* noted_file(const std::string& path) const;

  // The temporaries made and not yet renamed or removed. False once the run
  // has ended without unwinding: the caller removes the file it just made.
  bool record_temporary(const std::string& name);
  // Forgets a temporary that was renamed.
  void forget_temporary(const std::string& name);
  // Removes a temporary and forgets it; errno stays as it was.
  void remove_temporary(const std::string& name);

  // The lock file of one folder the run writes into.
  struct folder_hold {
    std::string folder;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    output_folder_lock lock;
  };
  // The hold of the folder with that identity, made when there is none.
  folder_hold& hold_of(const std::string& folder, unsigned long long device,
                       unsigned long long inode, bool& made);
  // Holds the output path by its name; the text of the refusal, empty when
  // held or when it needs no hold.
  std::string hold_output(const std::string& path, const std::string& what);
  // The names of this run's temporaries, kept by a clean-up.
  std::set<std::string> own_temporary_names() const;
  // The refusal of what stands at an output's name when it would hold the
  // run (a pipe), empty otherwise: checked as the output is claimed or
  // first opened, before any open that could wait.
  static std::string kind_of_output(const std::string& path, const std::string& what);

  // An output not to be written: why, and the errno its writer is given.
  struct refused_output {
    std::string text;
    int error = 0;
  };

  // Guards what the thread of an abort reads (the temporaries, the folder
  // locks) and the claims, which the threads of a cell loop add to.
  mutable std::mutex guard_;
  file_claims claims_;
  std::set<std::string> opened_;  // the outputs opened, as named
  std::set<std::string> temporaries_;
  bool ended_ = false;  // after remove_before_abort
  bool taking_holds_ = false;
  std::vector<std::unique_ptr<folder_hold>> folder_holds_;
  std::set<std::string> held_outputs_;                // by resolved path
  std::map<std::string, refused_output> refused_outputs_;  // by path as named
  std::vector<read_file> read_files_;
  std::set<std::string> warned_inputs_;
  file_hold* hold_ = nullptr;
  std::unique_ptr<storage_content_file_writes> storage_content_files_;
};

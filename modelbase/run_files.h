// The files of one run: the one object through which the run claims what it
// reads and writes, opens its outputs and holds whole files back until they
// may reach their names. The application owns it and hands it to every
// model object with the settings, as it hands the communicator; an object
// built without a run's settings has one of its own.
//
// Claims. Every file the run reads or writes is claimed under its use
// ("statistics file", "station file of temperature", ...), most at set-up,
// so that two outputs never share a file and no output replaces an input;
// a clash names both uses. An output opened without a claim of its own is
// claimed as it is opened: no writer of the run is left out of the table.
//
// Holds. While a file_hold of this run is open, a committed pending_file
// stays under its temporary name until the hold renames the held files
// together (the files of the set-up, those of a step).
//
// Storage content files. The sections the modules write into the storage
// content files of this process (state_file_writes).
#pragma once

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "modelbase/file_claims.h"
#include "modelbase/state_file_writes.h"

class file_hold;

class run_files {
 public:
  run_files();
  ~run_files();
  run_files(const run_files&) = delete;
  run_files& operator=(const run_files&) = delete;

  // Claims path as read (output false) or written by what; empty when that
  // is sound, otherwise the text of the clash naming both uses
  // (file_claims::claim).
  std::string claim(const std::string& path, const std::string& what, bool output,
                    const std::shared_ptr<const int>& holder = nullptr);
  // Whether path is claimed, as an input or an output.
  bool claimed(const std::string& path) const { return claims_.claimed(path); }

  // An output is opened: claimed for what unless it is claimed already
  // (its own claim, or the input it replaces by the set-up's leave).
  void note_output(const std::string& path, const std::string& what);
  // Opens the output path with the fopen mode, for rows appended to it or
  // a file written in place. Null (errno set) on failure.
  std::FILE* open_stream(const std::string& path, const char* mode, const std::string& what);
  // Writes content as the whole of the output path (what its use), under a
  // temporary renamed onto it when complete, or held while a hold is open.
  // False (errno set) on failure: the earlier file stays as it was.
  bool write_whole_file(const std::string& path, const std::string& what,
                        const std::string& content);

  // The hold open on this run, or none.
  file_hold* open_hold() const { return hold_; }

  // The storage content files of this process.
  state_file_writes& state_files() { return *state_files_; }

 private:
  friend class file_hold;
  file_claims claims_;
  std::set<std::string> opened_;  // the outputs opened, as named
  file_hold* hold_ = nullptr;
  std::unique_ptr<state_file_writes> state_files_;
};

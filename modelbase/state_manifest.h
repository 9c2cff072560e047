// The state manifest: a small text file beside a run's state (its state
// grids and stacks and the storage content file of every process) that
// lists each file of that state with its size and checksum. The end of a
// run writes it once every file of its state is in place
// (modelbase/state_replacement). A restart that finds a file that differs
// from the list refuses to start from it. A state without a manifest
// (written by an older run or by hand) is read as it is.
//
// Beside it may lie the record of a replacement that did not end (a run
// killed while it replaced its state): it lists each file with the new and
// the earlier version, so that a restart can tell one run's state, whole,
// from a mix of two, and say which file is whose.
//
// Each state grid is listed with the module whose values it holds (its
// writer), so that a restart by a run of other modules knows what a grid
// means: the soil's base flow grid holds the soil columns' base flow without
// the groundwater model and that model's release with it. Manifests and
// records of earlier versions name no writer; they are read all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One file of a state: its name as the control file gives it (relative to
// the folder the state is written to or read from, or absolute), its size,
// its checksum and its writer.
struct state_file_record {
  std::string name;
  std::uint64_t size = 0;      // [bytes]
  std::uint64_t checksum = 0;  // FNV-1a over every byte
  // The section of the module whose values the file holds; empty when no
  // one module's (a storage content file) or not told (an earlier version).
  std::string writer;
};

// A state file by its name in the control file, its path as this run reads
// or writes it, and its writer (state_file_record::writer).
struct named_state_file {
  std::string name;
  std::string path;
  std::string writer;
};

// The files of the state that the end of a run writes, as the module that
// owns the state names them.
struct state_files_at_end {
  std::string manifest_path;  // where the manifest goes; empty: no state
  // The state grids and stacks (their outputs by write code under their
  // plain names; written by process 0).
  std::vector<named_state_file> grids;
  // This process's storage content file.
  std::vector<named_state_file> storage;
};

// Size and checksum of the file at path; false (errno set) when it cannot
// be read through.
bool file_fingerprint(const std::string& path, state_file_record& record);

// The name of the manifest of the state whose storage content files are
// named storage_name with "_" and the process rank appended: in the same
// folder, hidden, with a suffix no file of a run has, so that several chains
// of runs with different storage names can share one folder.
std::string state_manifest_name(const std::string& storage_name);

// A writer as the field of a manifest's or a record's line ("-" for none),
// and the writer such a field names.
std::string state_writer_field(const std::string& writer);
std::string state_writer_read(const std::string& field);

// The lines of records in a manifest, in their order, and the whole text
// of a manifest: its first line, then such lines.
std::string state_manifest_lines(const std::vector<state_file_record>& records);
std::string state_manifest_text(const std::string& lines);

// The records of a manifest text; false with the reason when the text is
// not a manifest.
bool parse_state_manifest(const std::string& text, std::vector<state_file_record>& records,
                          std::string& reason);

struct replaced_file;

// A manifest as a restart finds it, with the record of an interrupted
// replacement when one is left beside it.
class state_manifest {
 public:
  // Reads the manifest at path and the record beside it. Neither there: a
  // state without manifest (present() false). A file that is there but
  // cannot be read or is no manifest or record is refused: the reason
  // tells why.
  explicit state_manifest(std::string path);
  ~state_manifest();
  state_manifest(const state_manifest&) = delete;
  state_manifest& operator=(const state_manifest&) = delete;

  bool present() const { return present_ || interrupted_; }
  // Empty when the manifest (or, when there is one, the record) could be
  // read; otherwise why not.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // A replacement of the state did not end: its record is left, and the
  // files are compared with it, not with the manifest.
  bool replacement_interrupted() const { return interrupted_; }
  // Whether the manifest (or the record) lists the file name.
  bool lists(const std::string& name) const;
  // Why the file at path, listed as name, is not the file the manifest
  // lists (with a record: neither its new nor its earlier version); empty
  // when it is, when it is not listed, or when the file is absent (its
  // readers report that).
  std::string mismatch(const std::string& name, const std::string& path) const;
  // Whether the manifest lists a name that begins with prefix (the storage
  // content files of some process).
  bool lists_any_beginning_with(const std::string& prefix) const;
  // The writer of the file at path, listed as name, when the state says it:
  // the manifest's when the file is the one it lists; with a record, the
  // record's when the file is the new version, the manifest's beside it when
  // it is the earlier one it lists. Empty when not told.
  std::string writer_of(const std::string& name, const std::string& path) const;

  // The text of the refusal of the file at path for reason (mismatch).
  std::string refusal(const std::string& path, const std::string& reason) const;
  // The advice after that refusal: with a manifest, how to start from the
  // files as they are when the file was changed on purpose; nothing with a
  // record, whose files are compared as a whole (mixed_files).
  std::string changed_file_advice(const std::string& path) const;
  // The advice after the refusal of a storage content file of a process
  // that the state does not include (the names of the state's storage
  // content files begin with prefix).
  std::string process_count_advice(const std::string& prefix) const;

  // With a record: the files it lists, each found at path_of(its name).
  // Empty when they are one run's state, whole (every file the new version,
  // or every file the earlier), and advice then says which run's state the
  // files are; otherwise the refusal naming which file is whose, and advice
  // says how to go back to the earlier state, where the earlier versions are
  // kept, or that it cannot be.
  std::string mixed_files(const std::function<std::string(const std::string&)>& path_of,
                          std::string& advice) const;

 private:
  std::string path_;
  std::string record_path_;
  bool present_ = false;
  bool interrupted_ = false;
  std::string error_;
  std::vector<state_file_record> records_;  // the manifest's, or the record's new files
  std::vector<replaced_file> replaced_;     // the record's files
  // With a record: the manifest beside it (the state before the
  // replacement until the replacement writes its own), when it can be read.
  std::vector<state_file_record> listed_beside_;
};

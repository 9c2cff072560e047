// The state manifest: a small text file beside a run's state (its state
// grids and stacks and the storage content file of every process) that
// lists each file of that state with its size and checksum. The end of a run
// writes it last, after the files of its state have been put in place. Those
// renames cannot be made all-or-none on a file system: a failed rename or a
// crash between two of them leaves files of two runs side by side, and a
// restart that finds a file that differs from the list knows that and
// refuses to start from the mix. A state without a manifest (written by an
// older run or by hand) is read as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file of a state: its name as the control file gives it (relative to
// the folder the state is written to or read from, or absolute), its size
// and its checksum.
struct state_file_record {
  std::string name;
  std::uint64_t size = 0;      // [bytes]
  std::uint64_t checksum = 0;  // FNV-1a over every byte
};

// A state file by its name in the control file and its path as this run
// reads or writes it.
struct named_state_file {
  std::string name;
  std::string path;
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

// The lines of records in a manifest, in their order, and the whole text
// of a manifest: its first line, then such lines.
std::string state_manifest_lines(const std::vector<state_file_record>& records);
std::string state_manifest_text(const std::string& lines);

// The records of a manifest text; false with the reason when the text is
// not a manifest.
bool parse_state_manifest(const std::string& text, std::vector<state_file_record>& records,
                          std::string& reason);

// A manifest as a restart finds it.
class state_manifest {
 public:
  // Reads the manifest at path. Absent: a state without manifest (present()
  // false). A file that is there but cannot be read or is no manifest is
  // refused: the reason tells why.
  explicit state_manifest(std::string path);

  bool present() const { return present_; }
  // Empty when the manifest could be read; otherwise why not.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // Whether the manifest lists the file name.
  bool lists(const std::string& name) const;
  // Why the file at path, listed as name, is not the file the manifest
  // lists; empty when it is, when the manifest does not list it, or when
  // the file is absent (its readers report that).
  std::string mismatch(const std::string& name, const std::string& path) const;
  // Whether the manifest lists a name that begins with prefix (the storage
  // content files of some process).
  bool lists_any_beginning_with(const std::string& prefix) const;

 private:
  std::string path_;
  bool present_ = false;
  std::string error_;
  std::vector<state_file_record> records_;
};

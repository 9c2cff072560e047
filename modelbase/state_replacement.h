// Replacing a run's state in place, all of it or none of it. One rename
// replaces one file at once, but a state is several files, and every
// process renames its own. So a process first keeps the earlier version of
// each of its files beside it, under a name of its own (a second name of
// the same file, which stays under its own name too), and only then renames
// the new files in; when any process fails, every process puts its earlier
// files back, and they are dropped only once every process has replaced
// all of its own. Before the first file is kept, process 0 writes a record
// of the replacement beside the state manifest: each file of the state
// with the size and checksum of the new file and of the one it replaces,
// and the new file's writer. A run that ends without unwinding in the
// middle (killed, a node lost) leaves the record behind, and a restart
// tells from it whether the files at the state's names are one run's state
// or a mix of two, and which is which; no file of the state is missing at
// any point.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modelbase/state_manifest.h"

// Where the record of a replacement lies: beside the manifest at
// manifest_path, hidden as the manifest is.
std::string state_replacement_name(const std::string& manifest_path);

// Where the earlier version of the file at path waits while the state is
// replaced: beside it, hidden, with a suffix that no temporary of a run has,
// so that the clean-up of a killed run's leftovers never takes it.
std::string earlier_copy_name(const std::string& path);

// One file of a state that is being replaced: its name as the manifest
// lists it, the new file, and the file it replaces (none when there was no
// file under that name).
struct replaced_file {
  std::string name;
  state_file_record now;
  std::optional<state_file_record> earlier;
};

// The lines of records in a replacement record, in their order, and the
// whole text of one: its first line, then such lines.
std::string state_replacement_lines(const std::vector<replaced_file>& files);
std::string state_replacement_text(const std::string& lines);
// The files of a replacement record's text; false with the reason when the
// text is no such record.
bool parse_state_replacement(const std::string& text, std::vector<replaced_file>& files,
                             std::string& reason);

// The earlier versions of the files one process replaces. set_aside keeps
// each earlier file under its earlier copy's name before the new file is
// renamed over it; then either drop (every process replaced all of its
// files) or put_back (some process failed). What is neither dropped nor put
// back when the object goes is put back.
class earlier_files {
 public:
  earlier_files() = default;
  ~earlier_files();
  earlier_files(const earlier_files&) = delete;
  earlier_files& operator=(const earlier_files&) = delete;

  // Keeps the file at destination (the file a rename will replace, links
  // followed) under its earlier copy's name as well: a second name of the
  // same file, where the file system allows it, else the file is moved
  // there. Nothing to keep when there is no file. False (errno set) when it
  // cannot be kept, also when what stands there is no file: nothing has
  // been kept then.
  bool set_aside(const std::string& destination);
  // Puts every earlier file back under its name, in the reverse order (a
  // file no new one has replaced yet just loses its second name), and
  // removes a new file that had no earlier one. The destinations that could
  // not be restored, each with the errno of its failure.
  std::vector<std::pair<std::string, int>> put_back();
  // Removes the earlier copies: the new files stay.
  void drop();

 private:
  struct entry {
    std::string destination;
    std::string copy;  // empty: there was no earlier file
  };
  std::vector<entry> entries_;
};

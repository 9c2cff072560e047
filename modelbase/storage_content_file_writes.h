// The storage content files of one process while their sections are
// written: each is written whole under a temporary name and renamed only
// when every section is in, so a full disk or a failed section leaves the
// file of the earlier run as it was. The run's files (run_files) keep the
// one set of a run.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

class run_files;

// What became of one section written by
// storage_content_file_writes::write_section.
struct section_outcome {
  enum class step { written, not_opened, not_written };
  step at = step::written;
  int error = 0;  // errno of the failure
};

class storage_content_file_writes {
 public:
  explicit storage_content_file_writes(run_files& owner);
  ~storage_content_file_writes();
  storage_content_file_writes(const storage_content_file_writes&) = delete;
  storage_content_file_writes& operator=(const storage_content_file_writes&) = delete;

  // A stream for the next section of the file at path (the caller closes
  // it): appended to the temporary of this run, or, when none is open, a new
  // temporary (holding the file's present text first when append is asked).
  // Null (errno set) on failure, and at a run's end also for a file whose
  // earlier section failed: a later section never makes a file without it.
  std::FILE* open_section(const std::string& path, bool append);
  // One section of the file at path, the whole protocol: opens it as
  // open_section does, lets text write the section into the stream, closes
  // it and marks it done, or marks it failed when any of that fails (also
  // when text throws, which then goes on). Each module reports the outcome
  // in the words of its own section.
  section_outcome write_section(const std::string& path, bool append,
                                const std::function<void(std::FILE*)>& text);
  // A section of the file at path failed (errno tells why): it will not
  // replace the file.
  void section_failed(const std::string& path);
  // A section of the file at path is written and closed. Outside a run's
  // end (a module writing its section alone) the file is renamed at once;
  // false (errno set) when that fails.
  bool section_done(const std::string& path);
  // From begin_run_end until commit_all or discard_all, the files are
  // renamed only by commit_all.
  void begin_run_end() { deferred = true; }
  // The first file (in path order) of this run's end that has a failed
  // section, with the error of the failure; false when none has.
  bool first_failed(std::string& path, int& error) const;
  // The temporary that holds the complete file of path at a run's end;
  // nullptr when none does (not written, or a section failed).
  const std::string* temporary_of(const std::string& path) const;
  // The file that temporary replaces (path with its links followed);
  // nullptr when temporary_of is, or when the file is written in place.
  const std::string* destination_of(const std::string& path) const;
  // Renames every complete temporary onto its file and removes the failed
  // ones; false (failed_path and errno set) when a rename fails.
  bool commit_all(std::string& failed_path);
  // Removes every temporary: the files stay as they were.
  void discard_all();

 private:
  struct entry;
  run_files& run;
  std::map<std::string, std::unique_ptr<entry>> files;
  bool deferred = false;
};

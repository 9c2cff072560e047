#include "modelbase/run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "modelbase/outputfile.h"

namespace {

bool file_identity(const std::string& path, unsigned long long& device, unsigned long long& inode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  device = static_cast<unsigned long long>(info.st_dev);
  inode = static_cast<unsigned long long>(info.st_ino);
  return true;
}

}  // namespace

run_files::run_files() : state_files_(std::make_unique<state_file_writes>(*this)) {}

run_files::~run_files() = default;

std::string run_files::claim(const std::string& path, const std::string& what, bool output,
                             const std::shared_ptr<const int>& holder) {
  const std::lock_guard lock(guard_);
  return claims_.claim(path, what, output, holder);
}

bool run_files::claimed(const std::string& path) const {
  const std::lock_guard lock(guard_);
  return claims_.claimed(path);
}

void run_files::note_output(const std::string& path, const std::string& what) {
  const std::lock_guard lock(guard_);
  // A file opened again (rows of every step) is looked up by its text alone.
  if (opened_.insert(path).second) claims_.note_opened(path, what);
}

std::FILE* run_files::open_stream(const std::string& path, const char* mode,
                                  const std::string& what) {
  note_output(path, what);
  return std::fopen(path.c_str(), mode);
}

bool run_files::write_whole_file(const std::string& path, const std::string& what,
                                 const std::string& content) {
  pending_file pending(*this, path, what);
  std::FILE* file = pending.create_stream("wb");
  if (file == nullptr) return false;
  // The first failure gives the reason: a write refused, else the close.
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const int write_error = written ? 0 : errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    if (!written) errno = write_error;
    return false;  // the temporary goes with pending
  }
  return pending.commit();
}

// ---- grid and stack files read ----

void run_files::note_read(const std::string& path) {
  // Grids read again (periodic re-reading) are noted once.
  for (const read_file& known : read_files_)
    if (known.path == path) return;
  read_file entry;
  entry.path = path;
  entry.identified = file_identity(path, entry.device, entry.inode);
  read_files_.push_back(std::move(entry));
}

const run_files::read_file* run_files::noted_file(const std::string& path) const {
  if (read_files_.empty()) return nullptr;
  for (const read_file& known : read_files_)
    if (known.path == path) return &known;
  // A different spelling ("in/../in/a.asc", an absolute path for a relative
  // one, a link) can only replace an input that exists, so the file's
  // identity settles it.
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!file_identity(path, device, inode)) return nullptr;
  for (const read_file& known : read_files_)
    if (known.identified && known.device == device && known.inode == inode) return &known;
  return nullptr;
}

const std::string* run_files::read_file_named_by(const std::string& path) const {
  const read_file* known = noted_file(path);
  return known != nullptr ? &known->path : nullptr;
}

bool run_files::first_warning_for(const std::string& read_path) {
  return warned_inputs_.insert(read_path).second;
}

// ---- the output folder ----

output_folder_lock::outcome run_files::hold_output_folder(const std::string& folder,
                                                          std::string& detail) {
  const std::lock_guard lock(guard_);
  return folder_lock_.acquire(folder, detail);
}

void run_files::release_output_folder() {
  const std::lock_guard lock(guard_);
  folder_lock_.release();
}

// ---- temporaries ----

bool run_files::record_temporary(const std::string& name) {
  const std::lock_guard lock(guard_);
  if (ended_) return false;
  temporaries_.insert(name);
  return true;
}

void run_files::forget_temporary(const std::string& name) {
  const std::lock_guard lock(guard_);
  temporaries_.erase(name);
}

void run_files::remove_temporary(const std::string& name) {
  const int error = errno;
  std::remove(name.c_str());
  forget_temporary(name);
  errno = error;
}

void run_files::remove_before_abort() {
  const std::lock_guard lock(guard_);
  ended_ = true;
  const int error = errno;
  for (const std::string& name : temporaries_) std::remove(name.c_str());
  temporaries_.clear();
  folder_lock_.remove_file();
  errno = error;
}

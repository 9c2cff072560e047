#include "modelbase/run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "modelbase/diagstream.h"
#include "modelbase/file_kind.h"
#include "modelbase/outputfile.h"

namespace {

constexpr int CLAIM_CLASH_CODE = 17;

// The use under which the lock file of a folder the run writes into is
// claimed: no output may be written onto it.
constexpr const char* LOCK_FILE_USE = "lock file of the run";

// The folder an output lies in, as named (empty: the working directory).
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool file_identity(const std::string& path, unsigned long long& device, unsigned long long& inode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  device = static_cast<unsigned long long>(info.st_dev);
  inode = static_cast<unsigned long long>(info.st_ino);
  return true;
}

}  // namespace

run_files& files_or_own(run_files* given, std::unique_ptr<run_files>& own) {
  if (given != nullptr) return *given;
  if (!own) own = std::make_unique<run_files>();
  return *own;
}

run_files::run_files()
    : storage_content_files_(std::make_unique<storage_content_file_writes>(*this)) {}

run_files::~run_files() = default;

claim_result run_files::claim(const std::string& path, const std::string& what, bool output,
                              const std::shared_ptr<const int>& holder, output_hold hold) {
  const std::lock_guard lock(guard_);
  if (output) {
    // The lock file that may hold the output's folder is no output's to
    // take: it goes when the run ends.
    const std::string lock_file = lock_file_path(folder_of(path));
    if (!claims_.claimed(lock_file)) claims_.claim(lock_file, LOCK_FILE_USE, true);
  }
  std::string clash = claims_.claim(path, what, output, holder);
  if (!clash.empty()) return {std::move(clash), CLAIM_CLASH_CODE};
  if (!output) return {};
  std::string kind = kind_of_output(path, what);
  if (!kind.empty()) return {std::move(kind), HELD_BY_ANOTHER_RUN_CODE};
  if (hold == output_hold::none) return {};
  std::string refusal = hold_output(path, what);
  if (!refusal.empty()) return {std::move(refusal), HELD_BY_ANOTHER_RUN_CODE};
  return {};
}

void run_files::claim_or_fail(DiagStream& diag, const std::string& path, const std::string& what,
                              bool output, const std::shared_ptr<const int>& holder,
                              output_hold hold) {
  const claim_result conflict = claim(path, what, output, holder, hold);
  if (!conflict.empty()) fail_fatal(diag, conflict.code, conflict.text);
}

bool run_files::claimed(const std::string& path) const {
  const std::lock_guard lock(guard_);
  return claims_.claimed(path);
}

void run_files::note_output(const std::string& path, const std::string& what,
                            output_hold hold) {
  const std::lock_guard lock(guard_);
  // A file opened again (rows of every step) is looked up by its text alone.
  const bool first = opened_.insert(path).second;
  if (first) claims_.note_opened(path, what);
  // What stands at the name is looked at on every open: a pipe put there
  // while the run steps would hold the open of a file written again.
  std::string kind = kind_of_output(path, what);
  if (!kind.empty()) {
    // The system's answer to a writer of a pipe that nothing reads.
    refused_outputs_[path] = {std::move(kind), ENXIO};
    return;
  }
  if (!first || hold == output_hold::none) return;
  std::string refusal = hold_output(path, what);
  if (!refusal.empty()) refused_outputs_[path] = {std::move(refusal), EBUSY};
}

std::string run_files::output_refusal(const std::string& path) const {
  const std::lock_guard lock(guard_);
  const auto found = refused_outputs_.find(path);
  return found == refused_outputs_.end() ? std::string() : found->second.text;
}

void run_files::fail_if_refused(DiagStream& diag, const std::string& path) const {
  const std::string refusal = output_refusal(path);
  if (!refusal.empty()) fail_fatal(diag, HELD_BY_ANOTHER_RUN_CODE, refusal);
}

bool run_files::output_refused(const std::string& path) const {
  const std::lock_guard lock(guard_);
  const auto found = refused_outputs_.find(path);
  if (found == refused_outputs_.end()) return false;
  errno = found->second.error;
  return true;
}

std::string run_files::kind_of_output(const std::string& path, const std::string& what) {
  const std::string kind = blocking_file_refusal(path, file_use::output);
  if (kind.empty()) return {};
  return "the " + what + " " + path + " cannot be taken for this run: " + kind;
}

std::FILE* run_files::open_stream(const std::string& path, const char* mode,
                                  const std::string& what) {
  note_output(path, what);
  if (output_refused(path)) return nullptr;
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

// ---- the output folder and the outputs elsewhere ----

run_files::folder_hold& run_files::hold_of(const std::string& folder, unsigned long long device,
                                           unsigned long long inode, bool& made) {
  made = false;
  for (const std::unique_ptr<folder_hold>& known : folder_holds_)
    if (known->device == device && known->inode == inode) return *known;
  made = true;
  folder_holds_.push_back(std::make_unique<folder_hold>());
  folder_hold& added = *folder_holds_.back();
  added.folder = folder;
  added.device = device;
  added.inode = inode;
  return added;
}

std::set<std::string> run_files::own_temporary_names() const {
  std::set<std::string> names;
  for (const std::string& name : temporaries_)
    names.insert(std::filesystem::path(name).filename().string());
  return names;
}

output_folder_lock::outcome run_files::hold_output_folder(const std::string& folder,
                                                          std::string& detail) {
  const std::lock_guard lock(guard_);
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const std::string where = folder.empty() ? std::string(".") : folder;
  if (!file_identity(where, device, inode)) {
    // No folder: the lock says why it is not held.
    output_folder_lock none;
    return none.acquire(folder, detail);
  }
  bool made = false;
  folder_hold& hold = hold_of(folder, device, inode, made);
  const output_folder_lock::outcome found = hold.lock.acquire(hold.folder, detail);
  // The folder is this run's alone now: what a killed run left there goes.
  if (found == output_folder_lock::outcome::taken)
    remove_stale_temporaries(hold.folder, own_temporary_names());
  return found;
}

std::string run_files::hold_output(const std::string& path, const std::string& what) {
  if (!taking_holds_ || ended_) return {};
  // Two spellings of one file, or a link to it, are held as that file.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::absolute(path, error);
  if (error) return {};
  resolved = std::filesystem::weakly_canonical(resolved, error);
  if (error) return {};
  const std::string key = resolved.string();
  if (held_outputs_.count(key) != 0) return {};
  struct stat there {};
  // A device or a pipe is written in place, by any number of runs.
  if (::stat(key.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) return {};
  const std::string folder = resolved.parent_path().string();
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // No folder takes no output: the writer says so.
  if (!file_identity(folder, device, inode)) return {};
  bool made = false;
  folder_hold& hold = hold_of(folder, device, inode, made);
  std::string detail;
  const output_folder_lock::outcome found =
      hold.lock.acquire_name(hold.folder, resolved.filename().string(), detail);
  switch (found) {
    case output_folder_lock::outcome::taken:
      held_outputs_.insert(key);
      // The first name held in a folder no other run writes into: no live
      // run owns the temporaries of this program there.
      if (made && !hold.lock.held() && !hold.lock.shared_with_another_run())
        remove_stale_temporaries(hold.folder, own_temporary_names());
      return {};
    case output_folder_lock::outcome::in_use:
      return "the " + what + " " + path + " is in use by " + detail + " (lock file " +
             hold.lock.path() + "): two runs writing one file would mix it";
    case output_folder_lock::outcome::unusable:
      return "the lock file " + hold.lock.path() + " of the folder of the " + what + " " + path +
             " cannot be taken for this run: " + detail +
             "; it may hold the folder for another run: remove it once no run uses the folder";
    case output_folder_lock::outcome::not_held:
      break;
  }
  // A folder without locks holds no output of another run either.
  held_outputs_.insert(key);
  return {};
}

void run_files::release_output_folder() {
  const std::lock_guard lock(guard_);
  for (const std::unique_ptr<folder_hold>& hold : folder_holds_) hold->lock.release();
  folder_holds_.clear();
  held_outputs_.clear();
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
  for (const std::unique_ptr<folder_hold>& hold : folder_holds_) hold->lock.remove_file();
  errno = error;
}

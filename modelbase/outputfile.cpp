/*
 * Writes result files under hidden temporary names beside their targets and renames them onto
 * their names only once complete, with a per-run hold that can defer those renames and make them
 * together. pending_file follows links to find the destination, creates the temporary exclusively
 * and records its name with run_files. Its commit renames at once, or, while a file_hold is
 * registered in run_files, hands the temporary to that hold's held_files, which later renames all
 * of them in order or removes them. The free helpers build text blocks with printf formats and
 * append or trim files so that a failed write leaves no partial row.
 */
#include "modelbase/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "modelbase/file_claims.h"
#include "modelbase/run_files.h"

namespace {

constexpr int NAME_ATTEMPTS = 100;  // temporary names tried before giving up
constexpr int MAX_LINK_DEPTH = 40;  // links followed, as the system does at most

// "<folder>/.<base>.velmo-<pid>_<k>.tmp": hidden beside its target, unique
// between runs that share an output folder, and marked as this program's,
// so that the clean-up of a killed run's leftovers takes no user file.
std::string temporary_name(const std::string& target, int attempt) {
  // The target is split at its last slash: "out/grid.asc" at attempt 3 gives folder "out/", base
  // "grid.asc", and ".grid.asc" plus the mark, the pid and "_3.tmp" inside "out/"; a name without
  // a slash lies in the current folder.
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base + TEMPORARY_MARK + std::to_string(static_cast<long>(::getpid())) +
         "_" + std::to_string(attempt) + ".tmp";
}

}  // namespace

pending_file::pending_file(run_files& files, std::string target, const std::string& what,
                           output_hold hold)
    : files_(files), target_(std::move(target)) {
  // The target is noted on construction; create and create_stream later ask output_refused before
  // they make anything.
  files_.note_output(target_, what, hold);
}

// After a commit temporary_ is empty, so only an uncommitted temporary is removed here.
pending_file::~pending_file() { discard(); }

std::string pending_file::refusal() const { return files_.output_refusal(target_); }

// Both fields are reset on each call, so a repeated create sees the target's current state.
bool pending_file::choose_destination() {
  destination_ = target_;
  in_place_ = false;
  // realpath fails for a link whose file does not exist yet; the loop then follows the links one
  // at a time.
  if (char* resolved = ::realpath(target_.c_str(), nullptr)) {
    destination_ = resolved;
    std::free(resolved);
  } else {
    // A link to a file not yet made: the file is made where the link points,
    // as opening the link for writing would, and the link stays.
    for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
      struct stat link {};
      if (::lstat(destination_.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
      char text[4096];
      const ssize_t length = ::readlink(destination_.c_str(), text, sizeof text);
      // A link text that fills the whole buffer may be cut short, so it is not followed.
      if (length <= 0 || static_cast<size_t>(length) >= sizeof text) break;
      std::string pointed(text, static_cast<size_t>(length));
      const size_t slash = destination_.rfind('/');
      // A relative link text counts from the link's own folder: link "out/a" reading "b.asc" gives
      // "out/b.asc".
      if (pointed[0] != '/' && slash != std::string::npos)
        pointed = destination_.substr(0, slash + 1) + pointed;
      destination_ = pointed;
    }
  }
  struct stat info {};
  // Only an existing path that is not a regular file is written in place; a path that does not
  // exist yet gets a temporary.
  if (::stat(destination_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) in_place_ = true;
  return !in_place_;
}

bool pending_file::create() {
  discard();
  if (files_.output_refused(target_)) return false;
  if (!choose_destination()) return true;
  std::FILE* stream = create_stream("wb");
  if (stream == nullptr) return false;
  // errno is saved around discard, since removing the temporary may change it.
  if (std::fclose(stream) != 0) {
    const int error = errno;
    discard();
    errno = error;
    return false;
  }
  return true;
}

std::FILE* pending_file::create_stream(const char* mode) {
  discard();
  if (files_.output_refused(target_)) return nullptr;
  // In place, the target itself is opened; temporary_ stays empty, so commit and discard have
  // nothing to rename or remove.
  if (!choose_destination()) return std::fopen(target_.c_str(), mode);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string name = temporary_name(destination_, attempt);
    // O_EXCL: a name that exists (a leftover, another run's) is never taken
    // over; the mode gives the permissions of a file made by fopen.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a name collision moves on to the next attempt; any other failure returns with open's
      // errno.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // temporary_ is not set yet, so the file is closed and unlinked here directly; ECANCELED
    // reports the refused record.
    if (!files_.record_temporary(name)) {
      ::close(fd);
      ::unlink(name.c_str());
      errno = ECANCELED;
      return nullptr;
    }
    // Set before fdopen, so that a failing fdopen removes the temporary through discard.
    temporary_ = name;
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
      const int error = errno;
      ::close(fd);
      discard();
      errno = error;
    }
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

bool pending_file::commit() {
  file_hold* hold = files_.open_hold();
  // Without an open hold, or for an in-place target, the rename happens now.
  if (hold == nullptr || in_place_) return commit_at_once();
  if (temporary_.empty()) {
    errno = ENOENT;
    return false;
  }
  // The hold now owns the temporary; clearing temporary_ keeps this object's destructor from
  // removing it.
  hold->take(target_, destination_, temporary_);
  temporary_.clear();
  return true;
}

bool pending_file::commit_at_once() {
  if (in_place_) return true;
  if (temporary_.empty()) {
    errno = ENOENT;
    return false;
  }
  if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    const int error = errno;
    discard();
    errno = error;
    return false;
  }
  // After the rename the temporary name no longer exists, so it is only forgotten, not removed.
  files_.forget_temporary(temporary_);
  temporary_.clear();
  return true;
}

void pending_file::discard() {
  if (temporary_.empty()) return;
  files_.remove_temporary(temporary_);
  temporary_.clear();
}

held_files::~held_files() { remove_all(); }

held_files::held_files(held_files&& other) noexcept
    : run_(other.run_), files_(std::move(other.files_)) {
  // Emptied so that the source's destructor removes nothing that this object now holds.
  other.files_.clear();
}

held_files& held_files::operator=(held_files&& other) noexcept {
  if (this != &other) {
    // Temporaries held here before are removed, not renamed.
    remove_all();
    run_ = other.run_;
    files_ = std::move(other.files_);
    other.files_.clear();
  }
  return *this;
}

bool held_files::commit_all(std::string& failed_target) {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (std::rename(files_[i].temporary.c_str(), files_[i].destination.c_str()) == 0) {
      run_->forget_temporary(files_[i].temporary);
      continue;
    }
    const int error = errno;
    failed_target = files_[i].target;
    // Entries before i are renamed already; erasing them leaves remove_all only the failing one
    // and those after it. With three held and the second rename failing, the first stays renamed,
    // the second and third are removed.
    files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i));
    remove_all();
    errno = error;
    return false;
  }
  files_.clear();
  return true;
}

void held_files::remove_all() {
  for (const held_file& held : files_) run_->remove_temporary(held.temporary);
  files_.clear();
}

const std::string* held_files::temporary_of(const std::string& target) const {
  for (const held_file& held : files_)
    if (held.target == target || file_claims::same_file(held.target, target))
      return &held.temporary;
  return nullptr;
}

const std::string* held_files::destination_of(const std::string& target) const {
  for (const held_file& held : files_)
    if (held.target == target || file_claims::same_file(held.target, target))
      return &held.destination;
  return nullptr;
}

file_hold::file_hold(run_files& files) : files_(files) {
  held_.run_ = &files_;
  // One hold per run: commit finds it through this pointer in run_files.
  assert(files_.hold_ == nullptr);
  files_.hold_ = this;
}

file_hold::~file_hold() {
  // commit_all may have unregistered it already; held_ then removes whatever was not committed.
  if (files_.hold_ == this) files_.hold_ = nullptr;
}

void file_hold::take(const std::string& target, const std::string& destination,
                     const std::string& temporary) {
  // Under the lock of the run's files, as its claims and temporaries: the
  // threads of a cell loop may commit their files at once.
  std::string replaced;  // the earlier version's temporary, removed after
  {
    const std::lock_guard lock(files_.guard_);
    bool known = false;
    for (held_files::held_file& held : held_.files_) {
      // Matching on the followed destination makes two targets that lead to one file share one
      // entry.
      if (held.destination != destination) continue;
      replaced = held.temporary;
      held.temporary = temporary;
      known = true;
      break;
    }
    if (!known) held_.files_.push_back({target, destination, temporary});
  }
  if (!replaced.empty()) files_.remove_temporary(replaced);
}

bool file_hold::commit_all(std::string& failed_target) {
  // Unregistered before renaming, so commits after this point rename at once.
  if (files_.hold_ == this) files_.hold_ = nullptr;
  return held_.commit_all(failed_target);
}

held_files file_hold::take_out(const std::vector<std::string>& targets) {
  held_files taken;
  // The taken set removes through the same run's files, so dropping it without commit_all deletes
  // its temporaries.
  taken.run_ = &files_;
  auto& files = held_.files_;
  for (auto it = files.begin(); it != files.end();) {
    bool wanted = false;
    for (const std::string& t : targets)
      wanted = wanted || it->target == t || file_claims::same_file(it->target, t);
    if (!wanted) {
      ++it;
      continue;
    }
    taken.files_.push_back(std::move(*it));
    // erase returns the next element, so the iterator is not advanced again.
    it = files.erase(it);
  }
  return taken;
}

void append_format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_vformat(out, format, args);
  va_end(args);
}

void append_vformat(std::string& out, const char* format, va_list args) {
  char buffer[256];
  va_list again;
  // A copy, since the first vsnprintf uses up args and a long result needs a second pass.
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  // Results under 256 bytes are appended from the buffer; n < 0 appends nothing. n = 300 goes on
  // to the second pass.
  if (n < 0 || static_cast<size_t>(n) < sizeof buffer) {
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    va_end(again);
    return;
  }
  const size_t at = out.size();
  // One byte more for the terminating zero vsnprintf writes, cut off again below.
  out.resize(at + static_cast<size_t>(n) + 1);
  std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  out.resize(at + static_cast<size_t>(n));
}

bool append_whole_block(std::FILE* file, const std::string& block) {
  // Written past stdio, so that no byte stays in a stream buffer to reach the
  // file after it has been cut back (a later fclose would flush it).
  const int fd = ::fileno(file);
  struct stat before {};
  if (fd < 0 || ::fstat(fd, &before) != 0) return false;
  size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes is reported as ENOSPC.
      const int error = n < 0 ? errno : ENOSPC;
      // A failed cut leaves nothing more to try; the write error is reported.
      [[maybe_unused]] const int cut = ::ftruncate(fd, before.st_size);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool cut_file_end(const std::string& name, long bytes) {
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return false;
  // Cutting more than the file holds leaves it empty: 100 bytes cut by 150 gives length 0.
  const off_t length = status.st_size > bytes ? status.st_size - bytes : 0;
  return ::truncate(name.c_str(), length) == 0;
}

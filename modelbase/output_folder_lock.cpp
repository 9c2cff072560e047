#include "modelbase/output_folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "modelbase/outputfile.h"

namespace {

// A releasing run may remove the file between our open and our lock; the
// lock then stands on a file no one else finds, and is taken again. A run
// letting its file go holds all of it for a moment: a conflict is asked
// again after a pause before it counts.
constexpr int LOCK_ATTEMPTS = 10;
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(20);

// The note a run that holds the whole folder writes into the lock file.
constexpr std::string_view HOLDER_NOTE = "run of process ";

// Names are spread over this many bytes of the lock file, past its text.
constexpr long long NAME_BYTES = 1LL << 40;  // [bytes]
constexpr long long NAME_FIRST_BYTE = 1LL << 20;

long long name_byte(const std::string& name) {
  // FNV-1a: the same byte for the same name in every run.
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return NAME_FIRST_BYTE + static_cast<long long>(hash % static_cast<uint64_t>(NAME_BYTES));
}

std::string read_holder(int fd) {
  char text[256];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, static_cast<size_t>(n > 0 ? n : 0));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder;
}

// Why a lock file that is there cannot be this run's.
std::string unusable_reason(const std::string& path, int error) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) == 0) {
    if (S_ISLNK(there.st_mode)) return "it is a link";
    if (S_ISDIR(there.st_mode)) return "it is a folder";
    if (!S_ISREG(there.st_mode)) return "it is no regular file";
  }
  return std::strerror(error);
}

// Why the open file cannot be written or removed as this run's lock file;
// empty when it can.
std::string foreign_reason(int fd, const struct stat& held) {
  if (!S_ISREG(held.st_mode)) return "it is no regular file";
  if (held.st_nlink > 1) return "it has other names (hard links), which may be a user's files";
  if (held.st_uid != ::geteuid()) return "it belongs to another user";
  if (held.st_size > 0) {
    char text[HOLDER_NOTE.size()];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    if (n != static_cast<ssize_t>(sizeof text) ||
        std::string_view(text, sizeof text) != HOLDER_NOTE)
      return "it is no lock file of this program";
  }
  return {};
}

bool names_same_file(const std::string& path, int fd) {
  struct stat named {};
  struct stat held {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 &&
         held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

struct flock write_range(long long start, long long length) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  return range;
}

}  // namespace

file_lock lock_whole_file(int fd) {
  struct flock whole = write_range(0, 0);
  // An open file's own lock: a lock of the process would end when any of
  // its descriptors of the file is closed.
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return file_lock::taken;
  switch (errno) {
    case EAGAIN:
    case EACCES:
      return file_lock::held_elsewhere;
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
      return file_lock::unsupported;
    default:
      return file_lock::failed;
  }
}

std::string lock_file_path(const std::string& folder) {
  return (folder.empty() ? std::string(".") : folder) + (folder.ends_with('/') ? "" : "/") +
         OUTPUT_LOCK_NAME;
}

output_folder_lock::~output_folder_lock() { release(); }

output_folder_lock::outcome output_folder_lock::open_file(const std::string& folder,
                                                          std::string& detail) {
  path_ = lock_file_path(folder);
  // O_NONBLOCK: a pipe in its place never holds the run.
  const int fd =
      ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    struct stat there {};
    // A lock file that is there but not this run's to take (another
    // user's, a link, a folder) may stand for a live run.
    if (::lstat(path_.c_str(), &there) == 0) {
      detail = unusable_reason(path_, error);
      return outcome::unusable;
    }
    detail = std::strerror(error);
    return outcome::not_held;
  }
  struct stat held {};
  if (::fstat(fd, &held) != 0) {
    detail = std::strerror(errno);
    ::close(fd);
    return outcome::unusable;
  }
  detail = foreign_reason(fd, held);
  if (!detail.empty()) {
    ::close(fd);
    return outcome::unusable;
  }
  fd_ = fd;
  whole_ = false;
  locked_ = false;
  file_removed_ = false;
  return outcome::taken;
}

void output_folder_lock::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  whole_ = false;
  locked_ = false;
  file_removed_ = false;
}

output_folder_lock::outcome output_folder_lock::lock_range(const std::string& folder,
                                                           long long start, long long length,
                                                           std::string& detail) {
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    const bool opened_here = fd_ < 0;
    if (opened_here) {
      const outcome opened = open_file(folder, detail);
      if (opened != outcome::taken) return opened;
    }
    struct flock range = write_range(start, length);
    if (::fcntl(fd_, F_OFD_SETLK, &range) == 0) {
      // A file that went between our open and our lock is no one's.
      if (!locked_ && !names_same_file(path_, fd_)) {
        close_file();
        continue;
      }
      locked_ = true;
      return outcome::taken;
    }
    const int error = errno;
    if (error != EAGAIN && error != EACCES) {
      detail = std::strerror(error);
      const bool unsupported =
          error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
      if (!locked_) {
        // Nothing on a file system without locks tells a live run's file
        // from a left-over: none is left behind.
        struct stat held {};
        if (unsupported && ::fstat(fd_, &held) == 0 && held.st_size == 0)
          ::unlink(path_.c_str());
        close_file();
      }
      return unsupported ? outcome::not_held : outcome::unusable;
    }
    if (!locked_ && !names_same_file(path_, fd_)) {
      close_file();
      continue;
    }
    if (attempt + 1 < LOCK_ATTEMPTS) {
      std::this_thread::sleep_for(BUSY_PAUSE);
      continue;
    }
    // Who holds it: a run that holds the whole folder left its note.
    struct flock holder = write_range(start, length);
    const bool whole_holder = ::fcntl(fd_, F_OFD_GETLK, &holder) == 0 &&
                              holder.l_type != F_UNLCK && holder.l_start == 0 &&
                              holder.l_len == 0;
    detail = whole_holder ? read_holder(fd_) : std::string();
    if (detail.empty()) detail = "another run";
    if (!locked_) close_file();
    return outcome::in_use;
  }
  detail = std::strerror(EBUSY);
  return outcome::not_held;
}

output_folder_lock::outcome output_folder_lock::acquire(const std::string& folder,
                                                        std::string& detail) {
  detail.clear();
  if (fd_ >= 0 && path_ != lock_file_path(folder)) release();
  if (held()) return outcome::taken;
  const outcome locked = lock_range(folder, 0, 0, detail);
  if (locked != outcome::taken) return locked;
  whole_ = true;
  // A file left by a killed run holds no lock: it is simply taken over.
  // The holder's note only tells a refused run who holds the folder.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string text = std::string(HOLDER_NOTE) +
                           std::to_string(static_cast<long>(::getpid())) + " on " + host + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd_, text.data(), text.size(), 0);
  }
  return outcome::taken;
}

output_folder_lock::outcome output_folder_lock::acquire_name(const std::string& folder,
                                                             const std::string& name,
                                                             std::string& detail) {
  detail.clear();
  if (fd_ >= 0 && path_ != lock_file_path(folder)) release();
  if (held()) return outcome::taken;
  return lock_range(folder, name_byte(name), 1, detail);
}

bool output_folder_lock::shared_with_another_run() const {
  if (fd_ < 0) return false;
  struct flock whole = write_range(0, 0);
  return ::fcntl(fd_, F_OFD_GETLK, &whole) != 0 || whole.l_type != F_UNLCK;
}

void output_folder_lock::release() {
  if (fd_ < 0) return;
  // Removed before the lock ends, so that no run takes over a file that is
  // about to go.
  remove_file();
  close_file();
}

void output_folder_lock::remove_file() {
  if (fd_ < 0 || file_removed_) return;
  if (!whole_) {
    // Only the last run to hold a name removes the file: it holds all of
    // it for the moment of the removal.
    struct flock whole = write_range(0, 0);
    if (!locked_ || ::fcntl(fd_, F_OFD_SETLK, &whole) != 0) return;
    whole_ = true;
  }
  ::unlink(path_.c_str());
  file_removed_ = true;
}

// ".<base>.velmo-<digits>_<digits>.tmp" with a base of at least one
// character and no line end: the names output files use for their temporaries.
static bool is_temporary_name(std::string_view name) {
  static_assert(std::string_view(TEMPORARY_MARK) == ".velmo-");
  const std::string_view mark = TEMPORARY_MARK, tail = ".tmp";
  if (name.size() < 1 + tail.size() || name.front() != '.' || !name.ends_with(tail)) return false;
  name = name.substr(1, name.size() - 1 - tail.size());
  // The digits hold no '.': the mark starts at the last one.
  const size_t at = name.rfind('.');
  if (at == std::string_view::npos || at == 0 || name.substr(at, mark.size()) != mark)
    return false;
  const std::string_view base = name.substr(0, at), number = name.substr(at + mark.size());
  if (base.find_first_of("\n\r") != std::string_view::npos) return false;
  const size_t underscore = number.find('_');
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return underscore != std::string_view::npos && digits(number.substr(0, underscore)) &&
         digits(number.substr(underscore + 1));
}

void remove_stale_temporaries(const std::string& folder, const std::set<std::string>& kept) {
  std::error_code error;
  const std::filesystem::path where =
      folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // A link is never a temporary of this program, whatever it is named.
    if (is_temporary_name(name) && kept.count(name) == 0 &&
        std::filesystem::is_regular_file(it->symlink_status(ignored)))
      std::filesystem::remove(it->path(), ignored);
  }
}

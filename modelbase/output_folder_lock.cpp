#include "modelbase/output_folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string_view>

#include "modelbase/outputfile.h"

namespace {

// A releasing run may remove the file between our open and our lock; the
// lock then stands on a file no one else finds, and is taken again.
constexpr int LOCK_ATTEMPTS = 10;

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

}  // namespace

file_lock lock_whole_file(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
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

output_folder_lock::~output_folder_lock() { release(); }

output_folder_lock::outcome output_folder_lock::acquire(const std::string& folder,
                                                        std::string& detail) {
  release();
  detail.clear();
  path_ = (folder.empty() ? std::string(".") : folder) + (folder.ends_with('/') ? "" : "/") +
          OUTPUT_LOCK_NAME;
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const int error = errno;
      ::close(fd);
      detail = unusable_reason(path_, error);
      return outcome::unusable;
    }
    const file_lock lock = lock_whole_file(fd);
    if (lock != file_lock::taken) {
      const int error = errno;
      if (lock == file_lock::held_elsewhere) {
        detail = read_holder(fd);
        if (detail.empty()) detail = "another run";
      } else {
        detail = std::strerror(error);
        // Nothing on a file system without locks tells a live run's file
        // from a left-over: none is left behind.
        if (lock == file_lock::unsupported && held.st_size == 0) ::unlink(path_.c_str());
      }
      ::close(fd);
      if (lock == file_lock::held_elsewhere) return outcome::in_use;
      return lock == file_lock::unsupported ? outcome::not_held : outcome::unusable;
    }
    struct stat named {};
    if (::lstat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    // A file left by a killed run holds no lock: it is simply taken over.
    // The holder's text only tells a refused run who holds the folder.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string text =
        "run of process " + std::to_string(static_cast<long>(::getpid())) + " on " + host + "\n";
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    }
    fd_ = fd;
    file_removed_ = false;
    return outcome::taken;
  }
  detail = std::strerror(EBUSY);
  return outcome::not_held;
}

void output_folder_lock::release() {
  if (fd_ < 0) return;
  // Removed before the lock ends, so that no run takes over a file that is
  // about to go.
  remove_file();
  ::close(fd_);
  fd_ = -1;
}

void output_folder_lock::remove_file() {
  if (fd_ < 0 || file_removed_) return;
  ::unlink(path_.c_str());
  file_removed_ = true;
}

void remove_stale_temporaries(const std::string& folder) {
  static_assert(std::string_view(TEMPORARY_MARK) == ".velmo-");
  static const std::regex temporary(R"(\..+\.velmo-[0-9]+_[0-9]+\.tmp)");
  std::error_code error;
  const std::filesystem::path where =
      folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // A link is never a temporary of this program, whatever it is named.
    if (std::regex_match(name, temporary) &&
        std::filesystem::is_regular_file(it->symlink_status(ignored)))
      std::filesystem::remove(it->path(), ignored);
  }
}

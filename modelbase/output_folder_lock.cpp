#include "modelbase/output_folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <regex>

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

bool lock_whole_file(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &whole) == 0;
}

}  // namespace

output_folder_lock::~output_folder_lock() { release(); }

bool output_folder_lock::acquire(const std::string& folder, std::string& holder) {
  release();
  holder.clear();
  const std::string path =
      (folder.empty() ? std::string(".") : folder) + (folder.ends_with('/') ? "" : "/") +
      OUTPUT_LOCK_NAME;
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (!lock_whole_file(fd)) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) {
        holder = read_holder(fd);
        if (holder.empty()) holder = "another run";
      }
      ::close(fd);
      errno = error;
      return false;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    // A file left by a killed run holds no lock: it is simply taken over.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string text =
        "run of process " + std::to_string(static_cast<long>(::getpid())) + " on " + host + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      const int error = errno;
      ::unlink(path.c_str());
      ::close(fd);
      errno = error;
      return false;
    }
    path_ = path;
    fd_ = fd;
    return true;
  }
  errno = EBUSY;
  return false;
}

void output_folder_lock::release() {
  if (fd_ < 0) return;
  // Removed before the lock ends, so that no run takes over a file that is
  // about to go.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void remove_stale_temporaries(const std::string& folder) {
  static const std::regex temporary(R"(\..+\.[0-9]+_[0-9]+\.tmp)");
  std::error_code error;
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, temporary) && it->is_regular_file(error))
      std::filesystem::remove(it->path(), error);
  }
}

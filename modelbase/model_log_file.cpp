#include "modelbase/model_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "modelbase/file_kind.h"

namespace {

// Why what stands at a log's name (lstat) and what it leads to (stat)
// cannot take the run's lines; empty when they can. A device (/dev/null,
// a full disk's stand-in) is no file of the user's and never holds a
// writer, so a link may lead to one.
std::string refusal_of(const struct stat& named, const struct stat& reached) {
  if (S_ISCHR(reached.st_mode)) return {};
  if (S_ISLNK(named.st_mode)) return "it is a link";
  if (S_ISDIR(reached.st_mode)) return "it is a folder";
  std::string kind = kind_refusal(reached, file_use::output);
  if (!kind.empty()) return kind;
  if (reached.st_nlink > 1) return "it has other names (hard links), which may be a user's files";
  return {};
}

}  // namespace

std::string model_log_name(int rank) { return "modell_" + std::to_string(rank) + ".log"; }

std::string log_file_refusal(const std::string& name) {
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0) return {};
  struct stat reached = named;
  if (S_ISLNK(named.st_mode) && ::stat(name.c_str(), &reached) != 0) return "it is a link";
  return refusal_of(named, reached);
}

std::FILE* open_log_file(const std::string& name, const char* mode) {
  const bool readable = std::strchr(mode, '+') != nullptr;
  // O_NONBLOCK: a pipe put in its place never holds the run.
  const int fd = ::open(name.c_str(),
                        (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NONBLOCK |
                            O_CLOEXEC,
                        0666);
  if (fd < 0) return nullptr;
  struct stat named {};
  struct stat reached {};
  if (::lstat(name.c_str(), &named) != 0 || ::fstat(fd, &reached) != 0 ||
      !refusal_of(named, reached).empty() || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}


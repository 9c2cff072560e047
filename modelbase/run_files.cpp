#include "modelbase/run_files.h"

#include <cerrno>
#include <cstdio>

#include "modelbase/outputfile.h"

run_files::run_files() : state_files_(std::make_unique<state_file_writes>(*this)) {}

run_files::~run_files() = default;

std::string run_files::claim(const std::string& path, const std::string& what, bool output,
                             const std::shared_ptr<const int>& holder) {
  return claims_.claim(path, what, output, holder);
}

void run_files::note_output(const std::string& path, const std::string& what) {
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

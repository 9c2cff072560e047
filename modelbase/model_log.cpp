#include "modelbase/model_log.h"

#include <cerrno>
#include <cstdarg>

#include "modelbase/diagstream.h"
#include "modelbase/model_log_file.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"
#include "modelbase/run_files.h"

namespace {

// Text held before it goes to the file: a grid full of holes logs a line per
// hole, which must not all wait in memory for the close. [bytes]
constexpr size_t HELD_LIMIT = 64 * 1024;

}  // namespace

model_log::model_log(run_files& files, DiagStream& diag, int rank, const std::string& directory,
                     const char* mode)
    : diag_(diag) {
  const std::string file = model_log_name(rank);
  name_ = directory.empty() ? file : directory + "/" + file;
  const std::string what = "log of process " + std::to_string(rank);
  // Shared with the other runs of the folder, as claimed: no hold.
  files.note_output(name_, what, output_hold::none);
  file_ = open_log_file(name_, mode);
  if (file_ == nullptr) open_error_ = errno;
}

model_log::~model_log() {
  if (file_ == nullptr) return;
  write_held();
  std::fclose(file_);
}

void model_log::write(std::string_view text) {
  if (file_ == nullptr) return;
  held_.append(text);
  if (held_.size() >= HELD_LIMIT) write_held();
}

void model_log::printf(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list args;
  va_start(args, format);
  append_vformat(held_, format, args);
  va_end(args);
  if (held_.size() >= HELD_LIMIT) write_held();
}

void model_log::write_held() noexcept {
  // After a failure nothing more is written: the log would have a gap.
  if (!failed_ && !held_.empty() && !append_whole_block(file_, held_)) {
    failed_ = true;
    write_error_ = errno;
  }
  held_.clear();
}

void model_log::close() {
  if (file_ == nullptr) return;
  write_held();
  std::FILE* const file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0 && !failed_) {
    failed_ = true;
    write_error_ = errno;
  }
  if (!failed_) return;
  const std::string text = write_error_text(name_, WRITE_ERROR_CODE, write_error_);
  std::fprintf(stderr, "FATAL: %s\n", text.c_str());
  std::fflush(stderr);
  fail_fatal(diag_, WRITE_ERROR_CODE, text);
}

/*
 * Reads a text file line by line through one growing buffer, handing each line out as a view into
 * that buffer and tracking the byte offset just after it. open resets all shared state and seeks
 * to the given offset. next searches the buffered bytes for a newline, and when none is found it
 * calls fill, which moves the unread rest to the front and appends one READ_BLOCK. After next
 * returns false, the flags set by next and fill tell failure_text and error what happened.
 */
#include "meteo/meteoint_linefile.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
constexpr size_t READ_BLOCK = 1 << 20;  // [bytes] per block read
}

std::string read_failure_text(int error) {
  // Error 0 means ferror was set but errno gave no reason, so a fixed text replaces errno_text(0).
  return error != 0 ? errno_text(error) : std::string(": the read failed without a reason");
}

std::string line_reader::failure_text() const {
  if (too_long)
    return ": a line longer than " + std::to_string(MAX_LINE_BYTES) +
           " bytes (a line end is missing, or this is no text table)";
  return read_failure_text(error_number);
}

bool line_reader::open(const std::string& path, int64_t offset) {
  std::FILE* opened = std::fopen(path.c_str(), "rb");
  // Closing a file opened before must not hide why this open failed.
  const int open_error = errno;
  file.reset(opened);
  begin = end = 0;
  end_of_file = false;
  read_error = false;
  too_long = false;
  error_number = open_error;
  position = offset;
  // On a failed open, error_number keeps the fopen errno and position is still set to offset.
  if (!file) return false;
  error_number = 0;
  // Offset 0 skips the seek. A failed seek closes the file, so later next and fill calls return
  // false.
  if (offset != 0 && fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    error_number = errno;
    file.reset();
    return false;
  }
  return true;
}

bool line_reader::fill() {
  if (end_of_file || !file) return false;
  if (begin > 0) {
    // Moving the unread tail to the front stops the buffer from growing on every fill: begin 900
    // and end 1000 leave 100 bytes at 0..99.
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  // A resize may move the data, so any view handed out before a fill must not be used after it.
  if (buffer.size() < end + READ_BLOCK) buffer.resize(end + READ_BLOCK);
  const size_t got = std::fread(buffer.data() + end, 1, READ_BLOCK, file.get());
  end += got;
  // A short read counts as the end of the file even without ferror, so fill never reads again.
  if (got < READ_BLOCK) {
    if (std::ferror(file.get()) != 0) {
      error_number = errno;
      read_error = true;
    }
    end_of_file = true;
  }
  return got > 0;
}

bool line_reader::next(std::string_view& line) {
  size_t searched = begin;
  for (;;) {
    const void* found = searched < end ? std::memchr(buffer.data() + searched, '\n', end - searched)
                                       : nullptr;
    if (found != nullptr) {
      const size_t stop = static_cast<size_t>(static_cast<const char*>(found) - buffer.data());
      line = std::string_view(buffer.data() + begin, stop - begin);
      // The +1 counts the newline: a 10-byte line starting at begin 0 moves position by 11.
      position += static_cast<int64_t>(stop + 1 - begin);
      begin = stop + 1;
      return true;
    }
    const size_t unread = end - begin;
    // Checked only when no newline was found, so a line without an end is given up after
    // MAX_LINE_BYTES bytes, not after the whole file is read.
    if (unread > MAX_LINE_BYTES) {
      read_error = true;
      too_long = true;
      error_number = 0;
      return false;
    }
    if (!fill()) {
      if (read_error || begin == end) return false;
      // The last line of a file without a final line end.
      line = std::string_view(buffer.data() + begin, end - begin);
      position += static_cast<int64_t>(end - begin);
      begin = end;
      return true;
    }
    // begin is 0 after a successful fill, so the search resumes at the newly appended bytes; the
    // old ones were already searched.
    searched = begin + unread;
  }
}

bool line_reader::close() {
  if (!file) return true;
  // release hands the FILE to fclose, so the owner does not close it a second time.
  const bool ok = std::fclose(file.release()) == 0;
  if (!ok) error_number = errno;
  return ok;
}

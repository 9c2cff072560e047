#include "modelbase/state_replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>


namespace {

// The first line of every record; a later layout gets a new number. The
// first layout had no writers; a record an earlier version left is still
// read.
constexpr const char* REPLACEMENT_HEADER = "velmo state replacement 2";
constexpr const char* REPLACEMENT_HEADER_WITHOUT_WRITERS = "velmo state replacement 1";
constexpr const char* RECORD_SUFFIX = ".replacing";
constexpr const char* EARLIER_SUFFIX = ".velmo_earlier";
constexpr const char* NO_FILE = "-";  // the size and checksum of a file that was not there
constexpr size_t CHECKSUM_DIGITS = 16;

std::string checksum_hex(std::uint64_t value) {
  char text[CHECKSUM_DIGITS + 1];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

bool parse_size(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

bool parse_checksum(const std::string& text, std::uint64_t& value) {
  if (text.size() != CHECKSUM_DIGITS ||
      text.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  value = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

// The tab-separated fields of a line: the first count - 1 at their tabs, the
// last to the end of the line (a name may hold tabs).
bool split_fields(const std::string& line, size_t count, std::vector<std::string>& fields) {
  fields.clear();
  size_t from = 0;
  for (size_t k = 0; k + 1 < count; ++k) {
    const size_t tab = line.find('\t', from);
    if (tab == std::string::npos) return false;
    fields.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  fields.push_back(line.substr(from));
  return !fields.back().empty();
}

}  // namespace

std::string state_replacement_name(const std::string& manifest_path) {
  return manifest_path + RECORD_SUFFIX;
}

std::string earlier_copy_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + EARLIER_SUFFIX;
}

std::string state_replacement_lines(const std::vector<replaced_file>& files) {
  std::string lines;
  for (const replaced_file& f : files) {
    lines += std::to_string(f.now.size) + "\t" + checksum_hex(f.now.checksum) + "\t";
    if (f.earlier)
      lines += std::to_string(f.earlier->size) + "\t" + checksum_hex(f.earlier->checksum);
    else
      lines += std::string(NO_FILE) + "\t" + NO_FILE;
    lines += "\t" + state_writer_field(f.now.writer) + "\t" + f.name + "\n";
  }
  return lines;
}

std::string state_replacement_text(const std::string& lines) {
  return std::string(REPLACEMENT_HEADER) + "\n" + lines;
}

bool parse_state_replacement(const std::string& text, std::vector<replaced_file>& files,
                             std::string& reason) {
  files.clear();
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const bool with_writers = line == REPLACEMENT_HEADER;
  if (!with_writers && line != REPLACEMENT_HEADER_WITHOUT_WRITERS) {
    reason = "its first line is not \"" + std::string(REPLACEMENT_HEADER) + "\"";
    return false;
  }
  std::vector<std::string> fields;
  for (int number = 2; std::getline(in, line); ++number) {
    replaced_file f;
    bool ok = split_fields(line, with_writers ? 6 : 5, fields) &&
              parse_size(fields[0], f.now.size) && parse_checksum(fields[1], f.now.checksum) &&
              (!with_writers || !fields[4].empty());
    if (ok && (fields[2] != NO_FILE || fields[3] != NO_FILE)) {
      state_file_record earlier;
      ok = parse_size(fields[2], earlier.size) && parse_checksum(fields[3], earlier.checksum);
      f.earlier = earlier;
    }
    if (!ok) {
      reason = "line " + std::to_string(number) +
               " is not the sizes and checksums of a new and an earlier file" +
               (with_writers ? ", a writer" : "") + " and a file name";
      return false;
    }
    f.name = fields.back();
    f.now.name = f.name;
    if (with_writers) f.now.writer = state_writer_read(fields[4]);
    if (f.earlier) f.earlier->name = f.name;
    files.push_back(std::move(f));
  }
  return true;
}

earlier_files::~earlier_files() { put_back(); }

bool earlier_files::set_aside(const std::string& destination) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    // Nothing to keep: putting back removes the new file.
    entries_.push_back({destination, ""});
    return true;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  const std::string copy = earlier_copy_name(destination);
  // A copy that a killed replacement left under that name goes first.
  if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return false;
  // A second name of the same file: the destination holds a file until the
  // new one is renamed over it, so a run killed on the way leaves no file of
  // the state missing. Where the file system has no such links, the file is
  // moved.
  if (::link(destination.c_str(), copy.c_str()) != 0 &&
      std::rename(destination.c_str(), copy.c_str()) != 0)
    return false;
  entries_.push_back({destination, copy});
  return true;
}

namespace {

// Puts the earlier file kept at copy back under destination: renamed there,
// or, where destination is that very file still (the new one never came
// in), its second name dropped.
bool restore(const std::string& copy, const std::string& destination) {
  struct stat kept {};
  struct stat there {};
  if (::stat(copy.c_str(), &kept) == 0 && ::stat(destination.c_str(), &there) == 0 &&
      kept.st_dev == there.st_dev && kept.st_ino == there.st_ino)
    return ::unlink(copy.c_str()) == 0;
  return std::rename(copy.c_str(), destination.c_str()) == 0;
}

}  // namespace

std::vector<std::pair<std::string, int>> earlier_files::put_back() {
  std::vector<std::pair<std::string, int>> failed;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const bool restored = it->copy.empty()
                              ? (::unlink(it->destination.c_str()) == 0 || errno == ENOENT)
                              : restore(it->copy, it->destination);
    if (!restored) failed.emplace_back(it->destination, errno);
  }
  entries_.clear();
  return failed;
}

void earlier_files::drop() {
  // A copy that cannot be removed stays as a hidden leftover; the state is
  // whole all the same, and the next replacement of that file takes its
  // name again.
  for (const entry& e : entries_)
    if (!e.copy.empty()) ::unlink(e.copy.c_str());
  entries_.clear();
}

#include "modelbase/state_manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "modelbase/modelobject.h"

namespace {

// The first line of every manifest; a later layout gets a new number.
constexpr const char* HEADER = "velmo state manifest 1";
constexpr const char* SUFFIX = ".velmo_state";
constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr std::uint64_t FNV_PRIME = 1099511628211ULL;
constexpr size_t READ_BLOCK = size_t{1} << 16;  // [bytes]

std::string hex_text(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

bool file_fingerprint(const std::string& path, state_file_record& record) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint64_t hash = FNV_OFFSET;
  std::uint64_t size = 0;
  std::vector<unsigned char> block(READ_BLOCK);
  size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ block[i]) * FNV_PRIME;
    size += n;
  }
  const bool read = std::ferror(file) == 0;
  const int error = read ? 0 : (errno != 0 ? errno : EIO);
  std::fclose(file);
  if (!read) {
    errno = error;
    return false;
  }
  record.size = size;
  record.checksum = hash;
  return true;
}

std::string state_manifest_name(const std::string& storage_name) {
  const size_t slash = storage_name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return storage_name.substr(0, base) + "." + storage_name.substr(base) + SUFFIX;
}

std::string state_manifest_lines(const std::vector<state_file_record>& records) {
  std::string lines;
  for (const state_file_record& r : records)
    lines += std::to_string(r.size) + "\t" + hex_text(r.checksum) + "\t" + r.name + "\n";
  return lines;
}

std::string state_manifest_text(const std::string& lines) {
  return std::string(HEADER) + "\n" + lines;
}

bool parse_state_manifest(const std::string& text, std::vector<state_file_record>& records,
                          std::string& reason) {
  records.clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != HEADER) {
    reason = "its first line is not \"" + std::string(HEADER) + "\"";
    return false;
  }
  for (int number = 2; std::getline(in, line); ++number) {
    // size, tab, checksum, tab, name to the end of the line
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    state_file_record r;
    bool ok = second != std::string::npos && second + 1 < line.size() && first > 0 &&
              second - first - 1 == 16;
    if (ok) {
      char* end = nullptr;
      errno = 0;
      r.size = std::strtoull(line.c_str(), &end, 10);
      ok = errno == 0 && end == line.c_str() + first && line[0] >= '0' && line[0] <= '9';
      const std::string sum = line.substr(first + 1, 16);
      r.checksum = std::strtoull(sum.c_str(), &end, 16);
      ok = ok && end == sum.c_str() + 16 &&
           sum.find_first_not_of("0123456789abcdef") == std::string::npos;
      r.name = line.substr(second + 1);
    }
    if (!ok) {
      reason = "line " + std::to_string(number) + " is not size, checksum and file name";
      return false;
    }
    records.push_back(std::move(r));
  }
  return true;
}

state_manifest::state_manifest(std::string path) : path_(std::move(path)) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0 && errno == ENOENT) return;
  present_ = true;
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) {
    error_ = "it cannot be opened" + errno_text(errno);
    return;
  }
  std::string text;
  char block[4096];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
  const bool read = std::ferror(file) == 0;
  const int error = errno;
  std::fclose(file);
  if (!read) {
    error_ = "it cannot be read" + errno_text(error);
    return;
  }
  std::string reason;
  if (!parse_state_manifest(text, records_, reason)) error_ = reason;
}

bool state_manifest::lists(const std::string& name) const {
  for (const state_file_record& r : records_)
    if (r.name == name) return true;
  return false;
}

bool state_manifest::lists_any_beginning_with(const std::string& prefix) const {
  for (const state_file_record& r : records_)
    if (r.name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

std::string state_manifest::mismatch(const std::string& name, const std::string& path) const {
  const state_file_record* listed = nullptr;
  for (const state_file_record& r : records_)
    if (r.name == name) listed = &r;
  if (listed == nullptr) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return {};
  state_file_record found;
  if (!file_fingerprint(path, found)) return "it cannot be read" + errno_text(errno);
  if (found.size != listed->size)
    return "it holds " + std::to_string(found.size) + " bytes, the manifest lists " +
           std::to_string(listed->size);
  if (found.checksum != listed->checksum)
    return "its checksum is " + hex_text(found.checksum) + ", the manifest lists " +
           hex_text(listed->checksum);
  return {};
}

/*
 * Builds, reads and checks the state manifest: one line per state file with its size, FNV-1a
 * checksum, writer and name. file_fingerprint hashes a file in blocks, state_manifest_lines and
 * state_manifest_text build the text, and parse_state_manifest reads either header version back.
 * The state_manifest constructor looks for a replacement record first: when one is there, the
 * record's new versions become the records and the manifest beside it is kept only for the earlier
 * versions' writers; otherwise the manifest itself is read. mismatch, writer_of and mixed_files
 * compare fingerprints of the files on disk with those records, and refusal and the advice methods
 * word the outcome.
 */
#include "modelbase/file_kind.h"
#include "modelbase/state_manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "modelbase/modelobject.h"
#include "modelbase/state_replacement.h"

namespace {

// The first line of every manifest; a later layout gets a new number. The
// first layout had no writers; its manifests are still read.
constexpr const char* HEADER = "velmo state manifest 2";
// Parsing accepts this header as well as HEADER, but writing only ever uses HEADER.
constexpr const char* HEADER_WITHOUT_WRITERS = "velmo state manifest 1";
constexpr const char* SUFFIX = ".velmo_state";
// The parser refuses an empty writer field, so an empty writer has to be written as this mark.
constexpr const char* NO_WRITER = "-";  // the writer field of a file no one module wrote
// The standard 64-bit FNV-1a offset basis and prime; the products wrap modulo 2^64.
constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr std::uint64_t FNV_PRIME = 1099511628211ULL;
constexpr size_t READ_BLOCK = size_t{1} << 16;  // [bytes]

// Always 16 lowercase digits, zero-padded: 255 gives "00000000000000ff". The parser wants exactly
// 16 such digits.
std::string hex_text(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

bool file_fingerprint(const std::string& path, state_file_record& record) {
  // A pipe in a state file's place would hold the open: no file of a state.
  if (!blocking_file_refusal(path, file_use::input).empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint64_t hash = FNV_OFFSET;
  std::uint64_t size = 0;
  std::vector<unsigned char> block(READ_BLOCK);
  size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
    // FNV-1a: each byte is xored in before the multiply.
    for (size_t i = 0; i < n; ++i) hash = (hash ^ block[i]) * FNV_PRIME;
    size += n;
  }
  const bool read = std::ferror(file) == 0;
  // errno is taken before fclose can change it. EIO stands in when the stream failed without
  // setting errno.
  const int error = read ? 0 : (errno != 0 ? errno : EIO);
  std::fclose(file);
  if (!read) {
    // Restored so that a caller can report errno_text(errno), as mismatch does.
    errno = error;
    return false;
  }
  // On failure the record is left untouched.
  record.size = size;
  record.checksum = hash;
  return true;
}

// "run/storage" gives "run/.storage.velmo_state"; "storage" gives ".storage.velmo_state".
std::string state_manifest_name(const std::string& storage_name) {
  const size_t slash = storage_name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return storage_name.substr(0, base) + "." + storage_name.substr(base) + SUFFIX;
}

std::string state_writer_field(const std::string& writer) {
  return writer.empty() ? std::string(NO_WRITER) : writer;
}

std::string state_writer_read(const std::string& field) {
  // The inverse of state_writer_field, so a writer field of "-" reads as no writer.
  return field == NO_WRITER ? std::string() : field;
}

// A record {name "a.grd", size 12, checksum 255, writer ""} gives
// "12\t00000000000000ff\t-\ta.grd\n". The name comes last, so it may hold tabs.
std::string state_manifest_lines(const std::vector<state_file_record>& records) {
  std::string lines;
  for (const state_file_record& r : records)
    lines += std::to_string(r.size) + "\t" + hex_text(r.checksum) + "\t" +
             state_writer_field(r.writer) + "\t" + r.name + "\n";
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
  std::getline(in, line);
  // Empty text leaves line empty, which fails this check.
  const bool with_writers = line == HEADER;
  if (!with_writers && line != HEADER_WITHOUT_WRITERS) {
    reason = "its first line is not \"" + std::string(HEADER) + "\"";
    return false;
  }
  for (int number = 2; std::getline(in, line); ++number) {
    // size, tab, checksum, tab, (writer, tab,) name to the end of the line
    const size_t first = line.find('\t');
    // When there is no first tab, second stays npos too, and so does before_name.
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    // The tab before the name: the third with writers, else the second.
    const size_t before_name =
        second == std::string::npos || !with_writers ? second : line.find('\t', second + 1);
    state_file_record r;
    // The checks ask for a nonempty name, a nonempty size field, a checksum field of exactly 16
    // characters and, with writers, a nonempty writer field. An empty line has no tab and is
    // refused.
    bool ok = before_name != std::string::npos && before_name + 1 < line.size() && first > 0 &&
              second - first - 1 == 16 && (!with_writers || before_name > second + 1);
    if (ok) {
      char* end = nullptr;
      errno = 0;
      r.size = std::strtoull(line.c_str(), &end, 10);
      // strtoull would skip leading spaces and accept a sign. The digit check on line[0], and the
      // end landing exactly on the first tab, rule these out. ERANGE marks an overflowing size.
      ok = errno == 0 && end == line.c_str() + first && line[0] >= '0' && line[0] <= '9';
      const std::string sum = line.substr(first + 1, 16);
      r.checksum = std::strtoull(sum.c_str(), &end, 16);
      // The character set check also excludes uppercase digits and a "0x" prefix that strtoull
      // would accept.
      ok = ok && end == sum.c_str() + 16 &&
           sum.find_first_not_of("0123456789abcdef") == std::string::npos;
      if (with_writers)
        r.writer = state_writer_read(line.substr(second + 1, before_name - second - 1));
      // The name is the rest of the line, tabs included.
      r.name = line.substr(before_name + 1);
    }
    // One bad line refuses the whole text.
    if (!ok) {
      reason = "line " + std::to_string(number) + " is not size, checksum" +
               (with_writers ? ", writer" : "") + " and file name";
      return false;
    }
    records.push_back(std::move(r));
  }
  return true;
}

namespace {

// The whole text of the file at path; false with the reason when it cannot
// be read.
bool read_whole(const std::string& path, std::string& text, std::string& reason) {
  reason = blocking_file_refusal(path, file_use::input);
  if (!reason.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = "it cannot be opened" + errno_text(errno);
    return false;
  }
  char block[4096];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
  const bool read = std::ferror(file) == 0;
  // Taken before fclose, as in file_fingerprint.
  const int error = errno;
  std::fclose(file);
  if (!read) reason = "it cannot be read" + errno_text(error);
  return read;
}

bool exists(const std::string& path) {
  struct stat info {};
  // Any stat failure other than ENOENT counts as there, so the read that follows reports the
  // actual error.
  return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Returns the first record of a name; later duplicates are never found.
const state_file_record* find_record(const std::vector<state_file_record>& records,
                                     const std::string& name) {
  for (const state_file_record& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

bool same_file(const state_file_record& a, const state_file_record& b) {
  // Only size and checksum count; name and writer are ignored.
  return a.size == b.size && a.checksum == b.checksum;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += k + 1 == names.size() ? " and " : ", ";
    text += names[k];
  }
  return text;
}

// The earlier copy that a replacement keeps of the file at path: beside the
// file itself, where a link points.
std::string kept_copy_of(const std::string& path) {
  struct stat info {};
  // For a symbolic link the copy name comes from the resolved target: a link s/a to /d/a gives
  // /d/.a.velmo_earlier. When realpath fails, the path itself is used.
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      const std::string target = resolved;
      std::free(resolved);
      return earlier_copy_name(target);
    }
  return earlier_copy_name(path);
}

}  // namespace

state_manifest::state_manifest(std::string path)
    : path_(std::move(path)), record_path_(state_replacement_name(path_)) {
  std::string text;
  // The record is looked for first; while one is there, the manifest's own records are never used.
  if (exists(record_path_)) {
    // An interrupted replacement: its record, not the manifest, tells what
    // the files may be.
    interrupted_ = true;
    std::string reason;
    if (!read_whole(record_path_, text, reason) ||
        !parse_state_replacement(text, replaced_, reason)) {
      error_ = "the record " + record_path_ + " of a replacement that did not end: " + reason;
      return;
    }
    // From here on, lists and the lookup in mismatch use the record's names.
    for (const replaced_file& f : replaced_) records_.push_back(f.now);
    // The manifest beside tells the writers of the earlier versions.
    std::string beside;
    std::string ignored;
    // Failures are ignored: listed_beside_ then stays empty, and writer_of gives no writer for
    // earlier versions.
    if (exists(path_) && read_whole(path_, beside, ignored))
      parse_state_manifest(beside, listed_beside_, ignored);
    return;
  }
  // No manifest and no record: records_ stays empty, so lists is false and mismatch finds nothing.
  if (!exists(path_)) return;
  present_ = true;
  // The read failure's reason becomes error_ directly.
  if (!read_whole(path_, text, error_)) return;
  std::string reason;
  if (!parse_state_manifest(text, records_, reason)) error_ = reason;
}

state_manifest::~state_manifest() = default;

bool state_manifest::lists(const std::string& name) const {
  return find_record(records_, name) != nullptr;
}

bool state_manifest::lists_any_beginning_with(const std::string& prefix) const {
  for (const state_file_record& r : records_)
    if (r.name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

std::string state_manifest::writer_of(const std::string& name, const std::string& path) const {
  state_file_record found;
  // An unreadable manifest or file yields no writer.
  if (!error_.empty() || !file_fingerprint(path, found)) return {};
  if (interrupted_) {
    for (const replaced_file& f : replaced_)
      if (f.name == name && same_file(found, f.now)) return f.now.writer;
    const state_file_record* before = find_record(listed_beside_, name);
    // A file matching neither version yields no writer.
    return before != nullptr && same_file(found, *before) ? before->writer : std::string();
  }
  const state_file_record* listed_record = find_record(records_, name);
  return listed_record != nullptr && same_file(found, *listed_record) ? listed_record->writer
                                                                      : std::string();
}

std::string state_manifest::mismatch(const std::string& name, const std::string& path) const {
  const state_file_record* listed_record = find_record(records_, name);
  // Names the manifest does not list are not checked.
  if (listed_record == nullptr) return {};
  struct stat info {};
  // Only absence is left to the readers; other stat failures go on to file_fingerprint, which
  // reports them.
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return {};
  state_file_record found;
  if (!file_fingerprint(path, found)) return "it cannot be read" + errno_text(errno);
  if (interrupted_) {
    // Within a record, either version of a file passes here; whether the files mix two runs is
    // mixed_files' check.
    for (const replaced_file& f : replaced_)
      if (f.name == name && (same_file(found, f.now) || (f.earlier && same_file(found, *f.earlier))))
        return {};
    return "it is neither the new nor the earlier version that " + record_path_ + " lists";
  }
  // Size is compared first: a 120-byte file listed as 100 bytes is reported by size, not by
  // checksum.
  if (found.size != listed_record->size)
    return "it holds " + std::to_string(found.size) + " bytes, the manifest lists " +
           std::to_string(listed_record->size);
  if (found.checksum != listed_record->checksum)
    return "its checksum is " + hex_text(found.checksum) + ", the manifest lists " +
           hex_text(listed_record->checksum);
  return {};
}

std::string state_manifest::refusal(const std::string& path, const std::string& reason) const {
  if (interrupted_)
    return "the state file " + path + " is not part of the state that a replacement left (" +
           reason + "), and a restart from it is refused";
  return "the state file " + path + " is not the file that the state manifest " + path_ +
         " lists (" + reason +
         "): it was changed, or put there from another run, after the run that wrote the "
         "state had ended, and a restart from it is refused";
}

std::string state_manifest::changed_file_advice(const std::string& path) const {
  // Advice is given only when a manifest was read without error and no record is left.
  if (interrupted_ || !error_.empty()) return {};
  return "if " + path + " was changed on purpose, remove " + path_ +
         " to start from these files as they are";
}

std::string state_manifest::process_count_advice(const std::string& prefix) const {
  int processes = 0;
  // Prefix "storage_" with records storage_0 and storage_1 gives "2 processes".
  for (const state_file_record& r : records_)
    if (r.name.compare(0, prefix.size(), prefix) == 0) ++processes;
  const std::string count =
      std::to_string(processes) + (processes == 1 ? " process" : " processes");
  return "the state there is that of a run on " + count +
         ", and the other storage content files are left from an earlier run: restart it on " +
         count;
}

std::string state_manifest::mixed_files(
    const std::function<std::string(const std::string&)>& path_of, std::string& advice) const {
  advice.clear();
  std::vector<std::string> newer, older, neither;
  std::vector<std::string> steps;  // back to the earlier state
  std::string not_kept;            // a file whose earlier version is not kept
  for (const replaced_file& f : replaced_) {
    const std::string path = path_of(f.name);
    state_file_record found;
    const bool there = exists(path);
    // read is false both for an absent file and for one that cannot be read.
    const bool read = there && file_fingerprint(path, found);
    const bool is_new = read && same_file(found, f.now);
    // A file with no earlier version counts as earlier when it is absent. A file with one counts
    // only when its fingerprint matches.
    const bool is_earlier = f.earlier ? read && same_file(found, *f.earlier) : !there;
    if (is_earlier) {
      // A file equal to both versions is counted in neither list, so it never marks a mix.
      if (!is_new) older.push_back(path);
      continue;
    }
    (is_new ? newer : neither).push_back(path);
    // With no earlier file, going back means removing the new one.
    if (!f.earlier) {
      steps.push_back("remove " + path);
      continue;
    }
    const std::string copy = kept_copy_of(path);
    state_file_record kept;
    // A rename step is offered only when the kept copy still matches the earlier version. The
    // first file lacking such a copy is the one named as not kept.
    if (exists(copy) && file_fingerprint(copy, kept) && same_file(kept, *f.earlier))
      steps.push_back("rename " + copy + " to " + path);
    else if (not_kept.empty())
      not_kept = path;
  }
  // Whole means no file in neither and not both new and earlier files. Three files all new is
  // whole; one new and one earlier is a mix.
  if (neither.empty() && (newer.empty() || older.empty())) {
    // Whole: read as it is. A run that goes on from here should know that
    // the run before it did not end (it stopped before its first file, or
    // after its last one, came in).
    advice = "a run ended while it replaced the state files, and its record " + record_path_ +
             " is left; " +
             (newer.empty() ? "none of its files had come in: the files are the state before "
                              "that run, whole, and this run starts from it as a repeat of "
                              "that run would"
                            : "all of its files had come in: the files are the state of that "
                              "run, whole, and this run starts from it");
    return {};
  }

  std::vector<std::string> parts;
  if (!newer.empty())
    parts.push_back(listed(newer) + (newer.size() == 1 ? " holds" : " hold") +
                    " the state of the run that was replacing them");
  if (!older.empty()) parts.push_back(listed(older) + " the state before that run");
  if (!neither.empty()) parts.push_back(listed(neither) + " neither (changed or missing)");
  const std::string why = "the state files are a mix of two runs: a run ended while it replaced "
                          "them, and its record " +
                          record_path_ + " is left: " + listed(parts) +
                          "; a restart from them is refused";
  advice = "removing the state manifest would not make these files one run's state";
  // The steps cover only files not already in their earlier version, so the record is removed
  // last, after they are done.
  if (not_kept.empty())
    advice += "; to go back to the state before that run, " + listed(steps) + ", then remove " +
              record_path_ + ": that run can then be repeated";
  else
    advice += ", and the earlier version of " + not_kept +
              " is not kept: start again from a state that is whole";
  return why;
}

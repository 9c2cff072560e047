/*
 * Writes the run's diagnostics to a console stream and, on rank 0 only, to an XML file in which
 * every message becomes one line element with a level and an escaped description. The constructors
 * derive a per-rank file name. open_file checks that name against the control files, opens the
 * file under a lock and writes the fixed head. close writes the tail and releases the lock. Each
 * write call echoes to the console, escapes text for the file and tracks entry state: a level word
 * starts an element and the end marker closes it. While a thread has a diag_hold_scope active,
 * writes are kept as pieces that can be packed into bytes, unpacked and replayed later. A console
 * or file write failure is reported once each.
 */
#include "modelbase/diagstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <utility>

#include "modelbase/file_claims.h"
#include "modelbase/file_kind.h"
#include "modelbase/output_folder_lock.h"
#include "modelbase/signals.h"

namespace {

// This is the per-thread target for held pieces. While it is non-null, every write call and
// set_width on any stream of this thread only appends a piece.
thread_local diag_pieces* held_pieces = nullptr;

// A kept piece of a value written with write_char, a write_<number> or
// set_width (what: width).
template <class T>
diag_piece value_piece(DiagStream* stream, T value, diag_piece::kind what) {
  // The text stays empty. The value's raw bytes go into bits and are read back by value_of with
  // the same type.
  diag_piece piece{stream, what, {}, 0};
  static_assert(sizeof value <= sizeof piece.bits);
  std::memcpy(&piece.bits, &value, sizeof value);
  return piece;
}

template <class T>
diag_piece value_piece(DiagStream* stream, T value) {
  using kind = diag_piece::kind;
  // The kind is chosen at compile time from T. write_float widens a float to double before it gets
  // here, so a float is stored as real.
  kind what = kind::pointer;
  if constexpr (std::is_same_v<T, char>)
    what = kind::character;
  else if constexpr (std::is_same_v<T, int32_t>)
    what = kind::int32;
  else if constexpr (std::is_same_v<T, uint32_t>)
    what = kind::uint32;
  else if constexpr (std::is_same_v<T, int64_t>)
    what = kind::int64;
  else if constexpr (std::is_same_v<T, uint64_t>)
    what = kind::uint64;
  else if constexpr (std::is_same_v<T, double>)
    what = kind::real;
  else
    static_assert(std::is_same_v<T, const void*>);
  return value_piece(stream, value, what);
}

// This marks the end of an entry: write_text strips it from the tail of the piece, then ends the
// element and the console line.
constexpr std::string_view END_MARKER = "[end-entry]";
constexpr std::string_view PI_NAMESPACE = "http://www.wldelft.nl/fews/PI";
constexpr std::string_view XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view PI_DIAG_SCHEMA =
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";
constexpr std::string_view DEFAULT_NAME = "Velmo_Diag.xml";
// The start of the root element: a file that does not reach it holds no
// sign of being this program's.
constexpr std::string_view ROOT_START = "<Diag ";

// A level word at the start of a piece maps to the level written in the element. An entry reaches
// the file only when its level is at most filter_level.
struct LevelPrefix {
  std::string_view word;
  int level;
};
constexpr std::array<LevelPrefix, 6> PREFIXES{{{"FATAL: ", 0},
                                               {"ERROR: ", 1},
                                               {"WARNING: ", 2},
                                               {"INFO: ", 3},
                                               {"DEBUG: ", 4},
                                               {"SKIP: ", 5}}};

// The words are tried in table order and the first match is returned, or null when the piece
// starts with none.
const LevelPrefix* find_prefix(std::string_view piece) {
  for (const auto& p : PREFIXES)
    if (piece.starts_with(p.word)) return &p;
  return nullptr;
}

// A new string is built in one pass, so replacement text that contains `from` is never scanned
// again. Example: "a&b" with "&" to "&amp;" gives "a&amp;b", not a doubled entity.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is not one.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  unsigned min_code = 0;
  // ASCII is one byte.
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; min_code = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min_code = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min_code = 0x10000; }
  else return 0;
  if (i + n > text.size()) return 0;
  // This keeps the lead byte's payload bits, with mask 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // Example: C3 A9 gives 0x03, then (0x03<<6)|0x29 = 0xE9, which passes the 0x80 minimum, so the
  // length is 2. The overlong C0 80 gives 0 and is rejected.
  unsigned code = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    code = (code << 6) | (cc & 0x3F);
  }
  // This rejects overlong forms, values past the Unicode range and surrogate halves.
  if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code == 0xFFFE || code == 0xFFFF) return 0;  // no XML characters
  return n;
}

bool is_forbidden_control(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// XML 1.0 forbids control characters other than tab, newline and carriage
// return, and the file declares UTF-8: such bytes become '?' so that one odd
// message cannot make the whole diagnostics file unreadable. Newlines never
// get here (they became ';').
void replace_invalid_xml_bytes(std::string& text) {
  // Rejected bytes are replaced one at a time, and scanning resumes at the next byte. A
  // continuation byte never passes as a lead byte, so each byte of a broken sequence becomes its
  // own '?'.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_forbidden_control(c)) {
      text[i] = '?';
      ++i;
      continue;
    }
    const size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      text[i] = '?';
      ++i;
    } else {
      i += n;
    }
  }
}

// The part after the last dot becomes "_<rank>.xml", or the suffix is appended when there is no
// dot. Example: "run.xml" at rank 2 gives "run_2.xml", and "diag" at rank 0 gives "diag_0.xml".
std::string derived_file_name(const std::string& name, int rank) {
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return stem + "_" + std::to_string(rank) + ".xml";
}

}  // namespace

// Order matters here. "&" goes first so the entities added after it are not escaped again, and
// newlines become ';' so each element stays on one line. Example: "a<b\n" gives "a&lt;b;".
std::string escape_diag_text(std::string_view piece) {
  std::string text(piece);
  replace_all(text, "&", "&amp;");
  replace_all(text, "\n", ";");
  replace_all(text, "<", "&lt;");
  replace_all(text, ">", "&gt;");
  replace_all(text, "'", "&apos;");
  replace_all(text, "\"", "&quot;");
  // Every run of three or more dashes becomes "--" (XML comments forbid "--"
  // only inside comments, but the file's readers expect at most two).
  for (size_t hit = text.find("---"); hit != std::string::npos; hit = text.find("---", hit))
    text.erase(hit, 1);
  replace_invalid_xml_bytes(text);
  return text;
}

// Local time as YYYY-MM-DDThh:mm:ss with no zone, used in the start and finish lines.
std::string diag_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

// Rank and count come from the communicator, and the console is standard output. An empty name
// falls back to the default name before the rank suffix is added.
DiagStream::DiagStream(const std::string& file_name, int level, const communicator& comm,
                       const std::vector<std::string>& control_files)
    : console(&std::cout), filter_level(level) {
  process_rank = comm.rank();
  process_count = comm.size();
  diag_file_name = derived_file_name(file_name.empty() ? std::string(DEFAULT_NAME) : file_name,
                                     process_rank);
  open_file(control_files);
}

// This works like the other constructor, but the caller gives rank, count and console, so no
// message-passing layer is needed.
DiagStream::DiagStream(const std::string& file_name, int level, std::ostream& console_stream,
                       int rank, int count, const std::vector<std::string>& control_files)
    : process_rank(rank), process_count(count), console(&console_stream), filter_level(level) {
  diag_file_name = derived_file_name(file_name.empty() ? std::string(DEFAULT_NAME) : file_name,
                                     process_rank);
  open_file(control_files);
}

// close ignores repeated calls, so an explicit close before destruction is allowed.
DiagStream::~DiagStream() { close(); }

namespace {

// Whether the open file holds this program's diagnostics, or nothing: it
// agrees byte for byte with the program's head for as long as both go, and
// reaches the root element. A run killed while it wrote the head leaves a
// piece of it; a file that ends before the root element, or differs
// anywhere in the head, may be anyone's.
bool holds_diagnostics(int fd, off_t size) {
  // An empty file is taken, whether O_CREAT just made it or it was left empty.
  if (size == 0) return true;
  const std::string head = diag_file_head_start();
  // A file too short to reach the end of "<Diag " in the head is not recognised, even if all its
  // bytes match.
  if (static_cast<size_t>(size) < head.find(ROOT_START) + ROOT_START.size()) return false;
  // Only as many bytes as the head's fixed part are read, or the whole file if it is shorter, so
  // the time stamp and the entries after it are never compared.
  std::string text(std::min(head.size(), static_cast<size_t>(size)), '\0');
  size_t got = 0;
  while (got < text.size()) {
    // pread at an explicit offset leaves the descriptor's position alone. A short read loops, and
    // an error or early end counts as a foreign file.
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return text == head.substr(0, text.size());
}

}  // namespace

// Returns opened with diag_file attached, or failed, in_use or refused, with reason set for
// refused. On every outcome but opened, the descriptor is closed or was never opened.
DiagStream::file_opening DiagStream::open_locked(const std::string& name, std::string& reason) {
  // A link is followed only to a device: through a link the run would
  // empty a file of the user's (a station file named like the diagnostics
  // file). O_NONBLOCK: a pipe never holds the run.
  int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  struct stat named {};
  struct stat reached {};
  // A link is accepted only when its target is a character device. Any other link, including a
  // dangling one, is refused before opening.
  if (::lstat(name.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
    if (::stat(name.c_str(), &reached) != 0 || !S_ISCHR(reached.st_mode)) {
      reason = "it is a link";
      return file_opening::refused;
    }
  } else {
    // O_NOFOLLOW makes open fail with ELOOP if a link appears at the name between the check and
    // the open. That case is then refused like any other link.
    flags |= O_NOFOLLOW;
  }
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) {
    // Other open errors count as failed, which lets open_file try the default name.
    if (errno != ELOOP) return file_opening::failed;
    reason = "it is a link";
    return file_opening::refused;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return file_opening::failed;
  }
  const bool regular = S_ISREG(info.st_mode);
  // An empty reason means the file's type is accepted for output.
  reason = kind_refusal(info, file_use::output);
  if (reason.empty() && regular && info.st_nlink > 1)
    reason = "it has other names (hard links), which may be a user's files";
  if (!reason.empty()) {
    ::close(fd);
    return file_opening::refused;
  }
  // Locked before it is emptied: the file of a run that is still writing it
  // (the same name in the same folder) keeps every byte. Only a regular file
  // is locked: a device (a link to /dev/null or /dev/full) is one node for
  // the whole machine, and its lock would refuse every other run that writes
  // to it, though no run destroys another's file there.
  if (regular && lock_whole_file(fd) == file_lock::held_elsewhere) {
    ::close(fd);
    return file_opening::in_use;
  }
  // This check runs only after the lock is held, so a run that still holds the file returned
  // in_use above and is never judged by a half-written head.
  if (regular && !holds_diagnostics(fd, info.st_size)) {
    ::close(fd);
    reason = "it is no diagnostics file of this program";
    return file_opening::refused;
  }
  // Only a regular file is emptied. Clearing the status flags drops O_NONBLOCK, so later writes
  // block normally.
  if ((regular && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return file_opening::failed;
  }
  // The libstdc++ stdio_filebuf wraps the descriptor, and diag_file writes through it from here
  // on.
  diag_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::binary);
  if (!diag_buffer->is_open()) {
    diag_buffer.reset();
    ::close(fd);
    return file_opening::failed;
  }
  // clear resets any error state the stream held while it had no buffer.
  diag_file.rdbuf(diag_buffer.get());
  diag_file.clear();
  return file_opening::opened;
}

void DiagStream::refuse_control_file(const std::string& name,
                                     const std::vector<std::string>& control_files) {
  // Claims start fresh on each call. The control files are claimed first, then the diagnostics
  // name, and only a clash on that last claim is acted on.
  file_claims claims;
  for (const std::string& control : control_files) claims.claim(control, "control file", false);
  const std::string clash = claims.claim(name, "diagnostics file", true);
  if (clash.empty()) return;
  *console << "FATAL: " << clash << "\n" << std::flush;
  throw DIAG_FILE_CLASH_CODE;
}

void DiagStream::open_file(const std::vector<std::string>& control_files) {
  // Only rank 0 writes a file. On other ranks nothing is opened and no head is written.
  if (process_rank != 0) return;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "(mpi-rank %2d) ", process_rank);
  std::string reason;
  // This is checked before open_locked, so a clash with a control file ends the run before that
  // file could be emptied.
  refuse_control_file(diag_file_name, control_files);
  file_opening opening = open_locked(diag_file_name, reason);
  if (opening == file_opening::failed) {
    *console << prefix << "\n ----- Warning -----\n error opening diagnostics output file "
             << diag_file_name << "\n" << std::flush;
    *console << prefix
             << "\nusing default name Velmo_Diag.xml in actual working directory\n"
                " -------------------\n\n"
             << "\n" << std::flush;
    // The fallback is the bare default name in the working directory, without the rank suffix. It
    // passes the same control-file check.
    diag_file_name = DEFAULT_NAME;
    refuse_control_file(diag_file_name, control_files);
    opening = open_locked(diag_file_name, reason);
    if (opening == file_opening::failed) {
      *console << prefix << "Error opening diagnostics output file " << diag_file_name << "\n"
               << std::flush;
      throw 320;
    }
  }
  // Only failed falls back to the default name. A name that is in use or refused ends the run at
  // once.
  if (opening == file_opening::in_use) {
    *console << "FATAL: the diagnostics file " << diag_file_name
             << " is in use by another run: two runs writing one diagnostics file would "
                "destroy it\n"
             << std::flush;
    throw DIAG_FILE_IN_USE_CODE;
  }
  if (opening == file_opening::refused) {
    *console << "FATAL: the diagnostics file " << diag_file_name
             << " cannot be taken for this run: " << reason
             << "\nname another file with -diagfile:, or move this one away\n"
             << std::flush;
    throw DIAG_FILE_IN_USE_CODE;
  }
  // This is reached only when opening is opened.
  write_file_head();
}

// This is the head up to where the start time goes. holds_diagnostics compares existing files
// against this fixed part, so changing it makes files written with another head be refused.
std::string diag_file_head_start() {
  std::string head;
  head += "<?xml version='1.0' encoding='UTF-8'?>\n";
  head += "<Diag version=\"1.2\" xmlns=\"";
  head += PI_NAMESPACE;
  head += "\" \n";
  head += "xmlns:xsi=\"";
  head += XSI_NAMESPACE;
  head += "\" \n";
  head += "xsi:schemaLocation=\"";
  head += PI_NAMESPACE;
  head += " ";
  head += PI_DIAG_SCHEMA;
  head += "\">\n";
  head += "\t<line level=\"3\" description= \"Velmo start at ";
  return head;
}

void DiagStream::write_file_head() {
  // The head is flushed at once, so the file on disk carries its head even if the run dies right
  // after.
  const std::string head = diag_file_head_start() + diag_time_stamp() + "\"/>\n";
  diag_file.write(head.data(), static_cast<std::streamsize>(head.size()));
  diag_file.flush();
  check_file_written();
}

void DiagStream::check_file_written() {
  // A failure is reported at most once per stream, and only on rank 0 with an open file whose
  // stream has gone bad. errno is read before the output below can change it.
  if (process_rank != 0 || write_failed || !file_open() || diag_file.good()) return;
  write_failed = true;
  const int error = errno;
  const std::string note = "FATAL: error writing the diagnostics file " + diag_file_name +
                           (error != 0 ? std::string(": ") + std::strerror(error) : "") +
                           "; its entries from here on are missing\n";
  *console << '\n' << note << std::flush;
  // The console may be a file on the same full disk: the error channel too.
  if (console == &std::cout) std::cerr << note << std::flush;
}

bool DiagStream::console_good() const {
  if (!console->good()) return false;
  // Text written with printf shares the standard output's buffer.
  return console != &std::cout || std::ferror(stdout) == 0;
}

void DiagStream::check_console_written() {
  // Like check_file_written, this notes a failure once. It only marks the note as due, and
  // write_console_note sends it later at a point between entries.
  if (process_rank != 0 || console_write_failed || console_good() || console_given_up()) return;
  console_error = errno;
  console_write_failed = true;
  console_note_due = true;
}

void DiagStream::write_console_note() {
  // The flag is cleared first, so the note is sent once even if writing it fails.
  if (!console_note_due) return;
  console_note_due = false;
  const std::string text = "error writing the console output" +
                           (console_error != 0 ? std::string(": ") + std::strerror(console_error)
                                               : std::string()) +
                           "; its text from here on is missing";
  // The console cannot take the note: the file and the error channel do.
  if (file_good()) {
    // The note is written as its own level 0 line. Every caller sends it only when no element is
    // open, so it never lands inside a description.
    const std::string line =
        "\t<line level=\"0\" description= \"" + escape_diag_text(text) + "\"/>\n";
    diag_file.write(line.data(), static_cast<std::streamsize>(line.size()));
    diag_file.flush();
    check_file_written();
  }
  if (console == &std::cout) std::cerr << "FATAL: " << text << '\n' << std::flush;
}

bool DiagStream::console_failed() const {
  // These flags are read under the lock because other threads may write the stream at the same
  // time.
  const std::lock_guard lock(guard);
  return console_write_failed;
}

bool DiagStream::file_failed() const {
  const std::lock_guard lock(guard);
  return write_failed;
}

void DiagStream::start_element() {
  // A new element starts a new fatal text, so fatal_text holds only the current entry.
  fatal_text.clear();
  // A filtered entry still updates the level and pending state, but no element is written for it.
  entry_filtered = filter_level < entry_level;
  if (!entry_filtered && file_good()) {
    const std::string head = "\t<line level=\"" + std::to_string(entry_level) + "\" description= \"";
    diag_file.write(head.data(), static_cast<std::streamsize>(head.size()));
    element_open = true;
  }
  // From here on, pieces continue this entry until the end marker.
  entry_pending = false;
}

void DiagStream::close_element() {
  // The closing is written only if this entry opened an element in the file. Flushing after each
  // element keeps the file complete up to the last finished entry.
  if (element_open && file_good()) {
    diag_file.write("\"/>\n", 4);
    diag_file.flush();
    check_file_written();
  }
  element_open = false;
}

void DiagStream::prepare_entry_text(std::string_view piece, bool honour_marker) {
  // There are three cases. A level word starts a new element at that level. Text arriving while an
  // entry is pending starts one at level 4. Otherwise the piece continues the current entry.
  // Example: "WARNING: low flow" opens a level 2 element with the text "low flow".
  const LevelPrefix* prefix = find_prefix(piece);
  if (prefix != nullptr) {
    piece.remove_prefix(prefix->word.size());
    entry_level = prefix->level;
    // Any level word closes the open element, "SKIP: " included, so that the
    // file stays well formed.
    if (!entry_pending) close_element();
    entry_pending = true;
    start_element();
  } else if (entry_pending) {
    entry_level = 4;
    start_element();
  } else {
    entry_filtered = filter_level < entry_level;
  }
  bool ends = false;
  if (honour_marker && piece.find(END_MARKER) != std::string_view::npos) {
    // The marker's length is cut from the end, so the marker is taken as the piece's last text:
    // "done[end-entry]" leaves "done".
    piece.remove_suffix(std::min(piece.size(), END_MARKER.size()));
    ends = true;
  }
  entry_text = escape_diag_text(piece);
  // write_entry_text puts the closing after the text. element_open is cleared now so close_element
  // does not close the element a second time.
  entry_text_closes = ends && element_open;
  if (entry_text_closes) element_open = false;
}

// A field width pads the text of the piece, as on the console; the "/>" that
// closes the element stands after the padded text.
void DiagStream::write_entry_text() {
  // operator<< honours a width from set_width. Example: width 6 and text "ab" write "    ab" and
  // then the closing.
  if (entry_filtered || !file_good()) return;
  diag_file << entry_text;
  if (entry_text_closes) diag_file.write("\"/>", 3);
}

void DiagStream::end_console_line() {
  // Ranks other than 0 write nothing to the console.
  if (process_rank != 0) return;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "(mpi-rank %2d) ", process_rank);
  *console << '\n' << std::flush;
  check_console_written();
  console->write(prefix, static_cast<std::streamsize>(std::char_traits<char>::length(prefix)));
}

DiagStream& DiagStream::write_text(const char* text) {
  // While pieces are held, the text is copied into the piece, and null becomes empty.
  if (held_pieces != nullptr) {
    held_pieces->push_back({this, diag_piece::kind::text, text != nullptr ? text : "", 0});
    return *this;
  }
  std::string_view piece = text != nullptr ? std::string_view(text) : std::string_view();
  // The marker anywhere in the piece ends the entry. rest, without the marker and level word, is
  // what the console and fatal_text receive.
  const bool ends = piece.find(END_MARKER) != std::string_view::npos;
  std::string_view rest = piece;
  if (ends) rest.remove_suffix(std::min(rest.size(), END_MARKER.size()));
  if (const LevelPrefix* p = find_prefix(rest)) rest.remove_prefix(p->word.size());
  const std::lock_guard lock(guard);
  if (process_rank == 0 && !rest.empty()) *console << rest;
  prepare_entry_text(piece, true);
  write_entry_text();
  // fatal_text collects the console form of a fatal entry across all its pieces.
  if (entry_level == 0) fatal_text += rest;
  if (ends) {
    if (entry_level == 0) {
      // The first entries name the error; what follows is its way out.
      constexpr size_t KEPT = 8;
      // At most 8 texts are kept. When the list is full, the newest is dropped before the new one
      // goes in, so the first 7 stay and the last slot holds the latest: a 9th fatal entry
      // replaces the 8th.
      if (ended_fatal.size() == KEPT) ended_fatal.pop_back();
      ended_fatal.push_back(fatal_text);
    }
    end_console_line();
    if (!entry_filtered && file_good()) {
      diag_file.write("\n", 1);
      diag_file.flush();
    }
    check_file_written();
    // The next piece starts a new element, at level 4 unless it begins with a level word.
    entry_pending = true;
    entry_filtered = false;
    // Any due console note goes into the file now, between entries.
    write_console_note();
  }
  return *this;
}

// The end marker is never checked here, so a string cannot end an entry. It can still start one
// with a level word, and unlike write_text the level word stays in the console output and
// fatal_text.
DiagStream& DiagStream::write_string(const std::string& text) {
  if (held_pieces != nullptr) {
    held_pieces->push_back({this, diag_piece::kind::string, text, 0});
    return *this;
  }
  const std::lock_guard lock(guard);
  if (process_rank == 0) *console << text;
  prepare_entry_text(text, false);
  write_entry_text();
  if (entry_level == 0) fatal_text += text;
  return *this;
}

// Values carry no level word, so a value at the start of an entry opens a level 4 element.
void DiagStream::open_value_entry() {
  if (entry_pending) {
    entry_level = 4;
    start_element();
  } else {
    entry_filtered = filter_level < entry_level;
  }
}

// The lock is taken per call, so pieces from different threads can interleave between calls.
template <class T>
DiagStream& DiagStream::write_number(const T& value) {
  if (held_pieces != nullptr) {
    held_pieces->push_back(value_piece(this, value));
    return *this;
  }
  const std::lock_guard lock(guard);
  if (process_rank == 0) *console << value;
  open_value_entry();
  if (!entry_filtered && file_good()) diag_file << value;
  // fatal_text needs the console form of the value, so a separate string stream formats it.
  if (entry_level == 0) {
    std::ostringstream text;
    text << value;
    fatal_text += text.str();
  }
  return *this;
}

// A character goes to the file as itself, except the few that would make the
// file unreadable: markup characters become their entities, forbidden control
// bytes and lone non-ASCII bytes (never valid UTF-8 on their own) become '?'.
std::string diag_char_text(char value) {
  // Example: '<' gives "&lt;", 0x01 gives "?" and 'a' stays "a". '>' and '\'' pass unchanged
  // because both are allowed inside a double-quoted attribute.
  const auto c = static_cast<unsigned char>(value);
  if (value == '&') return "&amp;";
  if (value == '<') return "&lt;";
  if (value == '"') return "&quot;";
  if (is_forbidden_control(c) || c >= 0x80) return "?";
  return std::string(1, value);
}

DiagStream& DiagStream::write_char(char value) {
  if (held_pieces != nullptr) {
    held_pieces->push_back(value_piece(this, value));
    return *this;
  }
  const std::lock_guard lock(guard);
  // The character is added before open_value_entry, and only when no new entry is pending, since
  // starting one clears fatal_text.
  if (entry_level == 0 && !entry_pending) fatal_text += value;
  if (process_rank == 0) *console << value;
  open_value_entry();
  if (!entry_filtered && file_good()) diag_file << diag_char_text(value);
  return *this;
}
DiagStream& DiagStream::write_int(int32_t value) { return write_number(value); }
DiagStream& DiagStream::write_unsigned(uint32_t value) { return write_number(value); }
DiagStream& DiagStream::write_long(int64_t value) { return write_number(value); }
DiagStream& DiagStream::write_unsigned_long(uint64_t value) { return write_number(value); }
// The value is widened to double, so a held float is replayed through write_double.
DiagStream& DiagStream::write_float(float value) { return write_number(static_cast<double>(value)); }
DiagStream& DiagStream::write_double(double value) { return write_number(value); }
DiagStream& DiagStream::write_pointer(const void* value) { return write_number(value); }

// The width affects the next formatted write on each stream. open_value_entry runs first, so a
// width at the start of an entry opens a level 4 element.
DiagStream& DiagStream::set_width(int width) {
  if (held_pieces != nullptr) {
    held_pieces->push_back(value_piece(this, width, diag_piece::kind::width));
    return *this;
  }
  const std::lock_guard lock(guard);
  if (process_rank == 0) console->width(width);
  open_value_entry();
  if (!entry_filtered && file_good()) diag_file.width(width);
  return *this;
}

// The previous target is saved so scopes nest. The destructor restores that target, not null.
diag_hold_scope::diag_hold_scope(diag_pieces& pieces) : outer(held_pieces) {
  held_pieces = &pieces;
}
diag_hold_scope::~diag_hold_scope() { held_pieces = outer; }

namespace {

template <class T>
T value_of(const diag_piece& piece) {
  // The bytes value_piece stored are read back here. write_piece picks T from the kind, so it
  // matches the stored type.
  T value{};
  std::memcpy(&value, &piece.bits, sizeof value);
  return value;
}

// Pieces replay through the public write calls. held_pieces must be null here, or each call would
// only store the piece again.
void write_piece(DiagStream& stream, const diag_piece& piece) {
  using kind = diag_piece::kind;
  switch (piece.what) {
    case kind::text:
      stream.write_text(piece.text.c_str());
      break;
    case kind::string:
      stream.write_string(piece.text);
      break;
    case kind::width:
      stream.set_width(value_of<int>(piece));
      break;
    case kind::character:
      stream.write_char(value_of<char>(piece));
      break;
    case kind::int32:
      stream.write_int(value_of<int32_t>(piece));
      break;
    case kind::uint32:
      stream.write_unsigned(value_of<uint32_t>(piece));
      break;
    case kind::int64:
      stream.write_long(value_of<int64_t>(piece));
      break;
    case kind::uint64:
      stream.write_unsigned_long(value_of<uint64_t>(piece));
      break;
    case kind::real:
      stream.write_double(value_of<double>(piece));
      break;
    case kind::pointer:
      stream.write_pointer(value_of<const void*>(piece));
      break;
  }
}

template <class T>
void append_bytes(std::string& bytes, const T& value) {
  // Values are written as raw bytes in the host's byte order and sizes, so packed pieces read back
  // correctly only with the same layout.
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// False when bytes end before a whole value.
template <class T>
bool take_bytes(std::string_view& bytes, T& value) {
  if (bytes.size() < sizeof value) return false;
  std::memcpy(&value, bytes.data(), sizeof value);
  bytes.remove_prefix(sizeof value);
  return true;
}

bool has_text(diag_piece::kind what) {
  return what == diag_piece::kind::text || what == diag_piece::kind::string;
}

}  // namespace

void replay_diag_pieces(diag_pieces& pieces) {
  // Holding is lifted during the replay, so pieces reach their streams even inside a
  // diag_hold_scope. The outer target is restored afterwards.
  diag_pieces* const outer = held_pieces;
  held_pieces = nullptr;
  for (const diag_piece& piece : pieces) write_piece(*piece.stream, piece);
  held_pieces = outer;
  // The list is cleared afterwards, so a second replay writes nothing.
  pieces.clear();
}

// Each piece becomes a kind byte followed either by a 64-bit length and the text, or by the raw
// bits. Example: the string "ab" packs to 1 + 8 + 2 = 11 bytes.
std::string pack_diag_pieces(const diag_pieces& pieces) {
  std::string bytes;
  for (const diag_piece& piece : pieces) {
    bytes.push_back(static_cast<char>(piece.what));
    if (has_text(piece.what)) {
      append_bytes(bytes, static_cast<uint64_t>(piece.text.size()));
      bytes += piece.text;
    } else {
      append_bytes(bytes, piece.bits);
    }
  }
  return bytes;
}

// Stream pointers are not packed, so every unpacked piece gets stream `to`. Unpacking stops at an
// unknown kind or a piece cut short and keeps the pieces before it.
diag_pieces unpack_diag_pieces(std::string_view bytes, DiagStream& to) {
  diag_pieces pieces;
  while (!bytes.empty()) {
    const auto code = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    if (code > static_cast<unsigned char>(diag_piece::kind::pointer)) break;
    diag_piece piece{&to, static_cast<diag_piece::kind>(code), {}, 0};
    if (has_text(piece.what)) {
      uint64_t length = 0;
      // The length is checked against the bytes left before anything is copied.
      if (!take_bytes(bytes, length) || bytes.size() < length) break;
      piece.text.assign(bytes.data(), static_cast<size_t>(length));
      bytes.remove_prefix(static_cast<size_t>(length));
    } else if (!take_bytes(bytes, piece.bits)) {
      break;
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Only rank 0's console is flushed, and a due note is written only between entries.
void DiagStream::flush_console() {
  const std::lock_guard lock(guard);
  if (process_rank != 0) return;
  console->flush();
  check_console_written();
  if (entry_pending) write_console_note();
}

void DiagStream::note_agreed_failure() {
  const std::lock_guard lock(guard);
  failure_agreed = true;
}

bool DiagStream::agreed_failure() const {
  const std::lock_guard lock(guard);
  return failure_agreed;
}

// A copy is returned under the lock, so callers can read it while other threads write.
std::vector<std::string> DiagStream::fatal_texts() const {
  const std::lock_guard lock(guard);
  return ended_fatal;
}

void DiagStream::close() {
  const std::lock_guard lock(guard);
  // Repeated calls do nothing, including the destructor's call after an explicit close.
  if (closed) return;
  closed = true;
  if (process_rank == 0) {
    console->flush();
    check_console_written();
  }
  // An entry cut off before its end marker still gets its closing, so the file stays well formed.
  if (file_good() && !entry_pending) close_element();
  element_open = false;
  // A due console note goes in before the tail, so it stays inside the root element.
  write_console_note();
  if (file_good()) {
    const std::string tail =
        "\t<line level=\"3\" description= \"Velmo finished at " + diag_time_stamp() + "\"/>\n" +
        "</Diag>\n";
    diag_file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    diag_file.flush();
  }
  check_file_written();
  // Closing the descriptor ends the lock.
  if (file_open()) diag_buffer->close();
  // diag_file is detached before the buffer it points to is destroyed.
  diag_file.rdbuf(nullptr);
  diag_buffer.reset();
  if (process_rank == 0) console->flush();
}

// The one channel through which every object reports. Process 0 echoes every
// message on the console and writes the messages that pass the level filter as
// line elements of an XML diagnostics file (PI diagnostics layout 1.2); the
// other processes keep the same bookkeeping and write nothing.
//
// A message is a chain of insertions; a level word at the start of a text
// piece ("FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "SKIP: ")
// sets its level and the piece "[end-entry]" ends it. Each insertion is
// guarded, but one message must still be written by one thread without
// interleaving.
#pragma once

#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "modelbase/communicator.h"

class DiagStream;

// One piece a thread kept back from a stream: the stream and what was
// written to it, as data, so that the piece can also be written to the
// stream of another process (pack_diag_pieces).
struct diag_piece {
  enum class kind : unsigned char {
    text,  // write_text: a level word and "[end-entry]" take effect
    string,
    width,
    character,
    int32,
    uint32,
    int64,
    uint64,
    real,
    pointer,
  };
  DiagStream* stream = nullptr;
  kind what = kind::text;
  std::string text;   // text and string
  uint64_t bits = 0;  // the bits of any other value
};

// The code of a run refused because another run writes its diagnostics
// file (as for an output folder in use), or because what stands at its name
// is no diagnostics file the run may empty (a link, a pipe, a file with
// other names or of another content: a user's file).
inline constexpr int DIAG_FILE_IN_USE_CODE = 28;
// The code of a run refused because its diagnostics file is a file it
// reads (a control file of the command line), as for any output onto an
// input.
inline constexpr int DIAG_FILE_CLASH_CODE = 17;

class DiagStream {
 public:
  // Takes rank and size from comm, derives the file name
  // (stem before the last '.', "_<rank>.xml") and, on process 0, opens the file
  // and writes its head. Throws 320 when neither the name nor the fallback
  // "Velmo_Diag.xml" can be created; DIAG_FILE_CLASH_CODE when the file is
  // one of control_files, which the run reads; DIAG_FILE_IN_USE_CODE when
  // another run holds it or it is none the run may empty: an existing file
  // is emptied only when it is a plain file of one name that holds this
  // program's diagnostics, or a piece of their head that reaches the root
  // element, or nothing; a link is followed only to a
  // character device (/dev/null), never to a file; a pipe is refused. A
  // refused file is left as it was, and the refusal is said on the console.
  DiagStream(const std::string& file_name, int filter_level, const communicator& comm,
             const std::vector<std::string>& control_files = {});
  // A stream bound to any console (tests); rank and size given explicitly.
  DiagStream(const std::string& file_name, int filter_level, std::ostream& console, int rank,
             int process_count, const std::vector<std::string>& control_files = {});
  ~DiagStream();
  DiagStream(const DiagStream&) = delete;
  DiagStream& operator=(const DiagStream&) = delete;

  DiagStream& write_text(const char* piece);
  DiagStream& write_string(const std::string& piece);
  DiagStream& write_char(char value);
  DiagStream& write_int(int32_t value);
  DiagStream& write_unsigned(uint32_t value);
  DiagStream& write_long(int64_t value);
  DiagStream& write_unsigned_long(uint64_t value);
  DiagStream& write_float(float value);
  DiagStream& write_double(double value);
  DiagStream& write_pointer(const void* value);
  DiagStream& set_width(int width);

  // Closes an open element, writes the finish line and closes the file.
  void close();
  void flush_console();

  const std::string& file_name() const { return diag_file_name; }
  // True once a write to the diagnostics file failed (a full disk, a lost
  // device): the file misses entries, and the run must not end as a success.
  bool file_failed() const;
  // True once process 0's console could not be written (a full disk, a
  // closed pipe): its text is missing, and the run must not end as a
  // success. The diagnostics file holds an entry saying so.
  bool console_failed() const;
  // The console texts of the fatal entries ended on this process, the first
  // few and the last (every process keeps them, so that one other than 0 can
  // hand them to process 0).
  std::vector<std::string> fatal_texts() const;
  // After an error that every process met at once (the processes agreed on
  // a cell loop's failing cell): process 0 holds the error's entries and
  // ends the run with its code, so a process other than 0 hands it nothing
  // more and waits for that end (app/fatal_relay.h).
  void note_agreed_failure();
  bool agreed_failure() const;
  int rank() const { return process_rank; }
  int size() const { return process_count; }

 private:
  enum class file_opening { opened, in_use, refused, failed };
  // Opens name under a lock of the whole file, and only then empties it;
  // refused with the reason when it is none the run may empty.
  file_opening open_locked(const std::string& name, std::string& reason);
  // Throws DIAG_FILE_CLASH_CODE, said on the console, when name is one of
  // control_files.
  void refuse_control_file(const std::string& name,
                           const std::vector<std::string>& control_files);
  void open_file(const std::vector<std::string>& control_files);
  bool file_open() const { return diag_buffer != nullptr && diag_buffer->is_open(); }
  void write_file_head();
  void prepare_entry_text(std::string_view piece, bool honour_marker);
  void write_entry_text();
  void start_element();
  void close_element();
  void end_console_line();
  template <class T>
  DiagStream& write_number(const T& value);
  void open_value_entry();
  // After a flush or the close: the first failure is said on the console,
  // since the file itself cannot take the note.
  void check_file_written();
  // After a flush of the console: notes its first failure and the error.
  void check_console_written();
  // The entry of a console failure in the file, once no entry is open.
  void write_console_note();
  bool console_good() const;
  bool file_good() const { return process_rank == 0 && file_open() && diag_file.good(); }

  int32_t process_rank = 0;
  int32_t process_count = 1;
  // The file, written through the descriptor that was checked and holds
  // its lock (never opened again by name).
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> diag_buffer;
  std::ostream diag_file{nullptr};
  std::ostream* console;
  bool entry_pending = true;
  bool entry_filtered = false;
  bool element_open = false;  // a line element head stands in the file without its "/>"
  int32_t entry_level = 0;
  std::string entry_text;
  bool entry_text_closes = false;  // the piece ends the element: "/> follows entry_text
  std::string diag_file_name;
  int32_t filter_level = 4;
  bool closed = false;
  bool write_failed = false;
  bool console_write_failed = false;
  bool console_note_due = false;  // the failure is not yet in the file
  int console_error = 0;          // errno of the failed console write
  std::string fatal_text;       // console text of the open fatal entry
  std::vector<std::string> ended_fatal;  // of the ended fatal entries
  bool failure_agreed = false;
  mutable std::mutex guard;     // a relayed report may arrive on another thread
};

// Pieces one thread kept back from the streams, in the order written.
using diag_pieces = std::vector<diag_piece>;

// While a scope lives, everything this thread writes to any stream is kept
// in pieces instead: a cell of a parallel loop that fails must not leave an
// entry that depends on the thread count (see modelbase/parallel_cells.h).
class diag_hold_scope {
 public:
  explicit diag_hold_scope(diag_pieces& pieces);
  ~diag_hold_scope();
  diag_hold_scope(const diag_hold_scope&) = delete;
  diag_hold_scope& operator=(const diag_hold_scope&) = delete;

 private:
  diag_pieces* outer;
};

// Writes kept pieces to their streams, in order, and empties the list.
void replay_diag_pieces(diag_pieces& pieces);

// Kept pieces as bytes for another process of the same program, and back:
// the unpacked pieces go to the stream `to` of that process, which writes
// them as the stream they were kept from would have (a failing cell's entry
// reaches process 0, which alone writes the diagnostics file).
std::string pack_diag_pieces(const diag_pieces& pieces);
diag_pieces unpack_diag_pieces(std::string_view bytes, DiagStream& to);

// The escaping of one piece for the diagnostics file (without element syntax).
std::string escape_diag_text(std::string_view text);
// The file text of one character inserted with write_char.
std::string diag_char_text(char value);

// How every diagnostics file of this program begins, up to the time stamp
// of its start line.
std::string diag_file_head_start();

// Local time as 2016-12-04T13:27:10.
std::string diag_time_stamp();

// Chained insertions, so that a message reads like one output expression.
inline DiagStream& operator<<(DiagStream& d, const char* s) { return d.write_text(s); }
inline DiagStream& operator<<(DiagStream& d, const std::string& s) { return d.write_string(s); }
inline DiagStream& operator<<(DiagStream& d, std::string_view s) {
  return d.write_string(std::string(s));
}
inline DiagStream& operator<<(DiagStream& d, char v) { return d.write_char(v); }
inline DiagStream& operator<<(DiagStream& d, int v) { return d.write_int(v); }
inline DiagStream& operator<<(DiagStream& d, unsigned v) { return d.write_unsigned(v); }
inline DiagStream& operator<<(DiagStream& d, long v) { return d.write_long(v); }
inline DiagStream& operator<<(DiagStream& d, long long v) { return d.write_long(v); }
inline DiagStream& operator<<(DiagStream& d, unsigned long v) { return d.write_unsigned_long(v); }
inline DiagStream& operator<<(DiagStream& d, unsigned long long v) {
  return d.write_unsigned_long(v);
}
inline DiagStream& operator<<(DiagStream& d, float v) { return d.write_float(v); }
inline DiagStream& operator<<(DiagStream& d, double v) { return d.write_double(v); }
inline DiagStream& operator<<(DiagStream& d, const void* v) { return d.write_pointer(v); }

// Writes "FATAL: " followed by the pieces and "[end-entry]", then throws the
// integer code: the one path of every fatal error.
template <class... Pieces>
[[noreturn]] void fail_fatal(DiagStream& diag, int code, const Pieces&... pieces) {
  diag << "FATAL: ";
  (diag << ... << pieces);
  diag << "[end-entry]";
  throw code;
}

// Writes the pieces as one entry and throws the integer code: for the few
// errors whose entries the diagnostics file keeps below the fatal level. The
// level is the first piece's level word; without one the entry stays at the
// level of detail, or ends an entry that is already open.
template <class... Pieces>
[[noreturn]] void fail_unprefixed(DiagStream& diag, int code, const Pieces&... pieces) {
  (diag << ... << pieces);
  diag << "[end-entry]";
  throw code;
}

// Writes one whole entry: the pieces (the first carries the level word) and
// "[end-entry]".
template <class... Pieces>
void diag_entry(DiagStream& diag, const Pieces&... pieces) {
  (diag << ... << pieces);
  diag << "[end-entry]";
}

// "file <source>, compiled at <date>, <time>": the entry with which the
// application and the main class of each source file announce themselves
// (pass __DATE__ and __TIME__ of that source file).
inline void write_source_banner(DiagStream& diag, const char* source, const char* date,
                                const char* time) {
  diag_entry(diag, "file ", source, ", compiled at ", date, ", ", time);
}

// The constructor convention of the model objects: an integer error of the
// body becomes the status, any other exception other_code (103; 104 in the
// special output). The status is an int or, for the settings object, unsigned.
// A failed allocation passes on: the application reports it as such, naming
// the object it was building.
template <class Status, class Body>
void run_constructor_body(Status& status, Body&& body, int other_code = 103) {
  status = 0;
  try {
    body();
  } catch (int code) {
    status = static_cast<Status>(code);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    status = static_cast<Status>(other_code);
  }
}

#include "modelbase/modelobject.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "modelbase/calendar.h"
#include "modelbase/diagstream.h"
#include "modelbase/missing_section.h"
#include "modelbase/model_log.h"
#include "modelbase/textutil.h"

std::string errno_text(int error) {
  if (error == 0) return "";
  return std::string(": ") + std::strerror(error);
}

run_files& modelobject::files() { return files_or_own(context->files, own_files_); }

std::string write_error_text(const std::string& file_name, int code, int error) {
  return "write error " + file_name + errno_text(error) + " ! (" + std::to_string(code) + ")";
}

modelobject::modelobject(DiagStream* diag_stream, const std::string& control_file,
                         const settings_context& run_settings)
    : control_path(control_file),
      ncols(run_settings.ncols),
      nrows(run_settings.nrows),
      first_row(run_settings.first_row),
      last_row(run_settings.last_row),
      xllcorner(run_settings.xllcorner),
      yllcorner(run_settings.yllcorner),
      cellsize(run_settings.cellsize),
      nodata(run_settings.nodata),
      strips(run_settings.strips),
      write_ascii_grids(run_settings.write_ascii_grids),
      write_double_grids(run_settings.write_double_grids),
      output_directory(run_settings.output_directory),
      input_directory(run_settings.input_directory),
      halo_send(run_settings.halo_send),
      halo_receive(run_settings.halo_receive),
      report_interval(run_settings.output_control),
      context(&run_settings),
      comm_(run_settings.comm) {
  diag = diag_stream;
  rank = comm_.rank();
  process_count = comm_.size();
  selected_zones = run_settings.selected_codes;
  if (selected_zones.empty()) selected_zones.assign(1, 0);
  selected_zone_count = selected_zones[0];
  min_to_int_end = run_settings.min_to_int_end;
  use_zone_table(run_settings.zone_table);
  const model_date& end = run_settings.end_date;
  end_year = end.year;
  end_month = end.month;
  end_day = end.day;
  end_hour = end.hour;
  end_key = time_key(end_year, end_month, end_day, end_hour);
}

void modelobject::use_zone_table(const zone_table_view& table) {
  zone_index = table.zone_index;
  zones = table.zones;
  zone_count = table.zone_count;
  max_zone_code = table.max_zone_code;
}

bool modelobject::open_control_file() {
  std::FILE* file = std::fopen(control_path.c_str(), "r");
  // Closing a file opened before must not hide why this open failed.
  const int error = errno;
  control.reset(file);
  errno = error;
  return file != nullptr;
}

void modelobject::write_log_line(int /*ignored*/, const std::string& text) {
  if (rank != 0) return;
  model_log log(files(), *diag, rank);
  if (!log.is_open()) return;  // a log that does not open loses the record
  const std::time_t now = std::time(nullptr);
  char stamp[64] = "";
  ctime_r(&now, stamp);  // 24 characters and a line end
  log.write(stamp);
  log.write(": ");
  log.write(text);
  log.write("\n");
  log.close();
}

void modelobject::set_end_date(uint64_t year, uint64_t month, uint64_t day, uint64_t hour) {
  end_year = static_cast<int64_t>(year);
  end_month = static_cast<int64_t>(month);
  end_day = static_cast<int64_t>(day);
  end_hour = static_cast<int64_t>(hour);
  end_key = time_key(end_year, end_month, end_day, end_hour);
}

void modelobject::set_report_interval(int interval) { report_interval = interval; }
int modelobject::get_report_interval() { return report_interval; }

bool modelobject::progress_due(const model_date& date, double step_minutes) const {
  if (report_interval == 1) return true;
  // An interval below 1 would divide by zero; such an object reports no progress.
  if (report_interval < 1) return false;
  const double step_hours = step_minutes > 0 ? step_minutes / 60 : 1.0;
  // Hours counted in the rows' calendar, which may lack the Gregorian days.
  const calendar_kind calendar = settings().calendar;
  const double hours = static_cast<double>(hour_number(calendar, date) -
                                            hour_number(calendar, settings().start_date));
  const auto steps = static_cast<int64_t>(std::llround(hours / step_hours));
  return steps % report_interval == 0;
}
double modelobject::get_hour_shift() { return hour_shift; }

void modelobject::fail_control_file(const std::string& key, const std::string& section) {
  fail_fatal(*diag, 17, "error in control file, ", key, "; ", section, "not found!");
}

void modelobject::report_missing_section(const std::string& section) {
  diag_entry(*diag, "FATAL: error in control file, ", section, "; (EOF)not found!");
}

void modelobject::fail_missing_section(const std::string& section) {
  report_missing_section(section);
  fail_fatal(*diag, 17, missing_section_advice(section));
}

void modelobject::fail_write(const std::string& file_name, int code, int error) {
  fail_fatal(*diag, WRITE_ERROR_CODE, write_error_text(file_name, code, error));
}

void modelobject::fail_read(const std::string& file_name, int code, int error) {
  // Without errno the read ran into the end of the file.
  fail_fatal(*diag, 19, "read error ", file_name,
             error != 0 ? errno_text(error) : std::string(": unexpected end of file"), " ! (",
             code, ")");
}

int modelobject::read_token(std::FILE* file, std::string& token, size_t max_len) {
  token.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  if (c == EOF) return EOF;
  while (c != EOF && !std::isspace(c)) {
    token.push_back(static_cast<char>(c));
    if (token.size() >= max_len) return 1;
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  return 1;
}

void modelobject::read_line_rest(std::FILE* file, std::string& line) {
  char piece[CONTROL_LINE_PIECE + 1];
  if (std::fgets(piece, sizeof piece, file) == nullptr)
    line.clear();
  else
    line = piece;
}

namespace {

// One conversion of a scanf format: the literal text in front of it, its
// field width (empty: none), its conversion letter and, for the last
// conversion, the literal text behind it.
struct format_conversion {
  std::string before;
  std::string width;
  char kind = 0;
  std::string after;
};

std::vector<format_conversion> parse_scan_format(const char* format) {
  std::vector<format_conversion> conversions;
  std::string literal;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '%') {
      literal += *p;
      if (*p == '%') literal += *++p;
      continue;
    }
    format_conversion c;
    c.before = literal;
    literal.clear();
    ++p;
    while (*p >= '0' && *p <= '9') c.width += *p++;
    // Length modifiers only say which C type receives the value; the target's
    // type says that here.
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' ||
           *p == 't')
      ++p;
    if (*p == '\0') break;
    c.kind = *p;
    conversions.push_back(c);
  }
  if (!conversions.empty()) conversions.back().after = literal;
  return conversions;
}

bool is_blank_text(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Matches literal format text as scanf does: 1 when it matched, 0 when not,
// EOF at the end of the file.
int match_literal(std::FILE* file, const std::string& literal) {
  if (literal.empty()) return 1;
  int consumed = -1;
  const std::string format = literal + "%n";
  const int result = std::fscanf(file, format.c_str(), &consumed);
  if (consumed >= 0) return 1;
  return result == EOF || std::feof(file) ? EOF : 0;
}

constexpr std::string_view INTEGER_KINDS = "diouxX";
constexpr std::string_view REAL_KINDS = "aAeEfFgG";

// A whole number as its conversion reads it: signed ("%d", "%i") or unsigned.
struct scanned_integer {
  long long value = 0;
  unsigned long long unsigned_value = 0;
  bool is_unsigned = false;
  bool beyond = false;  // beyond even the 64-bit range

  template <class T>
  bool fits() const {
    if (beyond) return false;
    if (is_unsigned) return std::cmp_less_equal(unsigned_value, std::numeric_limits<T>::max());
    return std::cmp_greater_equal(value, std::numeric_limits<T>::min()) &&
           std::cmp_less_equal(value, std::numeric_limits<T>::max());
  }
  template <class T>
  T as() const {
    return is_unsigned ? static_cast<T>(unsigned_value) : static_cast<T>(value);
  }
};

int scan_integer(std::FILE* file, const format_conversion& c, scanned_integer& read) {
  if (INTEGER_KINDS.find(c.kind) == std::string_view::npos) {
    assert(!"integer target with a conversion that is no integer conversion");
    return 0;
  }
  const std::string format = "%" + c.width + "ll" + c.kind;
  read.is_unsigned = c.kind != 'd' && c.kind != 'i';
  // scanf stops a number beyond 64 bits at its limit and says so in errno.
  errno = 0;
  const int count = read.is_unsigned ? std::fscanf(file, format.c_str(), &read.unsigned_value)
                                     : std::fscanf(file, format.c_str(), &read.value);
  read.beyond = count == 1 && errno == ERANGE;
  return count;
}

int scan_real(std::FILE* file, const format_conversion& c, double& value) {
  if (REAL_KINDS.find(c.kind) == std::string_view::npos) {
    assert(!"real target with a conversion that is no real conversion");
    return 0;
  }
  const std::string format = "%" + c.width + "l" + c.kind;
  return std::fscanf(file, format.c_str(), &value);
}

// Why the last conversion left the number word at position of file unread
// although it is a number: the entry of its refusal then names the word as
// written and this reason, not a value not found. Every conversion clears it.
struct unread_number {
  const std::FILE* file = nullptr;
  long position = -1;
  std::string word;
  std::string why;
};
thread_local unread_number last_unread;

// The word at word_start, the file position kept at word_start.
std::string word_at(std::FILE* file, long word_start) {
  std::fseek(file, word_start, SEEK_SET);
  std::string word;
  modelobject::read_token(file, word, 999);
  std::fseek(file, word_start, SEEK_SET);
  return word;
}

// Leaves the word at word_start in the file and notes why it is not taken;
// the count of a conversion that did not convert.
int leave_number(std::FILE* file, long word_start, std::string why) {
  if (word_start < 0) return 0;
  last_unread = {file, word_start, word_at(file, word_start), std::move(why)};
  return 0;
}

// Characters of the number word begins with, as "%lf" reads it (0 when it
// begins with none).
long number_length(const std::string& word) {
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return static_cast<long>(end - word.c_str());
}

// The word that position lies inside when a number ends there with text
// glued to it ("3.5mm" at "mm"), from the word's start; empty when position
// starts a word. The file position is kept.
std::string glued_word_around(std::FILE* file, long position) {
  long start = position;
  while (start > 0) {
    if (std::fseek(file, start - 1, SEEK_SET) != 0) break;
    if (std::isspace(std::fgetc(file)) != 0) break;
    --start;
  }
  std::string word;
  if (start < position) word = word_at(file, start);
  std::fseek(file, position, SEEK_SET);
  return is_glued_number(word) ? word : std::string();
}

constexpr const char* GLUED_RULE =
    "has text glued to its number, where the next value must follow after a blank";

template <class T>
std::string integer_range_text() {
  return "lies beyond the range of this whole number, " +
         std::to_string(std::numeric_limits<T>::min()) + " to " +
         std::to_string(std::numeric_limits<T>::max());
}

}  // namespace

int modelobject::scan_conversion(std::FILE* file, const char* format, int index, scan_target target,
                                 bool control_rules, infinity infinite) {
  last_unread = {};
  const std::vector<format_conversion> conversions = parse_scan_format(format);
  if (index < 0 || static_cast<size_t>(index) >= conversions.size()) {
    assert(!"format with too few conversions");
    return 0;
  }
  const format_conversion& c = conversions[static_cast<size_t>(index)];
  const bool text_target = std::holds_alternative<std::string*>(target);
  // A word is read whole into a text, so a missing value would otherwise
  // swallow the header of the next section.
  if (text_target && section_header_follows(file)) return 0;
  // Blank literal text only skips white space, which every conversion used
  // here does anyway.
  if (!is_blank_text(c.before)) {
    const int matched = match_literal(file, c.before);
    if (matched != 1) return matched;
  }
  // Text after a number stays in the file, as "%d" and "%lf" leave it: the
  // rest of the line ("1440min", "1;") is free. Two things are not: a decimal
  // comma ("3,5" read as 3 is a wrong value taken silently) and, where a
  // whole number stands, a number with a fraction or an exponent ("2.5",
  // "1e3"). A width or literal text around the conversion ("x=%d") says
  // where the number ends instead.
  const bool own_word = control_rules && !text_target && c.width.empty() &&
                        is_blank_text(c.before) && c.after.empty();
  long word_start = -1;
  if (!text_target) {
    int next = std::fgetc(file);
    while (next != EOF && std::isspace(next)) next = std::fgetc(file);
    if (next != EOF) std::ungetc(next, file);
    word_start = std::ftell(file);
  }
  // Characters of the word the conversion took (the file stands behind them).
  auto taken = [&] { return word_start < 0 ? 0L : std::ftell(file) - word_start; };
  auto decimal_comma = [&](long length) {
    if (!own_word || word_start < 0) return false;
    const std::string word = word_at(file, word_start);
    const bool comma = length > 0 && static_cast<size_t>(length) <= word.size() &&
                       decimal_comma_at(word.c_str(), word.c_str() + length);
    std::fseek(file, word_start + length, SEEK_SET);
    return comma;
  };
  // A value that cannot be read because the text glued to the number before
  // it stands in its place ("3.5mm 4" read as 3.5 and "mm") is named with
  // that number's word.
  auto after_glued_text = [&] {
    if (word_start < 0 || last_unread.position >= 0) return;
    const std::string word = glued_word_around(file, word_start);
    if (!word.empty()) last_unread = {file, word_start, word, GLUED_RULE};
  };
  // Where a whole number stands, a word that begins with another number
  // ("2.5", "1e3", "inf") stays in the file with that reason.
  auto not_whole = [&](long length) {
    if (word_start < 0) return false;
    const long real = number_length(word_at(file, word_start));
    std::fseek(file, word_start + length, SEEK_SET);
    if (real <= length || (length > 0 && !own_word)) return false;
    leave_number(file, word_start, "is not a whole number");
    return true;
  };
  const int count = std::visit(
      [&](auto* t) -> int {
        using T = std::remove_pointer_t<decltype(t)>;
        if constexpr (std::is_same_v<T, std::string>) {
          assert(c.kind == 's');
          const size_t width = c.width.empty() ? static_cast<size_t>(-1) : std::stoul(c.width);
          return read_token(file, *t, width == 0 ? static_cast<size_t>(-1) : width);
        } else if constexpr (std::is_floating_point_v<T>) {
          double value = 0;
          const int n = scan_real(file, c, value);
          if (n != 1) {
            if (word_start >= 0) std::fseek(file, word_start, SEEK_SET);
            after_glued_text();
            return n;
          }
          if (decimal_comma(taken())) return leave_number(file, word_start, DECIMAL_COMMA_RULE);
          if (std::isnan(value)) return leave_number(file, word_start, "is not a number");
          // Infinity means no limit; any other value must be finite. Files
          // the program writes hold finite numbers only.
          if (std::isinf(value) && (!control_rules || infinite != infinity::means_no_limit))
            return leave_number(file, word_start,
                                "is infinite, but only a limit or a search distance may be");
          if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<T>::max())
            return leave_number(file, word_start, "lies beyond the range of this number");
          *t = static_cast<T>(value);
          return n;
        } else {
          scanned_integer read;
          const int n = scan_integer(file, c, read);
          if (n != 1) {
            if (word_start >= 0) std::fseek(file, word_start, SEEK_SET);
            if (!not_whole(0)) after_glued_text();
            return n;
          }
          const long length = taken();
          if (not_whole(length)) return 0;
          if (decimal_comma(length)) return leave_number(file, word_start, DECIMAL_COMMA_RULE);
          if (!read.fits<T>()) return leave_number(file, word_start, integer_range_text<T>());
          *t = read.as<T>();
          return n;
        }
      },
      target);
  if (count == 1 && !c.after.empty()) match_literal(file, c.after);
  return count;
}

void modelobject::warn_extra_list_lines(std::FILE* file, const std::string& section,
                                        int count) {
  const long start = std::ftell(file);
  if (start < 0) return;
  std::string line;
  while (read_text_line(file, line)) {
    const size_t first = line.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) continue;
    if (line[first] == '[') break;
    line.erase(line.find_last_not_of(" \t\r\n\v\f") + 1);
    diag_entry(*diag, "WARNING: ", section, " holds more lines than its count ",
               count < 0 ? 0 : count, "; the first extra line, \"", line.substr(first),
               "\", is not read");
    break;
  }
  std::clearerr(file);
  std::fseek(file, start, SEEK_SET);
}

void modelobject::refuse_glued_number(std::FILE* file, const std::string& key,
                                      const std::string& where) {
  if (last_unread.file == file && last_unread.position >= 0 &&
      last_unread.position == std::ftell(file))
    fail_fatal(*diag, 17, unreadable_number_text(key, where, last_unread.word, last_unread.why));
}

int modelobject::scan_one(std::FILE* file, int& target) {
  return scan_conversion(file, "%d", 0, &target);
}
int modelobject::scan_one(std::FILE* file, long& target) {
  return scan_conversion(file, "%ld", 0, &target);
}
int modelobject::scan_one(std::FILE* file, double& target) {
  return scan_conversion(file, "%lf", 0, &target);
}
int modelobject::scan_one(std::FILE* file, float& target) {
  return scan_conversion(file, "%f", 0, &target);
}
int modelobject::scan_one(std::FILE* file, std::string& target) {
  return scan_conversion(file, "%s", 0, &target);
}

bool modelobject::section_header_follows(std::FILE* file) {
  const long start = std::ftell(file);
  if (start < 0) return false;
  // Back over the blanks before the position (a failed number conversion
  // has already skipped them) to the line end before them, if any.
  bool line_start = true;
  for (long before = start - 1; before >= 0; --before) {
    if (std::fseek(file, before, SEEK_SET) != 0) return false;
    const int c = std::fgetc(file);
    if (c == '\n') break;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
      line_start = false;
      break;
    }
  }
  if (std::fseek(file, start, SEEK_SET) != 0) return false;
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) {
    if (c == '\n') line_start = true;
    c = std::fgetc(file);
  }
  std::fseek(file, start, SEEK_SET);
  return line_start && c == '[';
}

void modelobject::fail_unreadable_value(std::FILE* file, const std::string& key,
                                        bool with_next_word) {
  const bool header = !current_section.empty() && section_header_follows(file);
  refuse_glued_number(file, key, current_section.empty() ? name : current_section);
  if (with_next_word) report_unreadable_value(file, key);
  fail_control_file(key, header ? current_section : name);
}

void modelobject::report_unreadable_value(std::FILE* file, const std::string& key) {
  (void)key;
  diag_entry(*diag, "--> In .", "\n", "  Next line in Velmo control file: ");
  std::string token;
  read_token(file, token, 999);
  diag_entry(*diag, token);
}

bool modelobject::seek_section(const std::string& section, bool must_exist) {
  current_section = section;
  std::FILE* file = control.get();
  if (file == nullptr) {
    if (must_exist) fail_missing_section(section);
    return false;
  }
  std::rewind(file);
  std::string token;
  std::string rest;
  int found = 1;
  while (token != section && !std::feof(file) && found == 1) {
    found = read_token(file, token, static_cast<size_t>(-1));
    read_line_rest(file, rest);
  }
  if (std::feof(file)) {
    if (must_exist) fail_missing_section(section);
    return false;
  }
  return true;
}

double modelobject::interpolate_linear(double x1, double y1, double x2, double y2, double x) {
  if (x2 == x1) return y1;
  return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

void modelobject::set_initialized(int flag) { initialized_flag = flag; }

void modelobject::release() {
  diag_entry(*diag, "DEBUG: deleting module ", name);
  name.clear();
  control_path.clear();
  text_buffer.clear();
  section_buffer.clear();
}

void modelobject::warn_not_built(const char* what) {
  diag_entry(*diag, "WARNING: ", name, " is not built yet: ", what);
}

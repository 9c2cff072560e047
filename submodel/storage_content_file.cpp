/*
 * Reads and writes the storage content files that carry a run's state, one per process. The state
 * is written as text. Values are written so that they read back exactly. A state_reader first
 * finds a named section with find_section, then reads numbers token by token in the order they
 * were written, counting lines so that every fatal message (code 71) names the line. The tracer
 * block routines store and restore the travel-time zone queues and the per-subbasin values QDd and
 * QIi. They check the stored tracer, subbasin and zone counts against the current setup through a
 * mismatch callback.
 */
#include "submodel/storage_content_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modelbase/diagstream.h"
#include "modelbase/file_kind.h"
#include "modelbase/outputfile.h"
#include "modelbase/textutil.h"

// Names starting with '/' or '~' are used as they stand; others are joined to the directory with a
// slash only when it lacks one, e.g. "out" and "state_0" give "out/state_0".
std::string storage_content_file_path(const std::string* directory, const std::string& name) {
  if (directory == nullptr || directory->empty() || name.empty() || name[0] == '/' ||
      name[0] == '~')
    return name;
  return *directory + (directory->back() == '/' ? "" : "/") + name;
}

std::string storage_content_file_kind(const std::string& path) {
  return unreadable_kind_text("storage content file", path);
}

// A refusal text that is not empty is fatal before anything is opened; otherwise fopen's result is
// returned, which is null when the file cannot be opened, so callers must test it.
std::FILE* open_storage_content_file(DiagStream& diag, const std::string& path) {
  const std::string refusal = storage_content_file_kind(path);
  if (!refusal.empty()) fail_fatal(diag, STORAGE_CONTENT_UNREADABLE, refusal);
  return std::fopen(path.c_str(), "rt");
}

void warn_state_beyond_run(DiagStream& diag, const std::string* directory,
                           const std::string& name_with_rank, int rank, int process_count,
                           const char* section) {
  // Only names ending in "_<rank>" are checked; the suffix is replaced by the process count, the
  // first index this run lacks, e.g. "state_3" with rank 3 of 4 processes gives "state_4".
  const std::string suffix = "_" + std::to_string(rank);
  if (name_with_rank.size() < suffix.size() ||
      name_with_rank.compare(name_with_rank.size() - suffix.size(), suffix.size(), suffix) != 0)
    return;
  const std::string beyond =
      storage_content_file_path(directory,
                                name_with_rank.substr(0, name_with_rank.size() - suffix.size()) +
                                    "_" + std::to_string(process_count));
  // Only whether it is there: opening a pipe there would hold the run.
  if (::access(beyond.c_str(), R_OK) != 0) return;
  // A warning only: the run goes on without that file.
  diag_entry(diag, "WARNING: the storage content file ", beyond, " exists, but this run has only ",
             process_count, " processes: the section [", section,
             "] of that file and of any further process is not read");
}

std::string state_value_text(double value) {
  char text[64];
  // "%g" keeps six significant digits and is used when it reads back to the same value (and for
  // inf and nan); otherwise to_chars gives the shortest text that does, e.g. 0.5 stays "0.5",
  // while 0.1234567 ("0.123457" by %g) becomes "0.1234567".
  const int n = std::snprintf(text, sizeof text, "%g", value);
  if (!std::isfinite(value) || std::strtod(text, nullptr) == value)
    return std::string(text, static_cast<size_t>(n));
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  return std::string(text, result.ptr);
}

void write_state_value(std::FILE* file, double value, const char* tail) {
  std::fputs(state_value_text(value).c_str(), file);
  std::fputs(tail, file);
}

bool state_value_differs(double stored, double control) noexcept {
  // Relative to the stored value; a stored 0 differs from any control value but 0, e.g. stored 100
  // and control 100.5 give 0.005 against STATE_TOLERANCE.
  return stored != 0 ? std::fabs((stored - control) / stored) > STATE_TOLERANCE : control != 0;
}

state_reader::state_reader(DiagStream& diag_in, std::FILE* file_in, std::string path,
                           std::string section)
    : diag(diag_in), file(file_in), file_path(std::move(path)), section_name(std::move(section)) {}

// Searches from the current position, line by line; the first line holding section_name anywhere
// in it matches, and line_number counts from the call. Without a match it returns false at the end
// of the file.
bool state_reader::find_section() {
  std::string line;
  line_number = 0;
  for (;;) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      c = std::fgetc(file);
    }
    ++line_number;
    if (line.find(section_name) != std::string::npos) {
      ++line_number;  // reading goes on at the next line
      return true;
    }
    if (c == EOF) return false;
  }
}

// Only get counts newlines, so every read that consumes characters goes through get or consumes no
// newline.
int state_reader::peek() {
  const int c = std::fgetc(file);
  if (c != EOF) std::ungetc(c, file);
  return c;
}

int state_reader::get() {
  const int c = std::fgetc(file);
  if (c == '\n') ++line_number;
  return c;
}

void state_reader::skip_space() {
  for (int c = peek(); c != EOF && std::isspace(c) != 0; c = peek()) get();
}

void state_reader::fail_unreadable(const char* what, bool at_end) {
  fail_fatal(diag, 71, "error reading the section [", section_name,
             "] of the storage content file ", path(),
             at_end ? ": the file ends" : ": no readable number", " at line ", line_number, " (",
             what, ")");
}

namespace {

// Whether c can continue the text of a number that "%lf" reads.
bool number_char(int c) {
  // Digits, signs, point and exponent, and the letters of hexadecimal numbers, "inf", "infinity"
  // and "nan".
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' ||
         c == 'x' || c == 'X' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'n' ||
         c == 'N' || c == 'i' || c == 'I' || c == 't' || c == 'T' || c == 'y' || c == 'Y' ||
         c == 'p' || c == 'P';
}

}  // namespace

double state_reader::read_double(const char* what) {
  skip_space();
  // An empty remainder is reported as the file ending, so the message differs from a token that is
  // not a number.
  if (peek() == EOF) fail_unreadable(what, true);
  // The token is taken up to white space or a bracket; a part of it that
  // does not belong to the number is left unread, as "%lf" leaves it.
  std::string token;
  // Example: "1.5]" gives the token "1.5", and the bracket stays for the next read.
  for (int c = peek(); c != EOF && number_char(c) && token.size() < 400; c = peek())
    token.push_back(static_cast<char>(std::fgetc(file)));
  char* end = nullptr;
  const double value = strtod_readable(token.c_str(), &end);
  const size_t used = static_cast<size_t>(end - token.c_str());
  if (used == 0) fail_unreadable(what, false);
  // Only one character can be pushed back safely: a longer rest is text
  // that no later read accepts as a number anyway.
  if (used < token.size()) std::ungetc(token[used], file);
  return value;
}

double state_reader::read_double(const char* what, value_rule rule) {
  const double value = read_double(what);
  check_value(value, what, rule);
  return value;
}

void state_reader::check_value(double value, const char* what, value_rule rule) {
  const bool finite = std::isfinite(value);
  // finite accepts any finite value; not_negative also needs 0 or more (so -0.0 passes); inf and
  // nan fail under either rule.
  if (finite && (rule == value_rule::finite || value >= 0)) return;
  fail_fatal(diag, 71, "error reading the section [", section_name,
             "] of the storage content file ", path(), ": ", what, " at line ", line_number, " is ",
             value, ", but it must be ", finite ? "0 or more" : "a finite number");
}

int state_reader::read_int(const char* what) {
  skip_space();
  if (peek() == EOF) fail_unreadable(what, true);
  std::string token;
  int c = peek();
  // One sign, then digits up to a token of 12 characters; a following character such as 'x' in
  // "+07x" is left unread and 7 is returned.
  if (c == '+' || c == '-') token.push_back(static_cast<char>(std::fgetc(file)));
  for (c = peek(); c >= '0' && c <= '9' && token.size() < 12; c = peek())
    token.push_back(static_cast<char>(std::fgetc(file)));
  if (token.empty() || token == "+" || token == "-") fail_unreadable(what, false);
  return static_cast<int>(std::strtol(token.c_str(), nullptr, 10));
}

// Stays on the current line: spaces, tabs and CR are skipped but the newline is not consumed, so
// the caller's skip_line ends the line. Returns how many of the max numbers were read.
int state_reader::read_line_numbers(double* out, int max) {
  int count = 0;
  while (count < max) {
    int c = peek();
    while (c == ' ' || c == '\t' || c == '\r') {
      get();
      c = peek();
    }
    // 'e' or 'E' can only continue a number, not begin one.
    if (c == EOF || c == '\n' || !number_char(c) || c == 'e' || c == 'E') break;
    std::string token;
    for (c = peek(); c != EOF && number_char(c) && token.size() < 400; c = peek())
      token.push_back(static_cast<char>(std::fgetc(file)));
    char* end = nullptr;
    const double value = strtod_readable(token.c_str(), &end);
    const size_t used = static_cast<size_t>(end - token.c_str());
    // The token is already consumed when it does not parse; the count read so far is returned.
    if (used == 0) break;
    if (used < token.size()) std::ungetc(token[used], file);
    out[count++] = value;
  }
  return count;
}

void state_reader::require_more(const char* what) {
  skip_space();
  if (peek() == EOF) fail_unreadable(what, true);
}

// Looks at the next line that is not blank without consuming it: the position is noted, the line
// read, the end-of-file flag cleared and the position restored. White space skipped before it
// stays consumed.
bool state_reader::next_line_holds(const char* text) {
  skip_space();
  const long at = std::ftell(file);
  if (at < 0) return false;
  std::string line;
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
    line.push_back(static_cast<char>(c));
  std::clearerr(file);
  if (std::fseek(file, at, SEEK_SET) != 0) return false;
  return line.find(text) != std::string::npos;
}

// Consumes the rest of the current line with its newline, so the text labels after the values are
// never parsed.
void state_reader::skip_line() {
  for (int c = get(); c != EOF && c != '\n'; c = get()) {
  }
}

void fail_state_value(DiagStream& diag, const std::string& label, double control_value,
                      double stored_value) {
  fail_fatal(diag, 71, "error in storage file content reading ", label,
             ":\nvalue in actual control is:   ", control_value,
             "\nbut value in storage file is: ", stored_value, "\nVelmo throws...");
}

void read_state_count(state_reader& in, const char* label, int expected,
                      const state_mismatch& mismatch) {
  // The value is read before skip_line drops the label text that follows it on the line.
  const int value = in.read_int(label);
  in.skip_line();
  if (value != expected) {
    mismatch(label, expected, value);
    // Thrown even when the mismatch callback returns.
    throw 71;
  }
}

// Per tracer: a header line with t, then per subbasin a line with its number and zone count, for
// each zone from the head (record 0 is not written) a direct and an interflow line of five values,
// and finally QDd and QIi on lines of their own.
void write_tracer_blocks(std::FILE* f, const tracer_block_data& data) {
  const flow_time_queues& q = *data.queues;
  auto write_record = [f](const zone_record& r, const char* tail) {
    write_state_value(f, r.count, " ");
    write_state_value(f, r.sum, " ");
    write_state_value(f, r.code, " ");
    write_state_value(f, r.share, " ");
    write_state_value(f, r.weight, tail);
  };
  for (int t = 0; t <= data.tracer_count; ++t) {
    const auto ut = static_cast<size_t>(t);
    std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int s = 1; s <= data.subbasin_count; ++s) {
      const auto us = static_cast<size_t>(s);
      const int zones = q.zones_of(s);
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", s, zones, s);
      for (int k = 1; k <= zones; ++k) {
        const auto uk = static_cast<size_t>(k);
        write_record(q.direct[ut][us][uk], " (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
        write_record(q.interflow[ut][us][uk], " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
      }
      write_state_value(f, (*data.qdd)[ut][us], "");
      std::fprintf(f, " (QDd[%d][%d])\n", t, s);
      write_state_value(f, (*data.qii)[ut][us], "");
      std::fprintf(f, " (QIi[%d][%d])\n", t, s);
    }
  }
}

// Reads in exactly the order write_tracer_blocks writes. Each stored zone count must equal the
// zone count of the queues already built, so a file only loads into queues of the same layout.
// fail reports through mismatch and throws 71.
void read_tracer_blocks(state_reader& in, const tracer_block_data& data,
                        const state_mismatch& mismatch) {
  flow_time_queues& q = *data.queues;
  auto fail = [&](const std::string& label, double control, double stored) {
    mismatch(label, control, stored);
    throw 71;
  };
  for (int t = 0; t <= data.tracer_count; ++t) {
    const auto ut = static_cast<size_t>(t);
    read_state_count(in, "actual tracers(0=runoff)", t, mismatch);
    for (int s = 1; s <= data.subbasin_count; ++s) {
      const auto us = static_cast<size_t>(s);
      // The subbasin number and the zone count share a line; its label is skipped before they are
      // compared.
      const int zone = in.read_int("actual zone");
      const int stored_zones = in.read_int("maxzeit of actual subbasin");
      in.skip_line();
      if (zone != s) fail("actual zone", s, zone);
      const int zones = q.zones_of(s);
      if (stored_zones != zones) fail("maxzeit of actual subbasin", zones, stored_zones);
      for (int k = 1; k <= zones; ++k) {
        const auto uk = static_cast<size_t>(k);
        for (int kind = 0; kind < 2; ++kind) {
          zone_record& r = kind == 0 ? q.direct[ut][us][uk] : q.interflow[ut][us][uk];
          double v[5] = {};
          const int got = in.read_line_numbers(v, 5);
          // A file that ends here is fatal as a file end, before the field count is reported.
          if (got < 5) in.require_more(kind == 0 ? "zoneFZT_QD" : "zoneFZT_QI");
          if (got < 5)
            fail(kind == 0 ? "number of fields for zonal statistics QD"
                           : "number of fields for zonal statistics QI",
                 5, got);
          // Counts and weights of the water queues cannot be negative.
          const value_rule counts = t == 0 ? value_rule::not_negative : value_rule::finite;
          const char* label = kind == 0 ? "zoneFZT_QD" : "zoneFZT_QI";
          // The count (field 0) and weight (field 4) follow the rule for counts; sum, code and
          // share need only be finite.
          for (int i = 0; i < 5; ++i)
            in.check_value(v[i], label, i == 0 || i == 4 ? counts : value_rule::finite);
          // Fields in the order they are written: count, sum, code, share, weight.
          r = zone_record{v[0], v[1], v[2], v[3], v[4]};
          in.skip_line();
        }
      }
      // The linear storages of the water hold volumes; a tracer's hold
      // amounts whose sign the tracer defines.
      const value_rule storage = t == 0 ? value_rule::not_negative : value_rule::finite;
      (*data.qdd)[ut][us] = in.read_double("QDd", storage);
      in.skip_line();
      (*data.qii)[ut][us] = in.read_double("QIi", storage);
      in.skip_line();
    }
  }
}


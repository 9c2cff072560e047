// Abstractions: the entry, the amount of a step by modus, the rules on the
// flow and on a reservoir's storage, and the buffered output file.
#include "routing/abstractions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "modelbase/file_kind.h"
#include "modelbase/diagstream.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"
#include "modelbase/signals.h"
#include "modelbase/textutil.h"
#include "settings/tracer_entry.h"

namespace {

constexpr uint64_t INPUT_BUFFER_BYTES = 1000000;
constexpr double MISSING_LIMIT = -9998;  // values at or below it are missing

// Years below 1000 count from 1900, so a two-digit year 98 becomes 1998 and 105 becomes 2005,
// while 2005 stays as it is; the start date and every row date read from the input file are
// compared this way.
int with_century(int year) { return year < 1000 ? year + 1900 : year; }

// Drops everything from the first ')' onward, so "intern)" gives "intern"; a word without ')' is
// returned unchanged.
std::string cut_at_parenthesis(std::string word) {
  const size_t p = word.find(')');
  if (p != std::string::npos) word.erase(p);
  return word;
}

// Skips whitespace from pos, then takes the run of non-space characters and leaves pos just after
// it; at the end of the text it returns an empty word with pos at the text's size.
std::string next_word(const std::string& text, size_t& pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
  const size_t begin = pos;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) == 0) ++pos;
  return text.substr(begin, pos - begin);
}

// A label such as "Qmin" fails this test, which makes number() jump past the next '=' before
// reading.
bool starts_number(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '+' || c == '.';
}

}  // namespace

// Matches are exact and case-sensitive; parse_entry turns AL_NONE into error 44.
int abstraction_modus_of(const std::string& word) {
  if (word == "intern") return AL_INTERN;
  if (word == "extern") return AL_EXTERN;
  if (word == "from_file") return AL_FROM_FILE;
  if (word == "intern_with_rule") return AL_INTERN_WITH_RULE;
  if (word == "extern_with_rule") return AL_EXTERN_WITH_RULE;
  if (word == "intern_with_rule_from_reservoir") return AL_INTERN_FROM_RESERVOIR;
  return AL_NONE;
}

AL_class::AL_class() = default;
AL_class::~AL_class() = default;

// fail never returns, so no line after a call to it in the caller runs.
void AL_class::fail(int code, const std::string& message) { fail_fatal(*diag, code, message); }

// Must run before parse_entry, because parsing converts m3/s limits with area, factor and dt, and
// create_output reads ntr and the tracer names.
void AL_class::init_context(DiagStream* d, const tracer_entry* t, int tracer_count, int code,
                            double a, double phi, double step, const std::string* out_dir,
                            run_files& run) {
  diag = d;
  files = &run;
  tracers = t;
  ntr = tracer_count;
  reach_code = code;
  area = a;
  factor = phi;
  dt = step;
  // A null directory leaves it empty, and create_output then keeps output names as given.
  output_directory = out_dir != nullptr ? *out_dir : std::string();
  abstraction_amount_.assign(static_cast<size_t>(ntr) + 1, 0.0);
}

// Both conversions use the reach area divided by phi, so a factor of 2 halves the area the
// millimetres are spread over.
double AL_class::m3s_to_mm(double q) const { return ::m3s_to_mm(q, area / factor, dt); }
double AL_class::mm_to_m3s(double q) const { return ::mm_to_m3s(q, area / factor, dt); }

// Qmin and Qmax are both multiplied by ratio; the fraction is a share and is left as it is.
void AL_class::rescale_area(double ratio, double new_area) {
  Qmin *= ratio;
  Qmax *= ratio;
  area = new_area;
}

void AL_class::parse_entry(int n, const std::string& text, int year, int month, int day,
                           int hour) {
  n_ = n;
  const std::string label = " for abstraction " + std::to_string(n);
  // The modus is the first word after the first '='; without a '=' the entry fails with 44.
  size_t pos = text.find('=');
  if (pos == std::string::npos) fail(44, "no modus (\"= modus\") found" + label);
  ++pos;
  const std::string modus_word = cut_at_parenthesis(next_word(text, pos));
  // A word longer than 99 characters counts as unknown, so it also ends in error 44.
  modus_ = modus_word.size() <= MAX_ABSTRACTION_WORD ? abstraction_modus_of(modus_word) : AL_NONE;
  if (modus_ == AL_NONE)
    fail(44, "the modus \"" + modus_word + "\" is not supported for abstraction " +
                 std::to_string(n));
  // Reads the next word as a file name; an empty name or one longer than 1200 characters fails
  // with 37.
  auto file_word = [&](const char* what) {
    std::string w = cut_at_parenthesis(next_word(text, pos));
    if (w.empty()) fail(37, std::string("no ") + what + " file name" + label);
    if (w.size() > MAX_ABSTRACTION_FILE)
      fail(37, std::string("the ") + what + " file name is longer than 1200 characters" + label);
    return w;
  };
  // A value follows directly, or after the next "=" where a label stands first.
  auto number = [&]() {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    if (pos >= text.size()) fail(44, "a value of the modus is missing" + label);
    // For "Qmin = 5", 'Q' cannot start a number, so reading resumes just after the following '='.
    if (!starts_number(text[pos])) {
      const size_t eq = text.find('=', pos);
      if (eq == std::string::npos) fail(44, "a value of the modus is missing" + label);
      pos = eq + 1;
    }
    const char* start = text.c_str() + pos;
    char* stop = nullptr;
    const double v = strtod_readable(start, &stop);
    // stop equal to start means no character was parsed.
    if (stop == start) fail(44, "a value of the modus is not a number" + label);
    // A value that decimal_comma_at finds in the parsed span is refused with 44, and the message
    // quotes it.
    if (decimal_comma_at(start, stop))
      fail(44, "the value \"" + decimal_comma_number(start, stop) + "\" of the modus " +
                   modus_word + " " + DECIMAL_COMMA_RULE + label);
    // pos moves to where parsing stopped, so the next number() call continues after this value.
    pos = static_cast<size_t>(stop - text.c_str());
    return v;
  };
  // Extern modes name their output file before their numbers.
  if (modus_ == AL_EXTERN || modus_ == AL_EXTERN_WITH_RULE) output_name = file_word("output");
  // The order is Qmin, fraction, Qmax and then an optional unit word; without an m3/s unit the
  // limits are kept as mm per step. For example, "1 0.5 10 m3/s" converts 1 and 10 over the reach
  // area and dt, while 0.5 stays a share.
  if (modus_ == AL_INTERN || modus_ == AL_EXTERN) {
    Qmin = number();
    abstraction_fraction = number();
    Qmax = number();
    const std::string unit = cut_at_parenthesis(next_word(text, pos));
    if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
        unit.find("m3s") != std::string::npos) {
      Qmin = m3s_to_mm(Qmin);
      Qmax = m3s_to_mm(Qmax);
    }
  }
  // The "input_file" key is searched after the modus word; three '='-separated items follow: the
  // input name, the column (truncated toward zero by the cast) and the output name.
  if (modus_ == AL_FROM_FILE) {
    const size_t key = text.find("input_file", pos);
    if (key == std::string::npos) fail(37, "no \"input_file\" found" + label);
    pos = key;
    auto after_equals = [&]() {
      const size_t eq = text.find('=', pos);
      if (eq == std::string::npos) fail(37, "a \"=\" of the input file entry is missing" + label);
      pos = eq + 1;
    };
    after_equals();
    input_name = file_word("input");
    after_equals();
    input_column = static_cast<int>(number());
    after_equals();
    output_name = file_word("output");
    // Needs input_name set just above; it leaves the reader on the row of the start date.
    open_input(year, month, day, hour);
  }
  // Only extern, from_file and extern_with_rule get an output file.
  if (writes_file()) create_output();
}

void AL_class::open_input(int year, int month, int day, int hour) {
  // A non-empty text from unreadable_kind_text means the file cannot be used as input, and the
  // entry fails with 37.
  const std::string kind =
      unreadable_kind_text("input file of abstraction " + std::to_string(n_), input_name);
  if (!kind.empty()) fail(37, kind);
  input = std::make_unique<TimeSeriesReader>();
  TimeSeriesReader& r = *input;
  r.open(input_name, INPUT_BUFFER_BYTES);
  if (r.reader_status == TSR_CANNOT_OPEN || r.reader_status == TSR_BAD_DATA ||
      r.reader_status == TSR_ROW_TOO_WIDE)
    fail(37, "error opening " + input_name + " for abstraction " + std::to_string(n_));
  // Rows are read one by one until one has the start date (century added). Reaching the end or bad
  // data fails with 38. The matching row is the first one abstraction_amount reads.
  r.move_row(-1);
  for (;;) {
    r.next_row();
    if (r.reader_status == TSR_PAST_END || r.reader_status == TSR_BAD_DATA)
      fail(38, "starting date " + std::to_string(day) + "." + std::to_string(month) + "." +
                   std::to_string(year) + ", " + std::to_string(hour) + ". h in " + input_name +
                   " not found.");
    int y = 0, mo = 0, d = 0, h = 0;
    r.get_date(y, mo, d, h);
    if (with_century(y) == year && mo == month && d == day && h == hour) break;
  }
}

void AL_class::create_output() {
  // A name not starting with '/' or '~' gets the directory prepended directly, with no separator
  // added.
  if (!output_name.empty() && output_name[0] != '/' && output_name[0] != '~' &&
      !output_directory.empty())
    output_name = output_directory + output_name;
  // The header holds the title line, a line with the abstraction's name, then the title again. The
  // tracer names come from tracers[1..ntr], so that array needs ntr + 1 entries.
  std::string title = "YY\tMM\tDD\tHH\tm^3/s";
  for (int k = 1; k <= ntr; ++k) title += "\t" + tracers[k].name;
  const std::string header =
      title + "\nabstraction_" + std::to_string(n_) + "\n" + title + "\n";
  if (!files->write_whole_file(output_name, "output of abstraction " + std::to_string(n_), header))
    fail(37, "error opening " + output_name + " for abstraction " + std::to_string(n_));
  // Each row is estimated at 8 bytes per value plus 32. With ntr = 0 a row is 40 bytes and
  // floor(2097152 / 40) gives 52428 buffered rows; the capacity is never below 1.
  const double row_bytes = (ntr + 1) * 8.0 + 32;
  capacity = std::max(1, static_cast<int>(std::floor(ROUTING_ROW_BUFFER_BYTES / row_bytes)));
  rows.assign(static_cast<size_t>(capacity), std::vector<double>());
  pending = 0;
}

void AL_class::read_rule_section(std::FILE* control) {
  // Non-rule modes read no section.
  if (!has_rule()) return;
  const std::string section = "[abstraction_rule_abstraction_" + std::to_string(n_) + "]";
  // For abstraction 3 the section is "[abstraction_rule_abstraction_3]"; a rule_fault is reported
  // through fail with its own code and message.
  try {
    rule_ = read_operation_rule(control, section);
  } catch (const rule_fault& f) {
    fail(f.code, f.message);
  }
}

void AL_class::connect_inflow(int index, double r_area, double r_factor, int ref_index,
                              double ref_area) {
  receiving_index = index;
  receiving_area = r_area;
  receiving_factor = r_factor;
  reference_index = ref_index;
  reference_area = ref_area;
}

double AL_class::abstraction_amount(const subbasin_flow_arrays& routing_flows, double& total,
                                    double water, int year, int month, int day, int hour) {
  year_ = year;
  month_ = month;
  day_ = day;
  hour_ = hour;
  double amount = 0;
  switch (modus_) {
    case AL_INTERN:
    case AL_EXTERN:
      // With water 10, Qmin 2, fraction 0.5, total 1 and Qmax 3: (10-2)*0.5 = 4, water-total-Qmin
      // = 7, the smaller is 4, and Qmax caps it at 3. Water below Qmin gives a negative share,
      // which is clamped to 0.
      amount = std::min(Qmax, std::max(0.0, std::min((water - Qmin) * abstraction_fraction,
                                                     water - total - Qmin)));
      break;
    case AL_FROM_FILE: {
      TimeSeriesReader& r = *input;
      // When month is below 1, the date check and the row advance are both skipped, so the current
      // row's value is used without moving. Otherwise the row must carry this step's date: end of
      // file or bad data fails with 39, and another date fails with 36.
      if (month >= 1) {
        if (r.reader_status == TSR_PAST_END || r.reader_status == TSR_BAD_DATA)
          fail(39, "error reading from " + input_name + " (or from its buffer) for abstraction " +
                       std::to_string(n_) + "\nreached end of file!");
        int y = 0, mo = 0, d = 0, h = 0;
        r.get_date(y, mo, d, h);
        y = with_century(y);
        if (y != year || mo != month || d != day || h != hour)
          fail(36, "error comparing dates in " + input_name + ":\n     read: " +
                       std::to_string(y) + "." + std::to_string(mo) + "." + std::to_string(d) +
                       ", " + std::to_string(h) + ". h,\nshould be: " + std::to_string(year) +
                       "." + std::to_string(month) + "." + std::to_string(day) + ", " +
                       std::to_string(hour) + ". h.\n");
      }
      const double value = r.get_value(input_column);
      // Values at or below -9998 take nothing. Others are m3/s converted to mm, then limited to
      // the water still left and kept at 0 or above.
      const double v = value <= MISSING_LIMIT ? 0.0 : m3s_to_mm(value);
      amount = std::max(0.0, std::min(water - total, v));
      if (month >= 1) r.next_row();
      break;
    }
    case AL_INTERN_WITH_RULE:
    case AL_EXTERN_WITH_RULE:
      // The rule works in m3/s, so water goes in converted and evaluate_rule's mm result is
      // clamped to the water still left.
      amount = std::max(0.0, std::min(water - total, evaluate_rule(routing_flows, year, month, day,
                                                                   hour, mm_to_m3s(water))));
      break;
    // intern_with_rule_from_reservoir takes nothing here; its amount is held in amount()[0].
    default:
      amount = 0;
  }
  // total accumulates over the step's abstractions, so each later one sees less water left.
  total += amount;
  return amount;
}

double AL_class::evaluate_rule(const subbasin_flow_arrays& routing_flows, int year, int month,
                               int day, int hour, double q) {
  year_ = year;
  month_ = month;
  day_ = day;
  hour_ = hour;
  const season_blend b = blend_season(rule_, month, day);
  double amount = abstraction_lookup(rule_, b, q);
  // Capping by a reference flow needs both the receiving and the reference index at 1 or above.
  // The reference flow is row 0 of routing_flows in mm, converted over reference_area. When not
  // connected, 0 and false are passed on.
  const bool connected = receiving_index >= 1 && reference_index >= 1;
  double reference = 0;
  if (connected)
    reference = ::mm_to_m3s(routing_flows[0][static_cast<size_t>(reference_index)], reference_area, dt);
  amount = cap_abstraction(rule_, b.t, amount, reference, connected);
  return m3s_to_mm(amount);
}

double AL_class::evaluate_rule_with_weekdays(
    const std::vector<std::vector<std::vector<double>>>* queues, int year, int month, int day,
    int hour, double storage) {
  year_ = year;
  month_ = month;
  day_ = day;
  hour_ = hour;
  const season_blend b = blend_season(rule_, month, day);
  const rule_date date{year, month, day, hour};
  // Month below 1 or an inactive rule takes nothing. Unlike evaluate_rule, the result stays in
  // m3/s.
  if (month < 1 || !rule_active(rule_, b.t, date, false)) return 0;
  double amount = abstraction_lookup(rule_, b, storage);
  const bool connected = receiving_index >= 1 && reference_index >= 1;
  const std::vector<double>* queue = nullptr;
  // The cap uses element [1] of the reference queue, so the queue needs at least two entries;
  // without a usable queue the looked-up amount is returned uncapped.
  if (connected && queues != nullptr && !queues->empty() &&
      static_cast<size_t>(reference_index) < (*queues)[0].size() &&
      (*queues)[0][static_cast<size_t>(reference_index)].size() > 1)
    queue = &(*queues)[0][static_cast<size_t>(reference_index)];
  if (queue != nullptr)
    amount = cap_abstraction(rule_, b.t, amount, ::mm_to_m3s((*queue)[1], reference_area, dt), true);
  return amount;
}

void AL_class::write_output_row(int year, int month, int day, int hour,
                                const std::vector<double>& exchange) {
  if (!writes_file()) return;
  // A full buffer is flushed before the new row is stored, so row capacity + 1 writes the first
  // capacity rows.
  if (pending >= capacity) flush_output(1);
  std::vector<double>& row = rows[static_cast<size_t>(pending++)];
  row.assign({static_cast<double>(year), static_cast<double>(month), static_cast<double>(day),
              static_cast<double>(hour)});
  // exchange needs at least ntr + 1 entries.
  for (int k = 0; k <= ntr; ++k) row.push_back(exchange[static_cast<size_t>(k)]);
}

void append_dated_rows(DiagStream& diag, run_files& files, const std::string& name,
                       const std::vector<std::vector<double>>& rows, int pending) {
  const file_operation_guard guard(sigint_after::arm);
  diag_entry(diag, "flushing to disk: ", name, " (", 2097152, " buffersize)");
  std::string block;
  for (int i = 0; i < pending; ++i) {
    const std::vector<double>& row = rows[static_cast<size_t>(i)];
    // The date columns are written without decimals and the values with %lg, all tab-separated.
    append_format(block, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    for (size_t v = 4; v < row.size(); ++v) append_format(block, "\t%lg", row[v]);
    block += '\n';
  }
  // Rows are appended as one block: a full disk leaves the rows before it
  // and no part of a row, and the run stops instead of losing them silently.
  owned_file out(files.open_stream(name, "a+", "routing output"));
  if (!out) files.fail_if_refused(diag, name);
  if (!out || !append_whole_block(out.get(), block))
    fail_fatal(diag, 65, "error opening reservoir file " + name);
}

void AL_class::flush_output(int flag) {
  // A non-positive flag or an empty buffer writes nothing. marked is reset too, because no
  // buffered rows remain.
  if (flag <= 0 || pending <= 0 || !writes_file()) return;
  append_dated_rows(*diag, *files, output_name, rows, pending);
  pending = 0;
  marked = 0;
}

void AL_class::keep_completed_rows() {
  // Lowering pending to marked drops the rows of the failing step before the remaining rows are
  // flushed.
  pending = std::min(pending, marked);
  flush_output(1);
}

void AL_class::release() {
  // An entry whose number is 0, as before parse_entry has run, releases nothing.
  if (n_ == 0) return;
  rows.clear();
  rule_ = operation_rule{};
  input.reset();
}

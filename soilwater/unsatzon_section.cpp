// Control-file pieces of the unsaturated zone that need no module (see
// unsatzon_section.h).
#include "soilwater/unsatzon_section.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modelbase/diagstream.h"
#include "modelbase/key_lines.h"
#include "modelbase/modelobject.h"
#include "modelbase/textutil.h"

namespace {

// Printed before every subbasin-block error message.
constexpr const char* SECTION_BLOCK_ERROR = "\n-----------------error------------\n";
// Appended to read errors in the code row and value rows, showing the layout of a grouped block.
constexpr const char* SECTION_BLOCK_HELP =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01"
    "\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";
// Exit code shared by every subbasin-block error.
constexpr int SECTION_BLOCK_CODE = 10;

// The enumerator order is the file's row order and also the index into ROW_LABELS, so the two
// lists must stay aligned.
enum class block_row { kelsqd, kelsqi, density, kelsqlat, q0, snow_runoff };
constexpr const char* ROW_LABELS[] = {"kelsqd",   "kelsqi",        "channel network density",
                                      "kelsqlat", "QB-Red.Faktor", "SnowRunoff_fraction"};

void skip_rest_of_line(std::FILE* file) {
  std::string rest;
  modelobject::read_line_rest(file, rest);
}

// kelsqd and kelsqi are converted from hours to minutes, kelsqlat is turned into its reciprocal,
// and the other rows are stored as read.
double converted(block_row row, double value) {
  switch (row) {
    case block_row::kelsqd:
    case block_row::kelsqi:
      return recession_minutes(value);
    case block_row::kelsqlat:
      return base_flow_reciprocal(value);
    default:
      return value;
  }
}

// Maps a block row to the vector of p that receives its values.
std::vector<double>& row_values(subbasin_parameters& p, block_row row) {
  switch (row) {
    case block_row::kelsqd:
      return p.kelsqd;
    case block_row::kelsqi:
      return p.kelsqi;
    case block_row::density:
      return p.drainage_density;
    case block_row::kelsqlat:
      return p.kelsqlat;
    case block_row::q0:
      return p.Q0;
    case block_row::snow_runoff:
      break;
  }
  return p.SnowRunoff_fraction;
}

// Which subbasins read a column of their own (1..n).
std::vector<char> read_code_row(std::FILE* file, DiagStream& diag, const std::string& section,
                                const std::string& control_file_name, const subbasin_codes& s) {
  if (s.count < 1)
    fail_fatal(diag, SECTION_BLOCK_CODE, SECTION_BLOCK_ERROR, "there is no subbasin in the zone grid of ", section,
               ": the subbasin parameters cannot be assigned\n");
  // Entry i is 1 when subbasin i (a 1-based position, not a code) reads its own column. Slot 0 is
  // unused.
  std::vector<char> listed(static_cast<size_t>(s.count) + 1, 0);
  const int smallest = s.code_of[1];
  const int largest = s.code_of[static_cast<size_t>(s.count)];
  int prev = smallest;
  int last_read = smallest;
  for (;;) {
    int c = 0;
    if (modelobject::scan_one(file, c) != 1)
      fail_fatal(diag, SECTION_BLOCK_CODE, SECTION_BLOCK_ERROR, "error reading code[", last_read, "] for ", section,
                 SECTION_BLOCK_HELP);
    last_read = c;
    // A code must lie between 1 and the largest code and belong to a subbasin in index_of. A code
    // of 0, a negative code or a gap in the codes is fatal.
    if (c < 1 || c > largest || s.index_of[static_cast<size_t>(c)] == 0) {
      diag_entry(diag, "FATAL: ", SECTION_BLOCK_ERROR, "error! there is no code ", c, " (from ",
                 control_file_name, ") for a subbasin in ", section, SECTION_BLOCK_HELP);
      // A code line short of the largest code reads on into the next line.
      fail_fatal(diag, SECTION_BLOCK_CODE, "the subbasin codes of the zone grid of ", section,
                 " run from ", smallest, " to ", largest, ": the code line lists codes of these, "
                 "rising, and ends with ", largest);
    }
    const int index = s.index_of[static_cast<size_t>(c)];
    listed[static_cast<size_t>(index)] = 1;
    // A group that opens the block before subbasin 1 was listed still gives
    // subbasin 1 its own column.
    if (index > s.index_of[static_cast<size_t>(prev)] + 1 && prev == smallest && listed[1] == 0)
      listed[1] = 1;
    // The code row ends at the first code at or above the largest, which is why the line must end
    // with the largest code.
    if (c >= largest) break;
    prev = c;
  }
  // Anything left on the code line after the largest code is dropped.
  skip_rest_of_line(file);
  return listed;
}

// A negative base flow, channel density or snow-runoff share moves water the
// soil never held; a share above 1 sends more than the input to runoff.
void refuse_unphysical(DiagStream& diag, const std::string& section, block_row row, int code,
                       double value) {
  // Only the density, Q0 and snow-runoff rows are range-checked. Q0 and density reject negative
  // values and non-finite ones, including NaN, and snow runoff must lie in 0..1.
  const char* rule = nullptr;
  switch (row) {
    case block_row::density:
    case block_row::q0:
      if (!(value >= 0 && std::isfinite(value))) rule = "must be 0 or more";
      break;
    case block_row::snow_runoff:
      if (!(value >= 0 && value <= 1)) rule = "must lie between 0 and 1";
      break;
    default:
      break;
  }
  if (rule != nullptr)
    fail_fatal(diag, SECTION_BLOCK_CODE, SECTION_BLOCK_ERROR, ROW_LABELS[static_cast<int>(row)], "[", code,
               "] for ", section, " is ", value, ", but it ", rule, "\n");
}

}  // namespace

// Values of at least 0.001 hours become minutes, and smaller or negative values become 0.06. For
// example, 2 gives 120 and 0.0005 gives 0.06, the same result that 0.001 produces.
double recession_minutes(double hours) noexcept { return hours >= 0.001 ? hours * 60 : 0.06; }

// A negative value gives 0, which turns the base flow off, so 0.5 gives 2 and -1 gives 0. A value
// of 0 would give infinity, but read_subbasin_block refuses 0 before calling this.
double base_flow_reciprocal(double value) noexcept { return value >= 0 ? 1 / value : 0; }

subbasin_parameters read_subbasin_block(std::FILE* file, DiagStream& diag,
                                        const std::string& section,
                                        const std::string& control_file_name,
                                        const subbasin_codes& s) {
  const std::vector<char> listed = read_code_row(file, diag, section, control_file_name, s);
  subbasin_parameters p;
  const size_t size = static_cast<size_t>(s.count) + 1;
  for (block_row row : {block_row::kelsqd, block_row::kelsqi, block_row::density,
                        block_row::kelsqlat, block_row::q0, block_row::snow_runoff}) {
    std::vector<double>& values = row_values(p, row);
    values.assign(size, 0.0);
    const char* label = ROW_LABELS[static_cast<int>(row)];
    for (size_t i = 1; i < size; ++i) {
      // A subbasin without its own column copies the value of the subbasin before it, so with the
      // line "1 3 8", subbasin 2 takes 1's value and subbasins 4..7 take 3's.
      if (listed[i] == 0) {
        values[i] = values[i - 1];
        continue;
      }
      double value = 0;
      if (modelobject::scan_one(file, value) != 1)
        fail_fatal(diag, SECTION_BLOCK_CODE, SECTION_BLOCK_ERROR, "error reading ", label, "[", s.code_of[i],
                   "] for ", section, SECTION_BLOCK_HELP, row == block_row::q0 ? "\n" : "");
      // 1 / 0 would make the base flow at the surface exp(inf * 0) = NaN.
      if (row == block_row::kelsqlat && value == 0)
        fail_fatal(diag, SECTION_BLOCK_CODE, SECTION_BLOCK_ERROR, "kelsqlat[", s.code_of[i], "] for ", section,
                   " is 0: the recession constant of the base flow must not be 0\n(a negative "
                   "value switches the base flow of the subbasin off)");
      refuse_unphysical(diag, section, row, s.code_of[i], value);
      // The value is range-checked before conversion, so the bounds apply to the numbers as
      // written in the file.
      values[i] = converted(row, value);
    }
    // Each row of values ends its line, and any text after the last value is dropped.
    skip_rest_of_line(file);
  }
  // Codes are stored as doubles at the same 1-based positions as the values.
  p.code.assign(size, 0.0);
  for (size_t i = 1; i < size; ++i) p.code[i] = s.code_of[i];
  return p;
}

// Reads lines until end of file or the first blank line. After the first line starting with '[',
// unknown-line warnings stop, but any later line containing a key and '=' is still read. A line
// that mentions both keys sets only max_error.
void read_tuning_lines(std::FILE* file, DiagStream& diag, double& max_error,
                       double& max_iterations) {
  bool next_section = false;
  for (;;) {
    std::string line;
    int ch = 0;
    while ((ch = std::fgetc(file)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
    // A last line without a line end is ignored along with end of file.
    if (ch != '\n') return;  // end of file, or a last line without a line end
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    line.erase(0, first);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    next_section = next_section || line[0] == '[';
    const bool keyed = line.find("max_error") != std::string::npos ||
                       line.find("max_iterations") != std::string::npos;
    if (!keyed && !next_section)
      warn_unknown_key_line(diag, "[unsatzon_tuning]", line, {"max_error", "max_iterations"});
    const size_t equals = line.find('=');
    // A line with a key but no '=' leaves both values unchanged.
    if (equals == std::string::npos) continue;
    const double value = strtod_readable(line.c_str() + equals + 1, nullptr);
    if (line.find("max_error") != std::string::npos)
      max_error = value;
    else if (line.find("max_iterations") != std::string::npos)
      max_iterations = value;
  }
}

std::string storage_name_for_rank(const std::string& name, int rank) {
  return name + "_" + std::to_string(rank);
}

std::string make_variant_tag(bool flow_times, bool irrigation, int surface_interaction,
                             int drainage_switch, int clay_switch, int pond_switch) {
  std::string tag;
  if (flow_times) tag += "+ft,";
  if (irrigation) tag += "+ir,";
  if (surface_interaction == 1) tag += "+srf1";
  if (surface_interaction > 1) tag += "+srf2,";
  if (drainage_switch == 1) tag += "+dr,";
  if (clay_switch == 1) tag += "+cl,";
  if (pond_switch == 1) tag += "+po,";
  // Tags are joined in a fixed order and cut to 29 characters. For example, flow_times with
  // drainage_switch 1 gives "+ft,+dr,".
  return tag.substr(0, 29);
}

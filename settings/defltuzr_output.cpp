// The settings every module needs besides its own section: the output
// interval and switches ("[output_interval]"), the subbasins with their own
// statistics columns ("[output_list]"), the position of the basin
// ("[coordinates]") and the meteorological inputs ("[meteo_data_count]",
// "[meteo_names]"). Lines 2 to 4 of "[output_interval]" are optional: a value
// that cannot be read keeps its default without a report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "modelbase/diagstream.h"
#include "modelbase/textutil.h"
#include "settings/defltuzr.h"

namespace {

// The text after the first "=" of a key line; false without one.
bool value_after_equals(const std::string& line, std::string& value) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  value = line.substr(equals + 1);
  return true;
}

// A truth value 0 or 1 after the "=" of a key line; unchanged when
// unreadable. Returns the value's word when it is a number with text glued
// to it, which is refused.
std::string read_switch(const std::string& line, char& target) {
  std::string value;
  if (!value_after_equals(line, value)) return {};
  std::string word;
  std::istringstream(value) >> word;
  if (is_glued_number(word)) return word;
  const char* begin = word.c_str();
  char* end = nullptr;
  const long number = std::strtol(begin, &end, 10);
  if (end != begin) target = number != 0 ? 1 : 0;
  return {};
}

// The key lines of "[output_interval]", in the order they are tested, and
// what a run takes when one is missing.
struct output_key {
  const char* key;
  const char* default_used;
};
constexpr output_key OUTPUT_KEYS[4] = {
    {"WriteAsciiGrids", "0: grids are written as binary files"},
    {"WriteDoubleGrids", "0: binary grids are written in single precision"},
    {"InitialStateDirectory", "none: input file names are used as written"},
    {"DefaultOutputDirectory", "none: output files are written to the working folder"},
};

// The folder part of an output directory ("out/run1_" writes into "out/").
std::string folder_of(const std::string& directory) {
  const size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : directory.substr(0, slash);
}

// One blank-delimited word after the "=" of a key line.
void read_directory(const std::string& line, std::unique_ptr<std::string>& target) {
  std::string value;
  if (!value_after_equals(line, value)) return;
  const size_t first = value.find_first_not_of(" \t\r\n");
  std::string word;
  if (first != std::string::npos) {
    const size_t last = value.find_first_of(" \t\r\n", first);
    word = value.substr(first, last == std::string::npos ? std::string::npos : last - first);
  }
  target = std::make_unique<std::string>(word);
}

}  // namespace

void defaultini::read_base_settings(const std::string& control_name_to_read) {
  control_path = control_name_to_read;
  if (!open_control_file())
    fail_fatal(*diag, 28, "Error opening ", control_name_to_read, errno_text(errno));
  std::FILE* file = control_file();
  base.radius_warnings = 0;

  seek_section("[output_interval]", true);
  if (scan_one(file, base.output_control) != 1) {
    refuse_glued_number(file, "output control", "[output_interval]");
    fail_control_file("output control", "");
  }
  read_line_rest(file, section_buffer);
  // Optional lines: text that is no number keeps the default, but a number
  // with text glued to it is a value given wrongly.
  if (scan_one(file, base.radius_warnings) != 1)
    refuse_glued_number(file, "warnings about stations outside the search radius",
                        "[output_interval]");
  read_line_rest(file, section_buffer);
  if (scan_one(file, base.discharge_unit) != 1)
    refuse_glued_number(file, "unit of the routed discharge", "[output_interval]");
  read_line_rest(file, section_buffer);
  if (scan_one(file, base.min_to_int_end) != 1)
    refuse_glued_number(file, "minutes from the hour of a record to the end of its step",
                        "[output_interval]");
  read_line_rest(file, section_buffer);
  // Compared unsigned, so that negative values are corrected as well.
  if (static_cast<unsigned>(base.radius_warnings) > 1) base.radius_warnings = 1;
  if (static_cast<unsigned>(base.discharge_unit) > 1) base.discharge_unit = 0;
  if (base.min_to_int_end < 0) base.min_to_int_end = 0;

  // Key lines up to the first empty line.
  std::string line;
  bool found[4] = {false, false, false, false};
  while (read_text_line(file, line)) {
    const size_t text = line.find_first_not_of(" \t");
    line.erase(0, text == std::string::npos ? line.size() : text);
    if (line.empty() || line[0] == '\n') break;
    int key = 0;
    while (key < 4 && line.find(OUTPUT_KEYS[key].key) == std::string::npos) ++key;
    if (key < 4) found[key] = true;
    std::string glued;
    if (key == 0) glued = read_switch(line, write_ascii_grids);
    if (key == 1) glued = read_switch(line, write_double_grids);
    if (key == 2) read_directory(line, input_dir);
    if (key == 3) read_directory(line, output_dir);
    if (!glued.empty())
      fail_fatal(*diag, 17, glued_number_text(OUTPUT_KEYS[key].key, "[output_interval]", glued));
    if (line.back() != '\n') break;
  }
  // A key that is missing, misspelt or written after the empty line that
  // ends the key lines is easy to overlook: the run says what it uses.
  for (int key = 0; key < 4; ++key)
    if (!found[key])
      diag_entry(*diag, "WARNING: key \"", OUTPUT_KEYS[key].key,
                 "\" not found in the key lines of [output_interval]; the default is used (",
                 OUTPUT_KEYS[key].default_used, ")");
  input_directory = input_dir.get();
  output_directory = output_dir.get();
  if (rank == 0 && output_dir && !output_dir->empty()) {
    // Every output of the run would fail, the first of them late in the run.
    // Process 0 writes nearly all of them; another process may run in a
    // folder of its own that holds no output folder.
    const std::string folder = folder_of(*output_dir);
    struct stat info {};
    const int error = stat(folder.c_str(), &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISDIR(info.st_mode))
      fail_fatal(*diag, 28, "the output folder ", folder,
                 " does not exist (DefaultOutputDirectory = ", *output_dir,
                 " in [output_interval])", errno_text(error != 0 ? error : ENOTDIR));
  }

  seek_section("[output_list]", true);
  int selected = 0;
  if (scan_one(file, selected) != 1) {
    refuse_glued_number(file, "number of subbasins", "[output_list]");
    fail_control_file("number of subbasins in output list", "");
  }
  read_line_rest(file, section_buffer);
  base.selected_codes.assign(1, 0);
  for (int i = 1; i <= selected; ++i) {
    int code = 0;
    if (scan_one(file, code) != 1) {
      refuse_glued_number(file, "subbasin code " + std::to_string(i), "[output_list]");
      fail_control_file("codes in output-list", "");
    }
    read_line_rest(file, section_buffer);
    base.selected_codes.push_back(code);
  }
  for (size_t i = 2; i < base.selected_codes.size(); ++i) {
    if (base.selected_codes[i - 1] >= base.selected_codes[i]) {
      fail_fatal(*diag, 97,
                 "\nError in control file: order of subbasin codes in output_list!\n"
                 "if output should be written for a specified set of subbasins,\n"
                 "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                 "than the codes has to be arranged in ascendend order\n"
                 ".look in [output_list]\n");
    }
  }
  base.selected_codes[0] = static_cast<int>(base.selected_codes.size()) - 1;
  warn_extra_list_lines(file, "[output_list]", selected);

  seek_section("[coordinates]", true);
  double* const coordinates[4] = {&base.latitude, &base.longitude, &base.reference_meridian,
                                  &base.time_shift};
  static const char* const coordinate_keys[4] = {"geographic latitude", "geographic longitude",
                                                 "reference meridian",
                                                 "time shift of data time to lokal time"};
  for (int i = 0; i < 4; ++i) {
    if (scan_one(file, *coordinates[i]) != 1) {
      refuse_glued_number(file, coordinate_keys[i], "[coordinates]");
      fail_control_file(coordinate_keys[i], "");
    }
    read_line_rest(file, section_buffer);
  }

  seek_section("[meteo_data_count]", true);
  if (scan_one(file, base.meteo_count) != 1) {
    refuse_glued_number(file, "number of meteorological variables", "[meteo_data_count]");
    fail_control_file("number of meteorological variables", "");
  }
  read_line_rest(file, section_buffer);

  seek_section("[meteo_names]", true);
  const size_t names = base.meteo_count > 0 ? static_cast<size_t>(base.meteo_count) : 0;
  base.meteo_names = checked_array<std::string>(names + 1, 1);
  // A name is never taken from the next section's header line.
  for (size_t i = 1; i <= names; ++i)
    read_value(file, "%200s", base.meteo_names[i],
               "name of meteorological variable " + std::to_string(i) + " in ", section_buffer);
  warn_extra_list_lines(file, "[meteo_names]", base.meteo_count);

  if (std::fclose(control.release()) != 0)
    fail_fatal(*diag, 11, "error closing ", control_name_to_read, errno_text(errno));
}

void defaultini::read_radiation_correction_flow_control() {
  seek_section("[radiation_correction]", true);
  if (scan_one(control_file(), radiation_correction) != 1)
    refuse_glued_number(control_file(), "flow control", "[radiation_correction]");
}

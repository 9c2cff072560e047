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
#include <string>
#include <sys/stat.h>

#include <mpi.h>

#include "modelbase/diagstream.h"
#include "modelbase/key_lines.h"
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

// The key lines of "[output_interval]", in the order they are tested.
constexpr const char* OUTPUT_KEYS[4] = {"WriteAsciiGrids", "WriteDoubleGrids",
                                        "InitialStateDirectory", "DefaultOutputDirectory"};

// The folder part of an output directory that ends with "/".
std::string folder_of(const std::string& directory) {
  const size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : directory.substr(0, slash);
}

constexpr const char* BLANKS = " \t\r\n";

// The value of a directory key line: one blank-delimited word after the "=",
// and the text as written after the "=" (for the reports).
struct directory_value {
  bool given = false;
  std::string word;
  std::string written;
};

directory_value read_directory(const std::string& line) {
  directory_value d;
  std::string value;
  if (!value_after_equals(line, value)) return d;
  d.given = true;
  const size_t first = value.find_first_not_of(BLANKS);
  if (first == std::string::npos) return d;
  const size_t last = value.find_first_of(BLANKS, first);
  d.word = value.substr(first, last == std::string::npos ? std::string::npos : last - first);
  d.written = value.substr(first, value.find_last_not_of(BLANKS) + 1 - first);
  return d;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a run does with a directory value: names are put right after it, so
// a directory ends with "/". A value without it that names a folder is taken
// as that folder; any other value would glue every file name to it.
enum class directory_verdict : int { as_written = 0, folder = 1, refused = 2 };

directory_verdict judge_directory(const directory_value& d) {
  if (d.word.empty() || d.word.back() == '/') return directory_verdict::as_written;
  return is_folder(d.word) ? directory_verdict::folder : directory_verdict::refused;
}

// How a report names the value read: the whole value when it is one word.
std::string value_read(const directory_value& d) {
  if (d.written == d.word) return "\"" + d.word + "\"";
  return "the value is one word, \"" + d.word + "\", which";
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
  // with a decimal comma is a value given wrongly.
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

  // Key lines up to the first empty line. Lines after a section header
  // belong to the next section and are passed over unreported.
  std::string line;
  directory_value directories[2];
  bool next_section = false;
  while (read_text_line(file, line)) {
    const size_t text = line.find_first_not_of(" \t");
    line.erase(0, text == std::string::npos ? line.size() : text);
    if (is_blank_key_line(line)) break;
    int key = 0;
    while (key < 4 && line.find(OUTPUT_KEYS[key]) == std::string::npos) ++key;
    next_section = next_section || line[0] == '[';
    std::string refused;
    if (key == 0) refused = read_key_switch(line, write_ascii_grids);
    if (key == 1) refused = read_key_switch(line, write_double_grids);
    if (key == 2 || key == 3) {
      directory_value d = read_directory(line);
      if (d.given) directories[key - 2] = std::move(d);
    }
    if (!refused.empty())
      fail_fatal(*diag, 17, decimal_comma_text(OUTPUT_KEYS[key], "[output_interval]", refused));
    // A misspelt key would leave its default in force without a sign.
    if (key == 4 && !next_section)
      warn_unknown_key_line(*diag, "[output_interval]", line,
                            {OUTPUT_KEYS[0], OUTPUT_KEYS[1], OUTPUT_KEYS[2], OUTPUT_KEYS[3]});
    if (line.back() != '\n') break;
  }
  // Process 0 looks at the folders, and every process takes its verdict.
  for (int k = 0; k < 2; ++k) {
    directory_value& d = directories[k];
    if (!d.given) continue;
    const char* key = OUTPUT_KEYS[k + 2];
    int verdict = rank == 0 ? static_cast<int>(judge_directory(d)) : 0;
    MPI_Bcast(&verdict, 1, MPI_INT, 0, comm().handle());
    const std::string head = std::string(key) + " = " + d.written + " in [output_interval]: ";
    const std::string rule = "a directory ends with \"/\", as the file names follow it directly";
    if (verdict == static_cast<int>(directory_verdict::refused))
      fail_fatal(*diag, 17, "error in control file, ", head, value_read(d), " is no folder; ",
                 rule, " (\"", d.word, "\" would be glued to every one of them)");
    if (verdict == static_cast<int>(directory_verdict::folder)) {
      diag_entry(*diag, "WARNING: ", head, value_read(d), " is taken as the folder \"", d.word,
                 "/\" (", rule, ")");
      d.word += '/';
    } else if (d.written != d.word) {
      diag_entry(*diag, "WARNING: ", head, "the value is one word, \"", d.word,
                 "\"; the text after the blank is not read");
    }
    (k == 0 ? input_dir : output_dir) = std::make_unique<std::string>(d.word);
  }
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

// Unusual input the model reads as it stands, beside the refusals of
// cli_setup_refusals.cpp: a folder named without its closing "/" or with a
// word after it, optional keys and sections left out, a key line the model
// does not know, intervals no step computes with (a module that is off, the
// regional superposition, the special output), an impervious soil layer, a
// value that is no number outside the basin of a binary or a text grid, a
// number with text after it, a control file with CRLF line ends, observed
// discharges that end before the run, lack a day or hold hourly rows with
// an hour written twice. Each runs
// on the template
// basin, alone and on three processes, with exactly the WARNING entries that
// name what was taken differently (none where nothing was), no other
// entry of a failure, no nan in any file, and the results of the unchanged
// template where the input changes nothing the model computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_files.h"

namespace cli_unusual_input {

namespace {

namespace fs = std::filesystem;

// The template over its first three days.
void copy_short_template(const cli_workdir& dir) {
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  dir.write("MpiSpeedFactor.dat", "1\n1\n1\n");
  dir.write("template.ctl", replaced(replaced(dir.read("template.ctl"), "31      # end day",
                                              "3       # end day"),
                                     "3       # end month", "1       # end month"));
}

// The text elevation model as a binary double grid (little-endian, as the
// model reads it on this machine) with the cell (row, col) set to nan.
void binary_dem_with_nan(const cli_workdir& dir, int row, int col) {
  std::istringstream in(dir.read("dem.asc"));
  std::vector<double> numbers;
  std::string word;
  for (int k = 0; k < 6; ++k) {
    in >> word >> word;
    numbers.push_back(std::stod(word));
  }
  const auto ncols = static_cast<int>(numbers[0]);
  numbers.resize(12, 0.0);
  while (in >> word) numbers.push_back(std::stod(word));
  double& cell = numbers[static_cast<size_t>(12 + (row - 1) * ncols + col - 1)];
  EXPECT_EQ(cell, -9999) << "the cell lies outside the basin";
  cell = std::nan("");
  std::string bytes(numbers.size() * sizeof(double), '\0');
  std::memcpy(bytes.data(), numbers.data(), bytes.size());
  dir.write("dem.asc", bytes);
}

// The text elevation model with the word of the cell (row, col), a cell
// outside the basin, replaced.
void text_dem_with(const cli_workdir& dir, int row, int col, const std::string& value) {
  std::string text = dir.read("dem.asc");
  size_t at = 0;
  for (int line = 0; line < 6 + row - 1; ++line) at = text.find('\n', at) + 1;
  for (int k = 1; k < col; ++k) at = text.find_first_of(" \t", text.find_first_not_of(" \t", at));
  at = text.find_first_not_of(" \t", at);
  const size_t end = text.find_first_of(" \t\n", at);
  EXPECT_EQ(text.substr(at, end - at), "-9999") << "the cell lies outside the basin";
  dir.write("dem.asc", text.replace(at, end - at, value));
}

// The control file with CRLF line ends, as an editor on Windows saves it.
void control_with_crlf(const cli_workdir& dir) {
  std::string text;
  for (const char c : dir.read("template.ctl"))
    text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  dir.write("template.ctl", text);
}

// Daily observed discharges at the outlet from 25 December 2000 to 20
// January 2001, around the short template's three days: the rows given for
// 2 January ("" for none), and with hourly rows that write the daily value
// at hour 0 and the hour 2 of 2 January twice, as a clock changing back
// does.
std::string observed_days(const std::string& second_of_january, bool hourly = false) {
  std::string text = "observed outlet discharge [m3/s]\nYY MM DD HH outlet\n";
  for (int k = 0; k < 27; ++k) {
    const int year = k < 7 ? 2000 : 2001, month = k < 7 ? 12 : 1, day = k < 7 ? 25 + k : k - 6;
    const std::string date =
        std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + " ";
    if (month == 1 && day == 2) {
      text += second_of_january;
      if (!hourly) continue;
    }
    for (int hour = 0; hour < (hourly ? 24 : 1); ++hour) {
      if (month == 1 && day == 2 && hour == 0) continue;
      const std::string row = date + std::to_string(hour) + " " +
                              std::to_string(hour == 0 ? 0.2 + 0.01 * k : 5.0 + hour) + "\n";
      text += row;
      if (hourly && month == 1 && day == 2 && hour == 2) text += date + "2 9.5\n";
    }
  }
  return text;
}

const std::pair<std::string, std::string> OBSERVED_AT_THE_OUTLET = {
    "none.dat        # no observed discharge: no comparison\n0       # column descriptors",
    "observed.dat\n1       # column descriptors\n1 1"};

// The files of the output folder with their content.
std::map<std::string, std::string> outputs(const cli_workdir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir.file("output")))
    files[item.path().filename().string()] = dir.read("output/" + item.path().filename().string());
  return files;
}

// The entries of one level, as they stand in the file.
std::vector<std::string> entries_of_level(const std::vector<std::string>& lines, int level) {
  const std::string head = "\t<line level=\"" + std::to_string(level) + "\"";
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind(head, 0) == 0) found.push_back(line);
  return found;
}

const std::string FOLDER_RULE =
    "a directory ends with &quot;/&quot;, as the file names follow it directly";

enum class results { unchanged, own };

struct unusual {
  const char* what;
  std::vector<std::pair<std::string, std::string>> control;  // edits of template.ctl
  void (*prepare)(const cli_workdir&);                      // further changes, or nullptr
  std::vector<std::string> warnings;  // every WARNING of the run, in order
  std::vector<std::string> fatal;     // every FATAL entry of the run
  results expected;  // unchanged: the files of the unchanged template
};

const std::vector<unusual>& rows() {
  static const std::vector<unusual> table = {
      {"an output folder named without its /",
       {{"$set $out = output/", "$set $out = output"}},
       nullptr,
       {"DefaultOutputDirectory = output in [output_interval]: &quot;output&quot; is taken as "
        "the folder &quot;output/&quot; (" +
        FOLDER_RULE + ")"},
       {},
       results::unchanged},
      {"an output folder followed by a word",
       {{"DefaultOutputDirectory = $out", "DefaultOutputDirectory = $out results"}},
       nullptr,
       {"DefaultOutputDirectory = output/ results in [output_interval]: the value is one word, "
        "&quot;output/&quot;; the text after the blank is not read"},
       {},
       results::unchanged},
      {"optional keys left out, as the template has them", {}, nullptr, {}, {},
       results::unchanged},
      {"a misspelt key",
       {{"WriteDoubleGrids = 0", "WriteDoubleGrid = 0"}},
       nullptr,
       {"[output_interval]: the line &quot;WriteDoubleGrid = 0&quot; holds the key "
        "&quot;WriteDoubleGrid&quot;, which is none of the keys of the section (WriteAsciiGrids, "
        "WriteDoubleGrids, InitialStateDirectory, DefaultOutputDirectory); the line is not read"},
       {},
       results::unchanged},
      {"a misspelt key of [unsatzon_tuning]",
       {{"[SurfaceRoutingModel]", "[unsatzon_tuning]\nmax_iteration = 50\n\n[SurfaceRoutingModel]"}},
       nullptr,
       {"[unsatzon_tuning]: the line &quot;max_iteration = 50&quot; holds the key "
        "&quot;max_iteration&quot;, which is none of the keys of the section (max_error, "
        "max_iterations); the line is not read"},
       {},
       results::unchanged},
      {"an interval of 0 in a module that is off",
       {{"[interception_model]\n0       # off\n1440", "[interception_model]\n0       # off\n0"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"an interval other than the data's in a module that is off",
       {{"[SiltingUpModel]\n0       # off\n1440", "[SiltingUpModel]\n0       # off\n60"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"the regional superposition on, with an interval it never uses",
       {{"[RegionalSuperposition]\n0       # off\n1440",
         "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 0;"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"the special output on, with an interval it never uses",
       {{"[special_output]\n0\n1440", "[special_output]\n1\n0\nnumfiles = 0;"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"no [special_output]",
       {{"[special_output]\n0\n1440", ""}},
       nullptr,
       {},
       {"error in control file, [special_output]; (EOF)not found!"},
       results::unchanged},
      {"an impervious base: ksat 0 in the lowest horizon",
       {{"ksat = 8e-6 4e-6 1.5e-6;", "ksat = 8e-6 4e-6 0;"}},
       nullptr,
       {},
       {},
       results::own},
      {"nan outside the basin in a binary elevation model",
       {},
       [](const cli_workdir& dir) { binary_dem_with_nan(dir, 1, 1); },
       {"grid ./dem.asc: the value of the cell in row 1, col 1 is no finite number; it lies "
        "outside the zone grid&apos;s data, where no cell is used, and it is taken as nodata, as "
        "are all such cells of the grid"},
       {},
       results::unchanged},
      // Values written as "%d" and "%lf" read them, a file of another
      // system's line ends, and a text grid as a binary one.
      {"a module interval with its unit glued to it",
       {{"1440    # time step [min]", "1440min # time step"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"a unit glued to a year and to a coordinate",
       {{"2001    # start year", "2001y   # start year"},
        {"47.0    # latitude", "47.0deg # latitude"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"a switch followed by a separator",
       {{"WriteAsciiGrids = 1", "WriteAsciiGrids = 1;"}},
       nullptr,
       {},
       {},
       results::unchanged},
      {"a control file with CRLF line ends", {}, control_with_crlf, {}, {}, results::unchanged},
      // The comparison ends with the file's rows, as in a run that ends
      // there: the entry says so.
      {"observed discharges that end before the run",
       {{"none.dat        # no observed discharge: no comparison\n0       # column descriptors",
         "observed.dat\n1       # column descriptors\n1 1"}},
       [](const cli_workdir& dir) {
         dir.write("observed.dat",
                   "observed outlet discharge [m3/s]\nYY MM DD HH outlet\n2001 1 1 0 0.291\n"
                   "2001 1 2 0 0.277\n");
       },
       {"the data of observed discharge file observed.dat end with the row dated 2.1.2001 0 h, "
        "before the step dated 3.1.2001 0 h: the efficiency tables cover the steps up to that "
        "row"},
       {},
       results::own},
      // The rows are paired with the steps by their dates: a day the file
      // lacks is a step without an observation, as a row of -9999 is; rows
      // of the hours between the steps belong to none, and an hour a clock
      // writes twice is taken once.
      {"observed discharges without the row of 2 January",
       {OBSERVED_AT_THE_OUTLET},
       [](const cli_workdir& dir) { dir.write("observed.dat", observed_days("")); },
       {"the observed discharge file observed.dat has no row dated 2.1.2001 0 h, the first date "
        "of a step that it lacks: such a step has no observed value, as with a row of -9999 "
        "(nothing is compared, no routed flow is replaced)"},
       {},
       results::own},
      {"observed discharges with -9999 on 2 January",
       {OBSERVED_AT_THE_OUTLET},
       [](const cli_workdir& dir) {
         dir.write("observed.dat", observed_days("2001 1 2 0 -9999\n"));
       },
       {},
       {},
       results::own},
      {"hourly observed discharges, one hour written twice",
       {OBSERVED_AT_THE_OUTLET},
       [](const cli_workdir& dir) {
         dir.write("observed.dat", observed_days("2001 1 2 0 0.29\n", true));
       },
       {"observed discharge file observed.dat: it writes an hour twice (row 196 is dated 2.1.2001 "
        "2 h), as a clock does that changes back from daylight saving time: the first row of such "
        "an hour is taken"},
       {},
       results::own},
      {"daily observed discharges",
       {OBSERVED_AT_THE_OUTLET},
       [](const cli_workdir& dir) { dir.write("observed.dat", observed_days("2001 1 2 0 0.29\n")); },
       {},
       {},
       results::own},
      // In the last row, which another process reads on three processes.
      {"nan outside the basin in a text elevation model",
       {},
       [](const cli_workdir& dir) { text_dem_with(dir, 26, 2, "nan"); },
       {"grid ./dem.asc: the value &quot;nan&quot; of the cell in row 26, col 2 is no finite "
        "number; it lies outside the zone grid&apos;s data, where no cell is used, and it is "
        "taken as nodata, as are all such cells of the grid"},
       {},
       results::unchanged},
  };
  return table;
}

// The rows on np processes (0: alone); returns the files of the rows whose
// results are their own, for the comparison between process counts.
std::map<std::string, std::map<std::string, std::string>> run_rows(int np) {
  cli_workdir reference;
  copy_short_template(reference);
  const run_result plain = reference.run_velmo(np, {"template.ctl"});
  EXPECT_EQ(plain.status, 0) << plain.output;
  const std::map<std::string, std::string> unchanged = outputs(reference);

  std::map<std::string, std::map<std::string, std::string>> own;
  for (const unusual& r : rows()) {
    SCOPED_TRACE(r.what);
    cli_workdir dir;
    copy_short_template(dir);
    std::string control = dir.read("template.ctl");
    for (const auto& [from, to] : r.control) control = replaced(control, from, to);
    dir.write("template.ctl", control);
    if (r.prepare != nullptr) r.prepare(dir);
    const std::map<std::string, std::string> inputs = files_in(dir.path());
    const run_result run = dir.run_velmo(np, {"template.ctl"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(files_now(dir.path(), inputs), inputs);
    std::string why;
    const std::vector<std::string> lines = diag_xml_lines(dir.read("Velmo_Diag_0.xml"), &why);
    EXPECT_FALSE(lines.empty()) << why;
    std::vector<std::string> warnings, fatal;
    for (const std::string& w : r.warnings) warnings.push_back(diag_line(2, w));
    for (const std::string& f : r.fatal) fatal.push_back(diag_line(0, f));
    EXPECT_EQ(entries_of_level(lines, 2), warnings);
    EXPECT_EQ(entries_of_level(lines, 0), fatal);
    const std::map<std::string, std::string> files = outputs(dir);
    for (const auto& [name, text] : files)
      EXPECT_EQ(text.find("nan"), std::string::npos) << name;
    if (r.expected == results::unchanged) {
      EXPECT_EQ(files, unchanged);
      continue;
    }
    // The division and the state files of each process depend on the count.
    for (const auto& [name, text] : files)
      if (!depends_on_process_count(name)) own[r.what][name] = text;
  }
  return own;
}

TEST(UnusualInput, RunsAsTheModelReadsItAloneAndOnThreeProcesses) {
  const auto alone = run_rows(0);
  const auto divided = run_rows(3);
  // Results of their own do not depend on the process count either.
  EXPECT_EQ(alone, divided);
  // A day the observed file lacks compares as a day of -9999; hourly rows
  // as the daily rows of their steps' hours; and the day of -9999 changes
  // the comparison.
  const auto own_of = [&alone](const char* what) {
    const auto it = alone.find(what);
    return it == alone.end() ? std::map<std::string, std::string>{} : it->second;
  };
  // The routed discharge with its efficiency tables, then every file.
  const auto same = [&own_of](const char* a, const char* b) {
    SCOPED_TRACE(std::string(a) + " and " + b);
    EXPECT_EQ(own_of(a)["qstat.sta"], own_of(b)["qstat.sta"]);
    EXPECT_TRUE(own_of(a) == own_of(b));
  };
  EXPECT_NE(own_of("daily observed discharges")["qstat.sta"].find("LIN. R-SQUARE"),
            std::string::npos);
  same("observed discharges without the row of 2 January",
       "observed discharges with -9999 on 2 January");
  same("hourly observed discharges, one hour written twice", "daily observed discharges");
  EXPECT_NE(own_of("observed discharges with -9999 on 2 January")["qstat.sta"],
            own_of("daily observed discharges")["qstat.sta"]);
}

}  // namespace

}  // namespace cli_unusual_input

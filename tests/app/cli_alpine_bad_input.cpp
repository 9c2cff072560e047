// Bad input in the alpine example, as a user makes it.
//
// Errors of single cells: a land-use altitude shift that moves a sample day
// out of the year at a cell of 5000 m (found while the land-use grids are
// made), and river links that name no routed river (found inside the threaded
// soil-column loop of the first step; rivers that exchange water with the
// soil run on one process only). Two cells are wrong in each case, one in row
// 12 and one in row 22, which different threads handle (on three processes of
// equal speed both lie in one band), or the second in row 50, in the band of
// another process. A silting-up statement that fails in every cell (found
// inside the silting-up cell loop) fails first in the northern rows, which
// lie with the last process. The run ends with the code and the entry of the
// cell first in row order, whatever the process and thread counts.
//
// Counts that would size an allocation: a class count of a table far beyond
// the classes the control file holds, a flow time of 1e12 s. The run ends
// with the error of the table or the grid instead of allocating for the count
// first (which ended in a memory allocation error, or took seconds and
// gigabytes per process below the limit).
//
// Every run leaves the diagnostics file closed and no nan in any file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"

namespace cli_alpine_bad_input {

namespace {

namespace fs = std::filesystem;

std::string replaced_all(std::string text, const std::string& from, const std::string& to,
                         int expected_count) {
  int count = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
    ++count;
  }
  EXPECT_EQ(count, expected_count) << from;
  return text;
}

// The text grid with the value of (row, col) replaced; rows and columns from 1.
std::string with_cell(const std::string& grid, int row, int col, const std::string& value) {
  std::istringstream in(grid);
  std::string out;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (line_number == 6 + row) {
      std::istringstream words(line);
      std::string word;
      std::string rebuilt;
      for (int c = 1; words >> word; ++c) {
        if (c == col) word = value;
        rebuilt += (c > 1 ? " " : "") + word;
      }
      line = rebuilt;
    }
    out += line + "\n";
  }
  return out;
}

// The word of the text grid at (row, col).
std::string value_at(const std::string& grid, int row, int col) {
  std::istringstream in(grid);
  std::string line;
  for (int k = 0; k < 6 + row; ++k) std::getline(in, line);
  std::istringstream words(line);
  std::string word;
  for (int c = 1; c <= col; ++c) words >> word;
  return word;
}

// The example's inputs in dir, its control file ending after two days;
// processes of equal speed, so that every run divides the grid alike.
void copy_two_day_example(const cli_workdir& dir) {
  dir.write("alpine.ctl", copy_alpine_example(dir, 2, 1, 2001));
}

// 0.05 days per m above 400 m: day 180 of the third fix point becomes 410 at
// the cell of 5000 m in row 12, column 16, and 390 at the second cell, of
// 4600 m; the example's own cells (at most 1850 m) stay inside the year.
void shift_sample_days_out_of_the_year(const cli_workdir& dir, int second_row, int second_col) {
  dir.write("alpine.ctl", replaced_all(dir.read("alpine.ctl"), "AltDep = 0 0 0 0 0;",
                                       "AltDep = 0 0.05 0.05 0.05 0;", 3));
  dir.write("dem.asc", with_cell(with_cell(dir.read("dem.asc"), 12, 16, "5000"), second_row,
                                 second_col, "4600"));
}

// Files written by the run that hold "nan"; the inputs left out.
std::vector<std::string> files_with_nan(const cli_workdir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext == ".asc" || ext == ".dat" || ext == ".ctl") continue;
    const std::string relative = entry.path().string().substr(dir.path().size() + 1);
    if (dir.read(relative).find("nan") != std::string::npos) found.push_back(relative);
  }
  return found;
}

TEST(AlpineBadInput, FirstWrongCellInRowOrderEndsTheRunOnAnyProcessAndThreadCount) {
  struct row {
    const char* name;
    void (*prepare)(const cli_workdir&);
    std::vector<int> process_counts;   // 0: alone
    int code;
    std::vector<std::string> entries;  // level 0, as they stand in the file
    // Of the cell second in row order: never shows. The processes agree on
    // the first cell, so its entries stand in the file as one process writes
    // them, whichever process holds it.
    const char* second;
  } rows[] = {
      {"sample day shifted out of the year",
       [](const cli_workdir& dir) { shift_sample_days_out_of_the_year(dir, 22, 8); },
       {0, 3},
       152,
       {";--ERROR--;altitude correction resulted in a Julian day of 410 for fix point 3 (JD "
        "should be between 1 and 366)",
        "Coordinates: i=12, j=16;Layer=1;Altitude=5000m;Julday=1;Landuse Code=1;TStart=-1",
        "exceptions in ModellApplication::init() caught!"},
       "Julian day of 390"},
      // The second cell in the band of process 0, which on its own would
      // report it before the entry of process 2 reaches it.
      {"sample days shifted out of the year in the bands of two processes",
       [](const cli_workdir& dir) { shift_sample_days_out_of_the_year(dir, 50, 30); },
       {0, 3},
       152,
       {";--ERROR--;altitude correction resulted in a Julian day of 410 for fix point 3 (JD "
        "should be between 1 and 366)",
        "Coordinates: i=12, j=16;Layer=1;Altitude=5000m;Julday=1;Landuse Code=1;TStart=-1",
        "exceptions in ModellApplication::init() caught!"},
       "Julian day of 390"},
      {"river links without a routed river",
       [](const cli_workdir& dir) {
         // Links are looked up in the soil columns once rivers exchange
         // water with the soil.
         dir.write("alpine.ctl",
                   replaced_all(dir.read("alpine.ctl"),
                                "1       # surface water interaction: groundwater seeps into "
                                "the streams",
                                "2       # surface water interaction", 1));
         dir.write("river_links.asc",
                   with_cell(with_cell(dir.read("river_links.asc"), 12, 16, "97"), 22, 8, "98"));
       },
       {0},  // rivers that exchange water with the soil run on one process only
       199,
       {";; -- error! --;;There is a river link &quot;97&quot; from the river link grid;which "
        "is not valid for the current routing structure -&gt; there is no routing ;description "
        "for a river with code 97;Please check your River link grid if there are cells defined "
        "as routing link 97 and replace those values by nodata (-9999).;--;;",
        "Exception in Modellapplication::run() caught!"},
       "river link &quot;98"},
      {"a silting-up statement that fails in every cell",
       [](const cli_workdir& dir) {
         // The example's zones begin at row 6, column 63: on three
         // processes that cell lies in the band of the last.
         std::string control = replaced_all(dir.read("alpine.ctl"), "[standard_grids]\n15\n",
                                            "[standard_grids]\n16\nnone.asc SurfStorSiltingUp "
                                            "fillcode = 0 readcode = 0 defaultValue = 0\n",
                                            1);
         control = replaced_all(control, "[SiltingUpModel]\n0\n1440\n",
                                "[SiltingUpModel]\n1\n1440\n3\nsdisp.stat 0\nqdsu.stat 0\n"
                                "sdisp.asc\n0\npause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\n"
                                "qdsu.asc\n0\n1 2 3\n2.0 2.0 2.0\n0\n"
                                "SiltingUpExpressions { X = 1; Y = 0.5!; V = 2; }\n",
                                1);
         dir.write("alpine.ctl", control);
       },
       {0, 2, 3},
       403,
       {";--error--;in instance SiltingUpModel;expression Y=0.5! could not be parsed correctly. "
        "Parser message: Error: Integer value expected in function factorial (col -1)",
        "in modul SiltingUpModel: the error above arose in the cell at row 6, column 63",
        "Exception in Modellapplication::run() caught!"},
       "row 6, column 64"},
  };
  {
    // The cells lie in the basin.
    cli_workdir dir;
    copy_two_day_example(dir);
    const std::string dem = dir.read("dem.asc");
    EXPECT_NE(value_at(dem, 12, 16), "-9999");
    EXPECT_NE(value_at(dem, 22, 8), "-9999");
    EXPECT_NE(value_at(dem, 50, 30), "-9999");
  }
  for (const row& r : rows) {
    for (int np : r.process_counts) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np) + ", threads " +
                     std::to_string(threads));
        cli_workdir dir;
        copy_two_day_example(dir);
        r.prepare(dir);
        const run_result result = dir.run_velmo(np, {"alpine.ctl"}, "", threads);
        // The exit status keeps the low byte of the code.
        EXPECT_EQ(result.status, r.code % 256) << result.output;
        std::string why;
        const std::string xml = dir.read("Velmo_Diag_0.xml");
        const auto lines = diag_xml_lines(xml, &why);
        ASSERT_FALSE(lines.empty()) << why;
        for (const std::string& entry : r.entries)
          EXPECT_NE(xml.find(diag_line(0, entry)), std::string::npos)
              << entry << "\n" << xml;
        EXPECT_NE(xml.find(diag_line(0, "Program aborted with exit code " +
                                            std::to_string(r.code))),
                  std::string::npos);
        EXPECT_EQ(xml.find(r.second), std::string::npos) << xml;
        EXPECT_EQ(files_with_nan(dir), std::vector<std::string>{});
        EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
      }
    }
  }
}

TEST(AlpineBadInput, CountsBeyondTheInputEndTheSetUpBeforeTheyAreAllocated) {
  struct row {
    const char* name;
    const char* file;  // changed file
    const char* from;
    const char* to;
    int code;
    const char* entry;  // level 0, as it stands in the file
  } rows[] = {
      {"land-use classes", "alpine.ctl", "[landuse_table]\n3\n", "[landuse_table]\n2000000000\n",
       29, "landuse table code 4: some values could not be read;;"},
      {"soil types", "alpine.ctl", "[soil_table]\n2\n", "[soil_table]\n2000000000\n", 30,
       "soil table code 3: some values could not be read;;"},
      {"flow time of 1e12 s", "flow_times.asc", "", "1e12", 61,
       "in flow-travel-time grid ./flow_times.asc: the value 1e+12 of the cell [12][16] gives "
       "more than 1000000 travel-time zones of 1440 min (a flow time must be finite and well "
       "below the length of any run)"},
  };
  for (const row& r : rows) {
    for (int np : {0, 3}) {
      SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np));
      cli_workdir dir;
      copy_two_day_example(dir);
      if (*r.from != '\0')
        dir.write(r.file, replaced_all(dir.read(r.file), r.from, r.to, 1));
      else
        dir.write(r.file, with_cell(dir.read(r.file), 12, 16, r.to));
      const run_result result = dir.run_velmo(np, {"alpine.ctl"});
      EXPECT_EQ(result.status, r.code) << result.output;
      std::string why;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      ASSERT_FALSE(diag_xml_lines(xml, &why).empty()) << why;
      EXPECT_NE(xml.find(diag_line(0, r.entry)), std::string::npos) << xml;
      EXPECT_NE(xml.find(diag_line(0, "exceptions in ModellApplication::init() caught!")),
                std::string::npos);
      EXPECT_EQ(files_with_nan(dir), std::vector<std::string>{});
    }
  }
}

}  // namespace

}  // namespace cli_alpine_bad_input

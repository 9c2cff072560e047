// Numbers no real basin can have, as a user writes them by mistake: the time
// interval 0 of a module that is on, an interval of "nan" or "-inf", a
// sub-step count beyond an int, nan or -inf as one elevation in the basin of
// a text or a binary elevation model (outside the basin no cell is used:
// cli_unusual_input.cpp), and nan as the default value that fills a
// standard grid. Each run
// ends before the time loop with its code and a FATAL entry naming the
// section, the key or the file and cell, the diagnostics file closed and
// well formed, and no nan in any file written; alone and on three processes.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace cli_bad_numbers {

namespace {

// The text grid with the word of the cell (row, col) replaced.
std::string with_cell_value(const std::string& grid, int row, int col, const std::string& value) {
  std::istringstream header(grid);
  std::string word;
  int ncols = 0;
  header >> word >> ncols;
  size_t at = 0;
  for (int line = 0; line < 6; ++line) at = grid.find('\n', at) + 1;
  for (int k = 1; k < (row - 1) * ncols + col; ++k) {
    at = grid.find_first_not_of(" \t\n", at);
    at = grid.find_first_of(" \t\n", at);
  }
  at = grid.find_first_not_of(" \t\n", at);
  const size_t end = grid.find_first_of(" \t\n", at);
  return grid.substr(0, at) + value + grid.substr(end);
}

// The text grid as a binary double grid (little-endian, as the model reads
// it on this machine), with the seventh cell of its second row, a cell of
// the basin, set to nan.
std::string as_binary_with_nan(const std::string& grid) {
  std::istringstream in(grid);
  std::vector<double> numbers;
  std::string word;
  for (int k = 0; k < 6; ++k) {
    in >> word >> word;
    numbers.push_back(std::stod(word));
  }
  numbers.resize(12, 0.0);
  while (in >> word) numbers.push_back(std::stod(word));
  const auto ncols = static_cast<size_t>(numbers[0]);
  numbers[12 + ncols + 6] = std::nan("");
  std::string bytes(numbers.size() * sizeof(double), '\0');
  std::memcpy(bytes.data(), numbers.data(), bytes.size());
  return bytes;
}

// Files under the working directory that hold "nan", the inputs left out;
// the refusal's own entry, which may quote the "nan" of the input, is taken
// out of the text first.
std::vector<std::string> files_with_nan(const cli_workdir& dir, const std::string& entry_text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.rfind("basin.ctl", 0) == 0 || name == "dem.asc") continue;  // inputs and the copy
    const std::string relative = entry.path().string().substr(dir.path().size() + 1);
    std::string text = dir.read(relative);
    for (size_t at = text.find(entry_text); at != std::string::npos; at = text.find(entry_text))
      text.erase(at, entry_text.size());
    if (text.find("nan") != std::string::npos) found.push_back(relative);
  }
  return found;
}

TEST(BadNumbers, EndBeforeTheTimeLoopWithTheirCodeAndEntry) {
  struct row {
    const char* name;
    const char* from;  // text of the control file replaced ("" for the grid case)
    const char* to;
    int code;
    const char* entry;
    const char* then;  // the entry after it ("": any)
  } rows[] = {
      {"snow interval 0", "[snow_model]\n0\n60", "[snow_model]\n1\n0", 17,
       "error in control file: the time interval for [snow_model] is 0 minutes; it must be a "
       "finite value above 0",
       ""},
      // Read, so named as written, never as a value not found.
      {"snow interval nan", "[snow_model]\n0\n60", "[snow_model]\n0\nnan", 17,
       "error in control file, time interval for ; [snow_model]: the value &quot;nan&quot; is "
       "not a number",
       ""},
      {"evapotranspiration interval -inf", "[evapotranspiration]\n0\n60",
       "[evapotranspiration]\n0\n-inf", 17,
       "error in control file, time interval for ; [evapotranspiration]: the value "
       "&quot;-inf&quot; is infinite, but only a limit or a search distance may be",
       ""},
      // Read into an int it wrapped to -1294967296.
      {"sub-step count beyond an int", "[soil_surface_groundwater_substeps]\n1",
       "[soil_surface_groundwater_substeps]\n3000000000", 17,
       "error in control file, sub step counter; [soil_surface_groundwater_substeps]: the value "
       "&quot;3000000000&quot; lies beyond the range of this whole number, -2147483648 to "
       "2147483647",
       ""},
      // The cell of the binary case below, in the basin: the reader's entry
      // as it words it, then one that names the word.
      {"nan elevation", "", "nan", 22,
       "error reading ascii grid ./dem.asc in ASCII-Format in row 2, col 7",
       "the value &quot;nan&quot; is no finite number"},
      {"-inf elevation", "", "-inf", 22,
       "error reading ascii grid ./dem.asc in ASCII-Format in row 2, col 7",
       "the value &quot;-inf&quot; is no finite number"},
      {"nan elevation in a binary grid", "", "binary", 22,
       "error reading grid ./dem.asc: the value of the cell in row 2, col 7 is no finite number",
       ""},
      // Filled every cell of the basin with 0 without a word.
      {"nan as the default value of a standard grid", "defaultValue = 2.0", "defaultValue = nan",
       17,
       "error in control file, defaultValue; [standard_grids] grid initial_gw_depth: the value "
       "&quot;nan&quot; is no finite number, but it is the value of every cell of the basin "
       "(readcode 0)",
       ""},
  };
  for (const row& r : rows) {
    for (int np : {0, 3}) {
      SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np));
      cli_workdir dir;
      copy_example_basin(dir);
      if (*r.from != '\0')
        dir.write("basin.ctl", replaced(dir.read("basin.ctl"), r.from, r.to));
      else if (std::string(r.to) == "binary")
        dir.write("dem.asc", as_binary_with_nan(dir.read("dem.asc")));
      else
        dir.write("dem.asc", with_cell_value(dir.read("dem.asc"), 2, 7, r.to));
      const std::map<std::string, std::string> inputs = files_in(dir.path());
      const run_result result = dir.run_velmo(np, {"basin.ctl"});
      EXPECT_EQ(result.status, r.code) << result.output;
      EXPECT_EQ(files_now(dir.path(), inputs), inputs);
      std::string why;
      const auto lines = diag_xml_lines(dir.read("Velmo_Diag_0.xml"), &why);
      ASSERT_FALSE(lines.empty()) << why;
      auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      };
      const auto at = std::find(lines.begin(), lines.end(), diag_line(0, r.entry));
      EXPECT_TRUE(at != lines.end()) << dir.read("Velmo_Diag_0.xml");
      if (*r.then != '\0' && at != lines.end()) {
        EXPECT_TRUE(at + 1 != lines.end() && at[1] == diag_line(0, r.then))
            << dir.read("Velmo_Diag_0.xml");
      }
      EXPECT_TRUE(has(diag_line(0, "Program aborted with exit code " + std::to_string(r.code))));
      EXPECT_EQ(files_with_nan(dir, *r.then != '\0' ? r.then : r.entry),
                std::vector<std::string>{});
      EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
    }
  }
}

}  // namespace

}  // namespace cli_bad_numbers

// Input that looks unusual but that the file formats allow, as users' stored
// files hold it: a text grid whose lines do not follow its rows (on one and
// on three processes, which parse a text grid together), text after a number
// where the format ignores it, and an infinite limit or search distance of
// an interpolation. Each runs and writes exactly the files the plain
// spelling of the same input writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"

namespace cli_unusual_formats {

namespace {

namespace fs = std::filesystem;

std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text grid with its body rewritten: values_per_line values on each line
// (0: the whole body on one line), whatever the rows.
std::string rewrapped(const std::string& grid, int values_per_line) {
  std::istringstream in(grid);
  std::string header;
  std::string line;
  for (int k = 0; k < 6 && std::getline(in, line); ++k) header += line + "\n";
  std::string body;
  std::string word;
  for (int k = 1; in >> word; ++k)
    body += word + (values_per_line > 0 && k % values_per_line == 0 ? "\n" : " ");
  return header + body + "\n";
}

// Every file the run wrote into its output folder, by name, with the working
// directory's path taken out (two runs work in different directories).
std::map<std::string, std::string> outputs(const cli_workdir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.file("output"))) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().string().substr(dir.path().size() + 1);
    std::string text = dir.read(relative);
    for (size_t at = text.find(dir.path()); at != std::string::npos; at = text.find(dir.path()))
      text.replace(at, dir.path().size(), "<dir>");
    files[relative] = text;
  }
  return files;
}

struct run_of_files {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> files;
};

// The alpine example over its first day with edit applied, on np processes.
using example_edit = std::function<void(const cli_workdir&, std::string&)>;

run_of_files run_example(int np, const example_edit& edit) {
  cli_workdir dir;
  std::string control = copy_alpine_example(dir, 2, 1, 2001);
  edit(dir, control);
  dir.write("alpine.ctl", control);
  const run_result run = dir.run_velmo(np, {"alpine.ctl"});
  return {run.status, run.output, outputs(dir)};
}

TEST(UnusualFormats, RunsAsItsPlainSpellingRuns) {
  struct row {
    const char* what;
    std::vector<int> process_counts;
    example_edit edit;
    // What the run's files hold differently from the plain run's: a text of
    // the plain run's files and what stands there instead ("" for none).
    std::string plain_text;
    std::string unusual_text;
  };
  const std::vector<row> rows = {
      {"elevation model wrapped at 7 values per line, rows of 90",
       {1, 3},
       [](const cli_workdir& dir, std::string&) {
         dir.write("dem.asc", rewrapped(dir.read("dem.asc"), 7));
       },
       "", ""},
      {"land-use grid with all its rows on one line",
       {1, 3},
       [](const cli_workdir& dir, std::string&) {
         dir.write("landuse.asc", rewrapped(dir.read("landuse.asc"), 0));
       },
       "", ""},
      {"a unit after a number of a land-use class",
       {1},
       [](const cli_workdir&, std::string& control) {
         control = replaced_once(control, "LimitReduWet = 0.5; HReduDry = 3.45;",
                                 "LimitReduWet = 0.5; HReduDry = 3.45m;");
       },
       "", ""},
      {"standard-grid keys followed by a comma or a semicolon",
       {1},
       [](const cli_workdir&, std::string& control) {
         control = replaced_once(
             control,
             "none.asc max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.005",
             "none.asc max_ponding_storage fillcode = 0, readcode = 0; defaultValue = 0.005;");
       },
       "", ""},
      {"limits of results of -inf and inf",
       {1},
       [](const cli_workdir&, std::string& control) {
         control = replaced_once(control, "-60     # lower limit of results",
                                 "-inf    # lower limit of results");
         control = replaced_once(control, "60      # upper limit of results",
                                 "inf     # upper limit of results");
         control = replaced_once(control, "500     # upper limit of results",
                                 "inf     # upper limit of results");
       },
       "", ""},
      // The statistics header of the interpolation names the distance.
      {"search distance inf",
       {1},
       [](const cli_workdir&, std::string& control) {
         control = replaced_once(control, "20000   # maximum distance [m]\n0       # anisotropy "
                                          "slope [deg]\n1       # anisotropy ratio b/a\n0       #",
                                 "inf     # maximum distance [m]\n0       # anisotropy "
                                 "slope [deg]\n1       # anisotropy ratio b/a\n0       #");
       },
       "maxentf =    20000", "maxentf =      inf"},
  };
  for (int np : {1, 3}) {
    const run_of_files plain = run_example(np, [](const cli_workdir&, std::string&) {});
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_FALSE(plain.files.empty());
    for (const row& r : rows) {
      if (std::find(r.process_counts.begin(), r.process_counts.end(), np) ==
          r.process_counts.end())
        continue;
      SCOPED_TRACE(std::string(r.what) + ", processes " + std::to_string(np));
      const run_of_files unusual = run_example(np, r.edit);
      EXPECT_EQ(unusual.status, 0) << unusual.output;
      if (unusual.status != 0) continue;
      std::map<std::string, std::string> expected = plain.files;
      if (!r.plain_text.empty()) {
        bool found = false;
        for (auto& [name, text] : expected)
          for (size_t at = text.find(r.plain_text); at != std::string::npos;
               at = text.find(r.plain_text, at)) {
            text.replace(at, r.plain_text.size(), r.unusual_text);
            found = true;
          }
        EXPECT_TRUE(found) << r.plain_text;
      }
      ASSERT_EQ(unusual.files.size(), expected.size());
      for (const auto& [name, text] : expected) {
        const auto it = unusual.files.find(name);
        ASSERT_NE(it, unusual.files.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs";
      }
    }
  }
}

}  // namespace

}  // namespace cli_unusual_formats

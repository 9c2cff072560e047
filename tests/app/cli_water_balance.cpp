// scripts/water_balance.py on runs of the template basin: it reads the
// control file as the program does (symbols, comments, the output folder),
// finds the statistics of every term, and the balance closes to the rounding
// of the written values; a runoff or storage changed by 1 mm after the run
// makes it fail; a statistic it needs that is off, and travel times beyond
// one step, are said instead of being balanced wrongly.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/cli_support.h"
#include "support/text_files.h"

namespace cli_water_balance {

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT =
    (fs::path(VELMO_EXAMPLES).parent_path() / "scripts" / "water_balance.py").string();

using edits = std::vector<std::pair<std::string, std::string>>;

// The template in dir with its control file edited.
void copy_template(const cli_workdir& dir, const edits& changes) {
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  std::string control = dir.read("template.ctl");
  for (const auto& [from, to] : changes) control = replaced(control, from, to);
  dir.write("template.ctl", control);
  dir.write("MpiSpeedFactor.dat", "1\n");
}

run_result run_template(const cli_workdir& dir) { return dir.run_velmo(1, {"template.ctl"}); }

run_result balance(const cli_workdir& dir) {
  return run_shell("cd " + shell_quote(dir.path()) + " && python3 " + shell_quote(SCRIPT) +
                   " template.ctl 2>&1");
}

// Every value of the last dated row of a statistics file (the subbasin and
// the basin) raised by 1 mm.
void add_a_millimetre(const cli_workdir& dir, const std::string& name) {
  std::string text = dir.read(name);
  const size_t row = text.rfind('\n', text.size() - 2) + 1;
  std::istringstream fields(text.substr(row));
  std::string raised, field;
  for (int k = 0; std::getline(fields, field, '\t'); ++k)
    raised += (k == 0 ? "" : "\t") + (k < 4 ? field : std::to_string(std::stod(field) + 1.0));
  text.replace(row, text.size() - row, raised + "\n");
  dir.write(name, text);
}

// A text grid with every value above 0 multiplied by factor (the values
// one per line, as a text grid may hold them).
std::string scaled_grid(const std::string& grid, double factor) {
  std::istringstream in(grid);
  std::string result, line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) result += line + "\n";
  std::ostringstream values;
  values.precision(12);
  for (double v = 0; in >> v;) values << (v > 0 ? v * factor : v) << "\n";
  return result + values.str();
}

struct control_case {
  const char* name;
  edits changes;
};

TEST(WaterBalanceScript, TheTemplatesBalanceClosesHoweverTheControlFileNamesItsFiles) {
  const std::vector<control_case> cases = {
      {"as shipped", {}},
      // The output folder through a symbol that uses another one and lacks
      // its "/" (the program takes the folder, with a WARNING); a statistics
      // name made of "//" and a symbol defined below its use; a comment that
      // takes the character before its "#" with it.
      {"symbols, comments, a folder without its slash",
       {{"$set $out = output/\n", "$set $part = out\n$set $out = $part//put\n"},
        {"qg.sta 2001", "$total//.sta 2001"},
        {"etr.sta 2001\n", "etr.sta 20011# the comment takes the last 1\n"},
        {"[special_output]", "$set $total = qg\n[special_output]"}}},
  };
  for (const control_case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_workdir dir;
    copy_template(dir, c.changes);
    const run_result velmo = run_template(dir);
    ASSERT_EQ(velmo.status, 0) << velmo.output;
    ASSERT_TRUE(dir.exists("output/qg.sta") && dir.exists("output/etr.sta"));

    const run_result r = balance(dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n2001  2001-01-01  2001-03-31  "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("balance closed"), std::string::npos) << r.output;
  }
}

TEST(WaterBalanceScript, OneMillimetreOfRunoffOrStorageMoreIsSeen) {
  cli_workdir dir;
  copy_template(dir, {});
  const run_result velmo = run_template(dir);
  ASSERT_EQ(velmo.status, 0) << velmo.output;
  ASSERT_EQ(balance(dir).status, 0);
  // One file at a time, put back before the next: the runoff, a storage,
  // and the outflow of the interflow storage, by which the balance knows
  // what that storage holds.
  for (const char* name : {"output/qg.sta", "output/snow_storage.sta", "output/qi.sta"}) {
    SCOPED_TRACE(name);
    const std::string kept = dir.read(name);
    add_a_millimetre(dir, name);
    const run_result r = balance(dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("FAILED"), std::string::npos) << r.output;
    dir.write(name, kept);
  }
}

TEST(WaterBalanceScript, SaysWhatItCannotBalance) {
  // A statistic of a term switched off: named with its section and line,
  // before any file is read.
  {
    cli_workdir dir;
    copy_template(dir, {{"qd.sta 2001", "qd.sta 0"}});
    const run_result r = balance(dir);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[unsatzon_model] line 18, direct runoff QD: qd.sta 0"),
              std::string::npos)
        << r.output;
  }
  // Travel times of up to 31 h in daily steps: part of the runoff waits a
  // day in the queues, which no statistic shows.
  {
    cli_workdir dir;
    copy_template(dir, {});
    dir.write("flow_times.asc", scaled_grid(dir.read("flow_times.asc"), 10));
    const run_result velmo = run_template(dir);
    ASSERT_EQ(velmo.status, 0) << velmo.output;
    ASSERT_NE(dir.read("modell_0.log").find("(  2\tZonen)"), std::string::npos)
        << dir.read("modell_0.log");
    const run_result r = balance(dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("NOTE: runoff waits up to 1 step in the travel-time queues"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("balance closed"), std::string::npos) << r.output;
  }
}

}  // namespace

}  // namespace cli_water_balance

// scripts/water_balance.py on runs of the template basin: it reads the
// control file as the program does (symbols, comments, the output folder),
// finds the statistics of every term, and the balance closes to the rounding
// of the written values; a runoff or storage changed by 1 mm after the run
// makes it fail; a statistic it needs that is off, and travel times beyond
// one step, are said instead of being balanced wrongly. A spin-up's
// repetitions are balanced each on its own, and the first step of a run
// that reads a state from the storages the run before it ended with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The template's control file in dir, edited.
void write_control(const cli_workdir& dir, const edits& changes) {
  std::ifstream in(fs::path(VELMO_EXAMPLES) / "template" / "template.ctl");
  std::ostringstream text;
  text << in.rdbuf();
  std::string control = text.str();
  for (const auto& [from, to] : changes) control = replaced(control, from, to);
  dir.write("template.ctl", control);
}

// The template in dir with its control file edited.
void copy_template(const cli_workdir& dir, const edits& changes) {
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  write_control(dir, changes);
  dir.write("MpiSpeedFactor.dat", "1\n");
}

run_result run_template(const cli_workdir& dir) { return dir.run_velmo(1, {"template.ctl"}); }

run_result balance(const cli_workdir& dir, const std::string& arguments = "template.ctl") {
  return run_shell("cd " + shell_quote(dir.path()) + " && python3 " + shell_quote(SCRIPT) + " " +
                   arguments + " 2>&1");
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

// The station files' dates moved back by 31 days: their January to March
// 2001 becomes December 2000 to February 2001, a period over the turn of a
// year.
void move_stations_back_a_month(const cli_workdir& dir) {
  namespace chrono = std::chrono;
  for (const char* name : {"temperature.dat", "precipitation.dat"}) {
    std::istringstream in(dir.read(name));
    std::string moved, line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      int y = 0;
      unsigned m = 0, d = 0;
      if (words >> y >> m >> d) {
        const chrono::year_month_day date{chrono::sys_days{chrono::year{y} / m / d} -
                                          chrono::days{31}};
        std::string rest;
        std::getline(words, rest);
        line = std::to_string(static_cast<int>(date.year())) + " " +
               std::to_string(static_cast<unsigned>(date.month())) + " " +
               std::to_string(static_cast<unsigned>(date.day())) + rest;
      }
      moved += line + "\n";
    }
    dir.write(name, moved);
  }
}

// The template over December 2000 to February 2001 as a link of a chain in
// the working folder: the soil's and the snow's state written at the end,
// read with readgrid as given.
edits chain_link(int readgrid) {
  edits changes = {{"$set $out = output/\n", "$set $out = ./\n"},
                   {"1       # start month\n2001", "12      # start month\n2000"},
                   {"31      # end day\n3       # end month", "28      # end day\n2       # end month"}};
  for (const char* grid : {"theta.stack", "hh.stack", "hgeo.stack", "gw_depth.asc", "gw_theta.asc",
                           "gw_level.asc", "baseflow.asc", "snow_solid.asc", "snow_liquid.asc",
                           "snow_total.asc", "snowdays.asc", "snowage.asc"})
    changes.emplace_back(std::string("\n") + grid + "\n0\n", std::string("\n") + grid + "\n3\n");
  const std::string read = std::to_string(readgrid) + "       # readgrid: ";
  changes.emplace_back("0       # readgrid: initial soil state", read + "initial soil state");
  changes.emplace_back("0       # readgrid: start without snow", read + "start without snow");
  return changes;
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

TEST(WaterBalanceScript, ASpinUpsRepetitionsAndTheFirstStepOfTheRunAfterIt) {
  cli_workdir dir;
  edits spin_up = chain_link(0);
  spin_up.emplace_back("[SpinUp]\n0\n", "[SpinUp]\n1\n0 2\n1\nelevation_model 50 linear\n");
  copy_template(dir, spin_up);
  move_stations_back_a_month(dir);
  const run_result spin = run_template(dir);
  ASSERT_EQ(spin.status, 0) << spin.output;

  // The statistics hold December to February twice: each repetition is
  // balanced on its own, its first year from the end of the one before.
  const run_result r = balance(dir);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("balance closed"), std::string::npos) << r.output;
  for (const char* row : {"\nrepetition 1 of 2\n", "\n2000  2000-12-01  2000-12-31  ",
                          "\n2001  2000-12-31  2001-02-28  ",
                          "\nrepetition 2 of 2 (its first year from the storages at the end of "
                          "repetition 1)\n",
                          "\n2000  2001-02-28  2000-12-31  "})
    EXPECT_NE(r.output.find(row), std::string::npos) << row << "\n" << r.output;

  // The run that reads the spin-up's state, its first step balanced from
  // the spin-up's last: a millimetre less soil water there is seen.
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("spin-up"));
  for (const auto& item : fs::directory_iterator(dir.path()))
    if (item.path().extension() == ".sta")
      fs::copy_file(item.path(), dir.file("spin-up/" + item.path().filename().string()));
  write_control(dir, chain_link(1));
  const run_result next = run_template(dir);
  ASSERT_EQ(next.status, 0) << next.output;
  const run_result handover = balance(dir, "template.ctl --before spin-up");
  EXPECT_EQ(handover.status, 0) << handover.output;
  EXPECT_NE(handover.output.find("\n2000  2001-02-28  2000-12-31  "), std::string::npos)
      << handover.output;
  EXPECT_NE(handover.output.find("balance closed"), std::string::npos) << handover.output;
  add_a_millimetre(dir, "spin-up/soil_water.sta");
  const run_result less = balance(dir, "template.ctl --before spin-up");
  EXPECT_EQ(less.status, 1) << less.output;
  EXPECT_NE(less.output.find("FAILED"), std::string::npos) << less.output;
}

}  // namespace

}  // namespace cli_water_balance

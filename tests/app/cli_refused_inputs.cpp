// Inputs that describe no soil and no weather, run as a user would
// on the example basin with one process and with three: each is refused
// before the time loop with its code and an entry naming the value and the
// rule; a meteorological input whose stations hold no valid value for some
// steps runs as before but says so once per run of such steps. What stands
// at the name of a file the run reads or writes (a pipe, a device) is
// refused naming it, with the code of that file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/text_files.h"

namespace cli_refused_inputs {

namespace {

// The control file with the two lines behind section replaced by text.
std::string with_section(std::string control, const std::string& section,
                         const std::string& text) {
  const size_t start = control.find(section + "\n");
  EXPECT_NE(start, std::string::npos) << section;
  const size_t end = control.find("\n[", start + 1);
  return control.substr(0, start) + text + control.substr(end + 1);
}

std::string station_table(const std::string& rows) {
  return "stations of the example\nYY MM DD HH 780 700 690 650\n"
         "YY MM DD HH 600350 601550 600450 601750\n"
         "YY MM DD HH 201150 201250 200350 200450\n"
         "YY MM DD HH north east west outlet\n" +
         rows;
}

// One input "temperature" by inverse distances over temperature.txt.
std::string with_temperature(const std::string& control, const std::string& nodata) {
  std::string c = with_section(control, "[meteo_data_count]", "[meteo_data_count]\n1\n\n");
  c = with_section(c, "[meteo_names]", "[meteo_names]\ntemperature\n\n");
  return c + "\n[temperature]\n1 method\ntemperature.txt\nnone.txt name of the regression file "
             "in\ntemperature.asc name of the result grid in\n0 grid write code\n1 scaling "
             "factor\ntemperature.sta 0 name of the statistic result file in\n" +
         nodata +
         " nodata value in\n2 idw-weight in\n0.5 fraction\n20000 maximum distance in\n0 "
         "slope\n1 anisotropy b/a\n-100 lower limit\n-90 upper limit\n100 lower replacement\n90 "
         "upper replacement\n0 SzenUse in\n\n";
}

struct refusal {
  const char* what;
  std::string control;  // from the example's control file
  std::string stations;  // temperature.txt (empty: none)
  int code;
  std::string entry;  // as the diagnostics file holds it, escaped
  std::string then;   // the whole entry after it (empty: any)
};

std::vector<refusal> refusals(const std::string& example) {
  return {
      {"soil water content above 1",
       with_section(example, "[soil_table]",
                    "[soil_table]\n1\n1 loam method MultipleHorizons {\n  layers = 2;\n  ksat = "
                    "1e-5; theta_sat = 1.5; theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness "
                    "= 0.2;\n}\n\n"),
       "", 29,
       "soil table code 1: theta_sat of layer 1 is 1.5, but 0 &lt;= theta_res &lt; theta_sat "
       "&lt;= 1 must hold (theta_res is 0.05)",
       ""},
      {"saturated conductivity beyond any soil",
       with_section(example, "[soil_table]",
                    "[soil_table]\n1\n1 loam method MultipleHorizons {\n  layers = 2;\n  ksat = "
                    "1e300; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness "
                    "= 0.2;\n}\n\n"),
       "", 29,
       "soil table code 1: ksat of layer 1 is 1e+300, but the saturated conductivity must be at "
       "most 10 m/s",
       ""},
      {"van Genuchten n beyond any soil, old one-line form",
       with_section(example, "[soil_table]",
                    "[soil_table]\n1\n1 loam 25 35 1e-5 300 1 0.4 0.05 2 50 5 1.0 1000 0.5\n\n"),
       "", 30, "soil table code 1: Par_n of layer 1 is 50, but van Genuchten n must be at most 20",
       ""},
      {"nodata bound written as in grid files", with_temperature(example, "-9999"),
       station_table("2001 1 1 0 -3.5 -1.0 2.5 4.0\n"), 49,
       "nodata value in [temperature] of ", ""},
      {"station file without a station", with_temperature(example, "9999"),
       "stations\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\n2001 1 1 0\n", 49,
       "no station in temperature.txt for interpolation method 1 of temperature", ""},
      // The line of the replacement below is read with the key text of an
      // upper limit: the entry after it says what the line holds.
      {"-inf as the replacement below",
       replaced(with_temperature(example, "9999"), "-90 upper limit", "-inf upper limit"),
       station_table("2001 1 1 0 -3.5 -1.0 2.5 4.0\n"), 17,
       "error in control file, upper limit of results in ; [temperature]: the value "
       "&quot;-inf&quot; is infinite",
       "the line read as &quot;upper limit of results in &quot; holds the replacement below: the "
       "value that replaces results below the lower limit"},
  };
}

TEST(RefusedInputs, EveryProcessCountStopsBeforeTheTimeLoopWithCodeAndEntry) {
  for (int np : {0, 3}) {
    cli_workdir probe;
    copy_example_basin(probe);
    const std::string example = probe.read("basin.ctl");
    for (const refusal& r : refusals(example)) {
      SCOPED_TRACE(std::string(r.what) + ", processes " + std::to_string(np));
      cli_workdir dir;
      copy_example_basin(dir);
      dir.write("basin.ctl", r.control);
      if (!r.stations.empty()) dir.write("temperature.txt", r.stations);
      const std::map<std::string, std::string> inputs = files_in(dir.path());
      const run_result run = dir.run_velmo(np, {"basin.ctl"});
      EXPECT_EQ(run.status, r.code) << run.output;
      EXPECT_EQ(files_now(dir.path(), inputs), inputs);
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      const size_t at = xml.find("description= \"" + r.entry);
      EXPECT_NE(at, std::string::npos) << xml;
      if (!r.then.empty() && at != std::string::npos) {
        const size_t next = xml.find('\n', at) + 1;
        EXPECT_TRUE(xml.substr(next).starts_with("\t<line level=\"0\" description= \"" + r.then +
                                                 "\"/>\n"))
            << xml;
      }
      EXPECT_EQ(xml.find("end of initialization reached..."), std::string::npos);
    }
  }
}

TEST(RefusedInputs, StepsWithoutAValidStationRunWithOneWarningPerRunOfSuchSteps) {
  // Days 2 and 3 hold no valid value, day 4 does, day 5 again none.
  for (int np : {0, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    dir.write("basin.ctl", with_temperature(dir.read("basin.ctl"), "9999"));
    dir.write("temperature.txt",
              station_table("2001 1 1 0 -3.5 -1.0 2.5 4.0\n"
                            "2001 1 2 0 -99999 -99999 -99999 -99999\n"
                            "2001 1 3 0 -99999 -99999 -99999 -99999\n"
                            "2001 1 4 0 1 2 3 4\n"
                            "2001 1 5 0 -99999 -99999 -99999 -99999\n"));
    const run_result run = dir.run_velmo(np, {"basin.ctl"});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    const std::string warning = "no station of temperature holds a valid value on ";
    int count = 0;
    for (size_t at = xml.find(warning); at != std::string::npos; at = xml.find(warning, at + 1))
      ++count;
    EXPECT_EQ(count, 2) << xml;
    EXPECT_NE(xml.find(warning + "2.1.2001 0 h (file temperature.txt)"), std::string::npos) << xml;
    EXPECT_NE(xml.find(warning + "5.1.2001 0 h (file temperature.txt)"), std::string::npos) << xml;
  }
}

// ---- what stands at the name of a file ----

namespace fs = std::filesystem;

constexpr int RUN_LIMIT_SECONDS = 180;

// The template example in dir on processes equal processes, with its output
// folder, ending on day end_day of month end_month of 2001.
std::string template_until(const cli_workdir& dir, int processes, int end_day, int end_month) {
  const std::string control = copy_example_inputs(dir, "template", processes);
  fs::create_directory(dir.file("output"));
  return replaced(control, "31      # end day\n3       # end month",
                  std::to_string(end_day) + "       # end day\n" + std::to_string(end_month) +
                      "       # end month");
}

// A restart: a run of 1 to 3 January on np processes leaves its state in
// the output folder (the storage content file of every process and the
// manifest that lists them), and the restart reads the routing's section
// of it (readgrid 5: the soil starts from ini_gw_level).
std::string restart_of_template(const cli_workdir& dir, int np) {
  std::string control = template_until(dir, std::max(np, 1), 3, 1);
  // The state is read from the output folder, the inputs by their full path.
  control = replaced(control, "$set $in = ./\n", "$set $in = " + dir.path() + "/\n");
  control = replaced(control, "DefaultOutputDirectory = $out\n",
                     "DefaultOutputDirectory = $out\nInitialStateDirectory = $out\n");
  dir.write("template.ctl", control);
  const run_result first = dir.run_velmo(np, {"template.ctl"}, "", 1);
  EXPECT_EQ(first.status, 0) << first.output;
  return replaced(control, "0       # readgrid: initial soil state",
                  "5       # readgrid: initial soil state");
}

// The template from 1 January to 5 February, writing its outputs as text
// or binary files: its temperature grid at the end of each month under a
// dated name (write code 6), its water content stack and its precipitation
// grid, where a run is held, every step under dated names (2).
std::string template_with_dated_outputs(const cli_workdir& dir, int np, bool text) {
  std::string control = template_until(dir, std::max(np, 1), 5, 2);
  control = replaced(control, "temperature.asc         # result grid\n0",
                     "temperature.asc         # result grid\n6");
  control = replaced(control, "precipitation.asc       # result grid\n0",
                     "precipitation.asc       # result grid\n2");
  control = replaced(control, "\ntheta.stack\n0\n", "\ntheta.stack\n2\n");
  return text ? control : replaced(control, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
}

// velmo on np processes (0: alone) with template.ctl in dir, within a time
// limit. Unless held_at is empty, process 0 is held at the rename onto that
// file (support/signal_hold.cpp) while the shell command then runs in dir,
// and goes on through Ctrl-C's "continue".
run_result run_template(const cli_workdir& dir, int np, const std::string& held_at,
                        const std::string& then) {
  std::string command = dir.velmo_command(np, {"template.ctl"}, 1);
  const std::string binary = shell_quote(VELMO_BINARY);
  const std::string launcher = np > 0 ? std::string(VELMO_MPIRUN) : binary;
  command.insert(command.find(launcher),
                 "timeout -k 10 " + std::to_string(RUN_LIMIT_SECONDS) + " ");
  if (held_at.empty()) return run_shell(command + " < /dev/null 2>&1");
  command.insert(command.find(binary), signal_hold_env(held_at, SIGINT, 0, "held.txt") + " ");
  dir.write("answer.txt", "0\n");
  return run_shell(command + " < answer.txt > console.txt 2>&1 & run=$!; cd " +
                   shell_quote(dir.path()) +
                   "; until [ -s held.txt ] || ! kill -0 $run 2>/dev/null; do sleep 0.05; done; " +
                   then + "; kill -INT $(sed -n 's/^held //p' held.txt); wait $run");
}

struct planted_name {
  const char* what;
  // Readies dir (a run before it included) and returns the control file.
  std::function<std::string(const cli_workdir&, int)> make;
  std::string name;     // where a pipe (or a link to link_to) is put
  const char* link_to;  // nullptr: a pipe
  const char* held_at;  // "": put there before the run, else while it is held there
  int code;
  std::string entry;
};

std::vector<planted_name> planted_names(int np) {
  const std::string last_storage = "output/storage.ste_" + std::to_string(std::max(np, 1) - 1);
  // An output (its use: "grid output", "stack output") first written after
  // the run was held in its second step.
  const auto written_later = [](const char* what, const std::string& use, const std::string& name,
                                bool text) {
    return planted_name{
        what,
        [text](const cli_workdir& dir, int processes) {
          return template_with_dated_outputs(dir, processes, text);
        },
        name,
        nullptr,
        "precipitation_20010102.000",
        28,
        "the " + use + " " + name +
            " cannot be taken for this run: it is a pipe, which would hold the run until "
            "something reads it"};
  };
  return {
      {"a pipe at the storage content file of a restart with its manifest", restart_of_template,
       last_storage, nullptr, "", 64,
       "the storage content file " + last_storage +
           " is no regular file: it is a pipe, which would hold the run until something writes "
           "to it"},
      {"a link to /dev/zero at the storage content file of a restart with its manifest",
       restart_of_template, last_storage, "/dev/zero", "", 64,
       "the storage content file " + last_storage + " is no regular file: it is a device"},
      written_later("a pipe at a monthly text grid, put there while the run steps",
                    "grid output", "output/temperature_20010131.000", true),
      written_later("a pipe at a monthly binary grid, put there while the run steps",
                    "grid output", "output/temperature_20010131.000", false),
      written_later("a pipe at a dated text stack, put there while the run steps",
                    "stack output", "output/thet_20010103.000", true),
      written_later("a pipe at a dated binary stack, put there while the run steps",
                    "stack output", "output/thet_20010103.000", false),
      // Written every step under one name (write code 1): the pipe takes the
      // place of the grid of the first step.
      {"a pipe in place of a grid written every step, put there while the run steps",
       [](const cli_workdir& dir, int processes) {
         return replaced(template_with_dated_outputs(dir, processes, true),
                         "temperature.asc         # result grid\n6",
                         "temperature.asc         # result grid\n1");
       },
       "output/temperature.asc", nullptr, "precipitation_20010102.000", 28,
       "the grid output output/temperature.asc cannot be taken for this run: it is a pipe, "
       "which would hold the run until something reads it"},
      // Its rows are appended at the end of the run.
      {"a pipe in place of a statistics file, put there while the run steps",
       [](const cli_workdir& dir, int processes) {
         return template_with_dated_outputs(dir, processes, true);
       },
       "output/temperature.sta", nullptr, "precipitation_20010102.000", 28,
       "the statistics file output/temperature.sta cannot be taken for this run: it is a pipe, "
       "which would hold the run until something reads it"},
      // So are the rows of a control cell, in the rows of process 0.
      {"a pipe in place of a control cell file, put there while the run steps",
       [](const cli_workdir& dir, int processes) {
         return replaced(template_with_dated_outputs(dir, processes, true),
                         "0 0     # no control cell", "20 14   # control cell");
       },
       "output/theta.txt", nullptr, "precipitation_20010102.000", 28,
       "the control cell file output/theta.txt cannot be taken for this run: it is a pipe, "
       "which would hold the run until something reads it"},
  };
}

// A pipe where the run would read or write a file holds the run in the open
// until something writes to it or reads it: it is refused naming what
// stands there, with the code of that file's open errors (64 a storage
// content file, before the state manifest is compared with it; 28 an
// output, also one first written while the run steps), on one process and
// on three. What was put there stays, and so does every input.
TEST(RefusedInputs, WhatStandsAtAFileNameIsRefusedNamingIt) {
  for (const int np : {0, 3}) {
    for (const planted_name& p : planted_names(np)) {
      SCOPED_TRACE(std::string(p.what) + ", processes " + std::to_string(np));
      cli_workdir dir;
      dir.write("template.ctl", p.make(dir, np));
      // In place of what may stand there already.
      const std::string plant =
          "rm -f " + shell_quote(p.name) + " && " +
          (p.link_to != nullptr ? "ln -s " + shell_quote(p.link_to) + " " + shell_quote(p.name)
                                : "mkfifo " + shell_quote(p.name));
      const std::string held_at = p.held_at;
      if (held_at.empty()) {
        fs::remove(dir.file(p.name));
        ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && " + plant).status, 0);
      }
      std::map<std::string, std::string> inputs = files_in(dir.path());
      // What the runs write into the working folder (a restart's first run too).
      std::erase_if(inputs, [](const auto& file) {
        return file.first == "Velmo_Diag_0.xml" || file.first == "template.ctl.$$$" ||
               file.first.starts_with("modell_");
      });
      const run_result run = run_template(dir, np, held_at, plant);
      EXPECT_EQ(run.status, p.code) << run.output << dir.read("console.txt");
      EXPECT_EQ(files_now(dir.path(), inputs), inputs);
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      EXPECT_NE(xml.find("<line level=\"0\" description= \"" + p.entry + "\"/>"),
                std::string::npos)
          << xml;
      // Refused at set-up unless it came while the run stepped.
      EXPECT_EQ(xml.find("end of initialization reached...") != std::string::npos,
                !held_at.empty())
          << xml;
      EXPECT_TRUE(p.link_to != nullptr ? fs::is_symlink(dir.file(p.name))
                                       : fs::is_fifo(dir.file(p.name)))
          << p.name;
    }
  }
}

}  // namespace

}  // namespace cli_refused_inputs

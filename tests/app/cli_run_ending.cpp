// How a run ends when something fails outside process 0's own work, when
// its diagnostics cannot be written, when another run uses its output
// folder, and when it is asked to terminate: never a reported success that
// was none, never two runs in one folder, never a temporary or a lock file
// left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/sanitizer_runtime.h"
#include "support/text_files.h"
#include "support/text_match.h"

namespace cli_run_ending {

namespace {

namespace fs = std::filesystem;

constexpr const char* LOCK_FILE = "output/.velmo_run.lock";
// The river depths the alpine example reads again on 2 January 2001, and the
// code of a grid file with a cell that is no number.
constexpr const char* DATED_DEPTHS = "river_depth.asc_2001010200";
constexpr int DATED_DEPTHS_CODE = 22;

// The alpine example in dir, over days_in_january days of 2001 (0: its
// whole three years).
void copy_alpine(const cli_workdir& dir, int days_in_january) {
  dir.write("alpine.ctl", days_in_january > 0 ? copy_alpine_example(dir, days_in_january, 1, 2001)
                                              : copy_alpine_example(dir, 31, 12, 2003));
}

// The last of three processes cannot put its storage content file in place
// at the release, after process 0 has finished all its own work: the run
// ends with that error's code, and process 0's diagnostics file, closed,
// names the file and the process and reports no success.
TEST(RunEnding, AnErrorOfTheLastProcessAtTheReleaseIsNoSuccess) {
  cli_workdir dir;
  copy_alpine(dir, 2);
  fs::create_directory(dir.file("output/storage.ste_2"));
  const run_result r = dir.run_velmo(3, {"alpine.ctl"}, "", 1);
  EXPECT_EQ(r.status, 28) << r.output;
  const std::string xml = dir.read("Velmo_Diag_0.xml");
  EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
  EXPECT_NE(xml.find("output/storage.ste_2"), std::string::npos) << xml;
  EXPECT_NE(xml.find("(on process 2)"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Program aborted with exit code 28"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("exitcode 0"), std::string::npos) << xml;
  EXPECT_FALSE(dir.exists(LOCK_FILE));
}

// The last process cannot write its storage content file at the release: no
// process puts its own file in place, so the folder keeps the whole state of
// the earlier run instead of a state of which one process's part is old, and
// no temporary is left; process 0 names the file and the process. The grid
// of results written at the run's end is the new run's. Alone (np 0) the
// one process is the last.
TEST(RunEnding, AStorageFileTheLastProcessCannotWriteReplacesNoProcessFile) {
  constexpr const char* EARLIER = "state of an earlier run\n";
  for (const int processes : {0, 2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    const int np = std::max(processes, 1);
    cli_workdir dir;
    dir.write("alpine.ctl", replaced(copy_alpine_example(dir, 2, 1, 2001),
                                     "soil_water.asc          # absolute soil water [mm]\n7",
                                     "soil_water.asc          # absolute soil water [mm]\n3"));
    const std::string last = "output/storage.ste_" + std::to_string(np - 1);
    fs::create_directory(dir.file(last));
    for (int rank = 0; rank + 1 < np; ++rank)
      dir.write("output/storage.ste_" + std::to_string(rank), EARLIER);
    dir.write("output/soil_water.asc", EARLIER);
    const run_result r = dir.run_velmo(processes, {"alpine.ctl"}, "", 1);
    EXPECT_NE(r.status, 0) << r.output;
    for (int rank = 0; rank + 1 < np; ++rank)
      EXPECT_EQ(dir.read("output/storage.ste_" + std::to_string(rank)), EARLIER) << rank;
    EXPECT_NE(dir.read("output/soil_water.asc"), EARLIER)
        << "the grid of results of the run's end was not written";
    EXPECT_TRUE(temporaries_in(dir.file("output")).empty());
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
    EXPECT_NE(xml.find(last), std::string::npos) << xml;
    EXPECT_NE(xml.find("(on process " + std::to_string(np - 1) +
                       "); no process replaces its storage content file"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("exitcode 0"), std::string::npos) << xml;
  }
}

// A failure in the time loop found by the last process: the river depths are
// read again from a dated file on the second day, and that file's last cell
// (in the rows of the last process) is no number. On 1, 2 and 3 processes the
// run ends with the reader's code, and process 0's diagnostics file, closed,
// names the file and reports no success.
TEST(RunEnding, AFailureOfTheLastProcessInTheTimeLoopIsNoSuccess) {
  for (const int np : {0, 2, 3}) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    cli_workdir dir;
    dir.write(
        "alpine.ctl",
        replaced(copy_alpine_example(dir, 3, 1, 2001), "river_depth.asc river_depth fillcode = 0",
                 "river_depth.asc river_depth fillcode = 0 periodicity = 1 M 2"));
    std::string depths = dir.read("river_depth.asc");
    depths.erase(depths.find_last_not_of(" \t\r\n") + 1);
    depths = depths.substr(0, depths.find_last_of(" \t\n") + 1) + "x\n";
    dir.write(DATED_DEPTHS, depths);
    const run_result r = dir.run_velmo(np, {"alpine.ctl"}, "", 1);
    EXPECT_EQ(r.status, DATED_DEPTHS_CODE) << r.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
    EXPECT_NE(xml.find(DATED_DEPTHS), std::string::npos) << xml;
    EXPECT_NE(xml.find("Program aborted with exit code " + std::to_string(DATED_DEPTHS_CODE)),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("exitcode 0"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("end of simulation"), std::string::npos) << xml;
  }
}

// A diagnostics file on a full disk (a link to /dev/full): the run says so
// on the console and ends with the write error's code, on 1 and 3
// processes.
TEST(RunEnding, ADiagnosticsFileThatCannotBeWrittenEndsTheRunNonZero) {
  for (const int np : {1, 3}) {
    cli_workdir dir;
    copy_example_basin(dir);
    fs::create_symlink("/dev/full", dir.file("full_0.xml"));
    const run_result r = dir.run_velmo(np, {"basin.ctl", "-diagfile:full.xml"}, "", 1);
    EXPECT_EQ(r.status, 18) << np << " processes\n" << r.output;
    EXPECT_NE(r.output.find("error writing the diagnostics file full_0.xml: No space left on "
                            "device"),
              std::string::npos)
        << r.output;
  }
}

// The log of the last process on a full disk (a link to /dev/full named as
// the log; a control cell in the northern rows of the basin gives that process
// its lines): the run ends with the write error's code, naming the file on
// the error output and the console, with process 0's diagnostics file
// closed and reporting no success, and neither a temporary nor the lock
// file left. Writable, the log holds the control cell's lines at model
// start and end.
TEST(RunEnding, ALogThatCannotBeWrittenEndsTheRunNonZero) {
  for (const int np : {1, 3}) {
    const std::string log = "modell_" + std::to_string(np - 1) + ".log";
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::to_string(np) + " processes, " + log + (full ? " on /dev/full" : ""));
      cli_workdir dir;
      dir.write("alpine.ctl", replaced(copy_alpine_example(dir, 2, 1, 2001),
                                       "0 0     # no control cell", "10 25   # control cell"));
      if (full) fs::create_symlink("/dev/full", dir.file(log));
      // The error channel alone comes through the pipe, the console goes to a file.
      const run_result r =
          run_shell(dir.velmo_command(np, {"alpine.ctl"}, 1) + " < /dev/null 2>&1 > console.txt");
      const std::string console = dir.read("console.txt");
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
      if (!full) {
        EXPECT_EQ(r.status, 0) << console << r.output;
        const std::string text = dir.read(log);
        EXPECT_NE(text.find("soil water content (for control point r=10 c=25) at model-start: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(mpi_rank " + std::to_string(np - 1) +
                            ") soil water content (control point r=10 c=25) at model-end: "),
                  std::string::npos)
            << text;
        continue;
      }
      EXPECT_EQ(r.status, 18) << console << r.output;
      const std::string message = "write error " + log + ": No space left on device ! (18)";
      EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
      EXPECT_NE(console.find(message), std::string::npos) << console;
      EXPECT_NE(xml.find(message), std::string::npos) << xml;
      EXPECT_NE(xml.find("Program aborted with exit code 18"), std::string::npos) << xml;
      EXPECT_EQ(xml.find("exitcode 0"), std::string::npos) << xml;
      if (np > 1) {
        EXPECT_NE(xml.find("(on process 2)"), std::string::npos) << xml;
      }
      // Process 0 is still in its set-up, its first files held under
      // temporary names, when the relay's thread aborts the run.
      EXPECT_TRUE(temporaries_in(dir.file("output")).empty());
      EXPECT_FALSE(dir.exists(LOCK_FILE));
    }
  }
}

// A second run in a folder that a live run holds is refused, naming the
// folder; the lock file of a killed run (no process holds it any more) and
// the temporaries it left are taken over and removed, and nothing of the
// hold is left after the run.
TEST(RunEnding, AnOutputFolderHeldByAnotherRunIsRefusedAndAStaleHoldTakenOver) {
  cli_workdir dir;
  copy_example_basin(dir);
  {
    // This test process plays the live run.
    const int fd = ::open(dir.file(LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "run of process 1 on elsewhere\n", 30), 30);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0);
    for (const int np : {1, 3}) {
      const run_result r = dir.run_velmo(np, {"basin.ctl"}, "", 1);
      EXPECT_EQ(r.status, 28) << r.output;
      EXPECT_NE(r.output.find("the output folder output/ is in use by run of process 1 on "
                              "elsewhere"),
                std::string::npos)
          << r.output;
      EXPECT_TRUE(dir.exists(LOCK_FILE));
      EXPECT_FALSE(dir.exists("output/soil_depth.sta")) << "the refused run wrote outputs";
    }
    ::close(fd);
  }
  // Left over as a killed run leaves them.
  ASSERT_TRUE(dir.exists(LOCK_FILE));
  dir.write("output/.soil_depth.sta.velmo-4242_0.tmp", "half a file");
  const run_result r = dir.run_velmo(1, {"basin.ctl"}, "", 1);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(dir.exists("output/soil_depth.sta"));
  EXPECT_FALSE(dir.exists(LOCK_FILE));
  EXPECT_TRUE(temporaries_in(dir.file("output")).empty());
}

// The shell command of a run of np processes under mpirun (np 0: alone)
// of `program` (a shell command in which $VELMO stands for the program): it
// ends as mpirun (alone: as the program), so that a signal to it reaches
// mpirun.
std::string launch_command(const cli_workdir& dir, int np, const std::string& program) {
  std::string command = "cd " + shell_quote(dir.path()) +
                        " && export VELMO=" + shell_quote(VELMO_BINARY) +
                        " OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 "
                        "OMP_NUM_THREADS=1 && exec ";
  if (np > 0)
    command += std::string(VELMO_MPIRUN) +
               " --oversubscribe --bind-to none --mca btl self,vader -np " + std::to_string(np) +
               " ";
  return command + program;
}

// Who gets the signal: the program (alone; under mpirun, mpirun), the held
// process, or every process of the run, as a batch system signals a job.
enum class signalled { program, held_process, every_process };

// A run of np processes (0: alone) held at a known point: the process of
// rank held_rank stops in its first open of, or rename onto, held_file until
// it has handled the signal (support/signal_hold.cpp). The signal is sent
// once the process is held, so the run meets it at that point every time.
struct held_signal {
  int np;
  const char* held_file;
  int held_rank;
  int signal_number;
  signalled target;
};

// The program ($VELMO) with arguments, held as h; the hold's start is
// noted in held.txt.
std::string held_program(const held_signal& h, const std::string& arguments) {
  return signal_hold_env(h.held_file, h.signal_number, h.held_rank, "held.txt") +
         " \"$VELMO\" " + arguments;
}

// The held process, once held.txt names it.
constexpr const char* HELD_PROCESS = "$(sed -n 's/^held //p' held.txt)";

// Runs the alpine control file in dir held as h, with standard input from
// the file input; before the signal, the shell command prepare runs in dir
// (empty: none). The console is left in console.txt.
run_result run_held(const cli_workdir& dir, const held_signal& h, const std::string& input,
                    const std::string& prepare = "") {
  const std::string program = held_program(h, "alpine.ctl");
  // No signal: the run goes its way.
  if (h.signal_number == 0)
    return run_shell("timeout -k 5 150 sh -c " +
                     shell_quote(launch_command(dir, h.np, program) + " < " + input +
                                 " > console.txt 2>&1"));
  const std::string target = h.target == signalled::program        ? "$run"
                             : h.target == signalled::held_process ? HELD_PROCESS
                                                                   : "$(pgrep -P $run)";
  const std::string script =
      launch_command(dir, h.np, program) + " < " + input + " > console.txt 2>&1 & run=$!; cd " +
      shell_quote(dir.path()) +
      "; until [ -s held.txt ] || ! kill -0 $run 2>/dev/null; do sleep 0.05; done; " +
      (prepare.empty() ? "" : prepare + "; ") + "kill -" + std::to_string(h.signal_number) + " " +
      target + "; wait $run";
  return run_shell("timeout -k 5 150 sh -c " + shell_quote(script));
}

// The alpine example over days 1 to end_day of January 2001 whose river
// depths are read again from a dated file on day depth_day (the file is
// written too), writing its temperature grid every step under a dated name.
void copy_alpine_with_dated_files(const cli_workdir& dir, int end_day, int depth_day) {
  std::string control = replaced(
      copy_alpine_example(dir, end_day, 1, 2001), "river_depth.asc river_depth fillcode = 0",
      "river_depth.asc river_depth fillcode = 0 periodicity = 1 M " + std::to_string(depth_day));
  control = replaced(control, "temperature.asc         # result grid\n0",
                     "temperature.asc         # result grid\n2");
  dir.write("alpine.ctl", control);
  dir.write("river_depth.asc_200101" + std::string(depth_day < 10 ? "0" : "") +
                std::to_string(depth_day) + "00",
            dir.read("river_depth.asc"));
}

// SIGTERM during the set-up (the run held in its first read of a station
// file; under mpirun the last process alone is held and signalled, and the
// others follow it) and within a step (held in its read of the river depths
// of 2 January, before its sub-steps; under mpirun every process is
// signalled, not mpirun, which kills them a second after passing the signal
// on): every process ends at the next safe point, with status 98, the
// diagnostics file closed and saying where, and neither a temporary nor the
// lock file left.
TEST(RunEnding, SigtermEndsTheRunAtItsNextSafePoint) {
  struct termination_case {
    held_signal hold;
    const char* entry;
  };
  constexpr const char* IN_SETUP = "program terminated by SIGTERM during the set-up!";
  constexpr const char* IN_STEP = "program terminated by SIGTERM during this step!";
  const termination_case cases[] = {
      {{0, "temperature.dat", 0, SIGTERM, signalled::program}, IN_SETUP},
      {{3, "temperature.dat", 2, SIGTERM, signalled::held_process}, IN_SETUP},
      {{0, DATED_DEPTHS, 0, SIGTERM, signalled::program}, IN_STEP},
      {{3, DATED_DEPTHS, 0, SIGTERM, signalled::every_process}, IN_STEP},
  };
  for (const termination_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hold.np) + " processes, held at " + c.hold.held_file);
    cli_workdir dir;
    copy_alpine_with_dated_files(dir, 3, 2);
    const run_result r = run_held(dir, c.hold, "/dev/null");
    const std::string console = dir.read("console.txt");
    EXPECT_EQ(r.status, 98) << console;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
    EXPECT_NE(xml.find(c.entry), std::string::npos) << xml;
    EXPECT_TRUE(temporaries_in(dir.file("output")).empty());
    EXPECT_FALSE(dir.exists(LOCK_FILE));
  }
}

// The files a run writes a row to per step beside its statistics, each
// through a buffer: the soil's control-cell files and the groundwater's
// control-point file (of the cell in row 10, column 25, in the rows of the
// last of three processes), and a special output file of that cell and of
// one in process 0's rows.
const std::set<std::string> PER_STEP_FILES = {
    "qbottom.txt",   "theta.txt",     "hhyd.txt",             "otherdata.txt",
    "etrdetail.txt", "interflow.txt", "gw_control_point.txt", "points.txt"};

// The alpine control file with the files above, and with station values
// valid from -1000 to 1000 and a lower limit of results of -300, so that a
// day of -240 degC reaches the evapotranspiration, where it overflows.
std::string with_per_step_files(std::string control) {
  control = replaced(control, "0 0     # no control cell", "10 25   # control cell");
  control = replaced(control, "0 0     # no control point", "10 25   # control point");
  control = replaced(control, "[special_output]\n0\n1440\n",
                     "[special_output]\n1\n1440\nnumfiles = 1;\n{\nheader = points;\n"
                     "filename = points.txt;\nentity {\nID = temperature; Symbol = T;\n"
                     "Xcoords = 642450, 643950;\nYcoords = 216850, 210850;\n}\n}\n");
  control = replaced(control, "100     # nodata: station values outside -100..100",
                     "1000    # nodata: station values outside -1000..1000");
  return replaced(control, "-60     # lower limit of results\n-60     # replacement below",
                  "-300    # lower limit of results\n-300    # replacement below");
}

// The template example in dir with two control files of its own, a.ctl and
// b.ctl, each over five days into an output folder of its own (outa/,
// outb/), writing its temperature grid every day under a dated name.
void two_template_runs(const cli_workdir& dir) {
  fs::copy(fs::path(VELMO_EXAMPLES) / "template", dir.path(), fs::copy_options::recursive);
  dir.write("MpiSpeedFactor.dat", "1\n");
  std::string control = replaced(dir.read("template.ctl"), "31      # end day\n3       # end month",
                                 "5       # end day\n1       # end month");
  control = replaced(control, "temperature.asc         # result grid\n0",
                     "temperature.asc         # result grid\n2");
  for (const std::string run : {"a", "b"}) {
    dir.write(run + ".ctl", replaced(control, "$set $out = output/", "$set $out = out" + run + "/"));
    fs::create_directory(dir.file("out" + run));
  }
}

// The lines of text, sorted.
std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Two runs started together from one working folder as a user starts them
// from a shell, each with its own control file, output folder and
// diagnostics file, on one process and on three: both end as they do
// alone, every file of theirs the same, and the logs of the folder, which
// they share, hold every record of both. The first is held in its second
// step, where its dated temperature grid reaches its name, until the second
// has run whole (it starts once the first holds), and then goes on through
// Ctrl-C's "continue".
TEST(RunEnding, TwoRunsFromOneWorkingFolderShareItsLogs) {
  constexpr const char* HELD_GRID = "temperature_20010102.000";
  for (const int np : {0, 3}) {
    SCOPED_TRACE(std::to_string(std::max(np, 1)) + " processes");
    cli_workdir alone_a;
    cli_workdir alone_b;
    cli_workdir dir;
    const std::string a = "\"$VELMO\" a.ctl -diagfile:a.xml";
    const std::string b = "\"$VELMO\" b.ctl -diagfile:b.xml";
    for (const cli_workdir* d : {&alone_a, &alone_b, &dir}) two_template_runs(*d);
    ASSERT_EQ(run_shell(launch_command(alone_a, np, a) + " < /dev/null 2>&1").status, 0);
    ASSERT_EQ(run_shell(launch_command(alone_b, np, b) + " < /dev/null 2>&1").status, 0);

    dir.write("answer.txt", "0\n");
    const held_signal hold{np, HELD_GRID, 0, SIGINT, signalled::held_process};
    const std::string script =
        launch_command(dir, np, held_program(hold, "a.ctl -diagfile:a.xml")) +
        " < answer.txt > a.txt 2>&1 & a=$!; cd " + shell_quote(dir.path()) +
        "; (until [ -s held.txt ] || ! kill -0 $a 2>/dev/null; do sleep 0.05; done; " +
        launch_command(dir, np, b) + " < /dev/null > b.txt 2>&1) & b=$!; wait $b; echo b $?; " +
        "kill -INT " + HELD_PROCESS + "; wait $a; echo a $?";
    const run_result r = run_shell("timeout -k 5 240 sh -c " + shell_quote(script));
    EXPECT_NE(r.output.find("b 0\n"), std::string::npos) << r.output << dir.read("b.txt");
    EXPECT_NE(r.output.find("a 0\n"), std::string::npos) << r.output << dir.read("a.txt");
    EXPECT_TRUE(dir.exists("held.txt")) << "the first run was never held";

    for (const auto& [run, alone] : {std::pair{"a", &alone_a}, std::pair{"b", &alone_b}}) {
      const std::string out = std::string("out") + run;
      EXPECT_EQ(names_in(dir.file(out)), names_in(alone->file(out))) << out;
      for (const std::string& name : names_in(alone->file(out)))
        EXPECT_EQ(dir.read(out + "/" + name), alone->read(out + "/" + name)) << out << "/" << name;
      const std::string xml = std::string(run) + "_0.xml";
      EXPECT_EQ(without_clock(dir.read(xml)), without_clock(alone->read(xml))) << xml;
    }
    for (int rank = 0; rank < std::max(np, 1); ++rank) {
      const std::string log = "modell_" + std::to_string(rank) + ".log";
      std::multiset<std::string> both = lines_of(alone_a.read(log));
      both.merge(lines_of(alone_b.read(log)));
      EXPECT_EQ(lines_of(dir.read(log)), both) << log;
    }
  }
}

// The first n lines of text.
std::string first_lines(const std::string& text, int n) {
  size_t end = 0;
  for (int i = 0; i < n && end < text.size(); ++i) {
    const size_t line_end = text.find('\n', end);
    end = line_end == std::string::npos ? text.size() : line_end + 1;
  }
  return text.substr(0, end);
}

// A stop on SIGTERM (a batch system's time limit) or on Ctrl-C's "stop at
// once" keeps what the completed steps computed, as a failure does: every
// statistics file and every other file a row goes to per step (the control
// cell's, the control point's, the special output's) holds exactly the rows
// of the steps before the stop, the bytes of an uninterrupted run's header
// and first rows, and the dated grids of those steps are there; what the
// step in progress made is dropped. Five daily steps, held in the third: in
// its read of the dated river depths (the signal is met before its
// sub-steps), or where its dated temperature grid is put under its name (met
// at the start of the fourth step). Rows that cannot be written then (a
// folder in a statistics file's place) end the run with the writer's code:
// not a stop with every file whole. A failure in the time loop keeps the
// same rows: a day of -240 degC overflows the evapotranspiration on the
// third day, first in the rows of the last process (58). The inputs of
// every run stay as they were.
TEST(RunEnding, AStopOnASignalKeepsTheRowsOfTheCompletedSteps) {
  constexpr int STEPS = 5;
  // Of a statistics file, before its dated rows.
  constexpr int HEADER_LINES = 3;
  constexpr const char* DEPTHS_OF_DAY_3 = "river_depth.asc_2001010300";
  constexpr const char* GRID_OF_DAY_3 = "temperature_20010103.000";
  constexpr const char* NO_HOLD = "";
  struct stop_case {
    held_signal hold;   // signal 0: none, the run fails
    const char* answer;  // to the Ctrl-C menu
    const char* taken;   // a statistics file a folder takes the place of before the signal
    int status;
    const char* entry;
    int completed_steps;
  };
  constexpr const char* IN_STEP = "program terminated by SIGTERM during this step!";
  constexpr const char* BEFORE_STEP = "program terminated by SIGTERM before this step!";
  constexpr const char* FAILED = "Exception in Modellapplication::run() caught!";
  const stop_case cases[] = {
      {{0, DEPTHS_OF_DAY_3, 0, SIGTERM, signalled::program}, "", "", 98, IN_STEP, 2},
      {{3, DEPTHS_OF_DAY_3, 0, SIGTERM, signalled::held_process}, "", "", 98, IN_STEP, 2},
      {{0, GRID_OF_DAY_3, 0, SIGTERM, signalled::program}, "", "", 98, BEFORE_STEP, 3},
      {{3, GRID_OF_DAY_3, 0, SIGTERM, signalled::every_process}, "", "", 98, BEFORE_STEP, 3},
      {{0, GRID_OF_DAY_3, 0, SIGINT, signalled::program},
       "2\n",
       "",
       98,
       "program manually killed by pressing Ctrl-C and selecting 2!",
       3},
      {{3, DEPTHS_OF_DAY_3, 0, SIGTERM, signalled::held_process},
       "",
       "etp.sta",
       15,
       "the rows of the completed steps could not all be written (error 15)",
       2},
      {{0, NO_HOLD, 0, 0, signalled::program}, "", "", 58, FAILED, 2},
      {{3, NO_HOLD, 0, 0, signalled::program}, "", "", 58, FAILED, 2},
  };
  auto lines_in = [](const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  cli_workdir whole;
  copy_alpine_with_dated_files(whole, STEPS, 3);
  whole.write("alpine.ctl", with_per_step_files(whole.read("alpine.ctl")));
  ASSERT_EQ(whole.run_velmo(0, {"alpine.ctl"}, "", 1).status, 0);
  const std::set<std::string> outputs = names_in(whole.file("output"));
  ASSERT_TRUE(outputs.contains("temperature.sta") && outputs.contains("qstat.sta"));
  for (const std::string& name : PER_STEP_FILES) {
    ASSERT_TRUE(outputs.contains(name)) << name;
    ASSERT_GT(lines_in(whole.read("output/" + name)), STEPS) << name;
  }
  for (const stop_case& c : cases) {
    const bool fails = c.hold.signal_number == 0;
    SCOPED_TRACE(std::to_string(c.hold.np) + " processes, " +
                 (fails ? std::string("a failure") : "signal " +
                                                         std::to_string(c.hold.signal_number) +
                                                         ", held at " + c.hold.held_file) +
                 (*c.taken != '\0' ? std::string(", a folder for ") + c.taken : ""));
    cli_workdir dir;
    copy_alpine_with_dated_files(dir, STEPS, 3);
    dir.write("alpine.ctl", with_per_step_files(dir.read("alpine.ctl")));
    if (fails)
      dir.write("temperature.dat", replaced(dir.read("temperature.dat"),
                                            "2001 1 3 0 -0.5 -2.6 -5.5 -7.0 -1.3",
                                            "2001 1 3 0 -240 -240 -240 -240 -240"));
    dir.write("answer.txt", c.answer);
    const std::map<std::string, std::string> inputs = files_in(dir.path());
    const std::string taken = c.taken;
    const run_result r = run_held(
        dir, c.hold, "answer.txt",
        taken.empty() ? "" : "rm output/" + taken + " && mkdir output/" + taken);
    EXPECT_EQ(r.status, c.status) << dir.read("console.txt");
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
    EXPECT_NE(xml.find(c.entry), std::string::npos) << xml;
    for (const std::string& name : outputs) {
      const std::string file = "output/" + name;
      if (name.ends_with(".sta") && name != taken) {
        const std::string kept = dir.read(file);
        const std::string rows = first_lines(whole.read(file), HEADER_LINES + c.completed_steps);
        EXPECT_EQ(kept.substr(0, rows.size()), rows) << name;
        // No row after them; the routed discharge's efficiency tables over
        // the kept steps may follow, as at the end of a run.
        const std::string rest = kept.substr(std::min(rows.size(), kept.size()));
        EXPECT_TRUE(rest.empty() || rest.starts_with("----")) << name << "\n" << rest;
      } else if (PER_STEP_FILES.contains(name)) {
        // One row per step (one sub-step) after its header lines.
        const std::string text = whole.read(file);
        EXPECT_EQ(dir.read(file), first_lines(text, lines_in(text) - STEPS + c.completed_steps))
            << name;
      } else if (name.starts_with("temperature_")) {
        const int day = std::stoi(name.substr(std::string("temperature_200101").size(), 2));
        if (day <= c.completed_steps)
          EXPECT_EQ(dir.read(file), whole.read(file)) << name;
        else
          EXPECT_FALSE(dir.exists(file)) << name;
      }
    }
    EXPECT_EQ(files_now(dir.path(), inputs), inputs);
    EXPECT_TRUE(temporaries_in(dir.file("output")).empty());
    EXPECT_FALSE(dir.exists(LOCK_FILE));
  }
}

// A console that cannot be written (a full disk) on every process, or on
// the last process alone: every process ends with the write error's code,
// and process 0's diagnostics file, closed, says so in its exit line and
// names the console, and the process when it is not process 0.
TEST(RunEnding, AConsoleThatCannotBeWrittenEndsEveryProcessWithTheWriteError) {
  struct console_case {
    int np;
    const char* script;
    const char* entry;
  };
  const console_case cases[] = {
      {0, "exec \"$VELMO\" basin.ctl > /dev/full",
       "error writing the console output: No space left on device"},
      {3, "exec \"$VELMO\" basin.ctl > /dev/full",
       "error writing the console output: No space left on device"},
      {3,
       "if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then exec \"$VELMO\" basin.ctl > /dev/full; fi; "
       "exec \"$VELMO\" basin.ctl",
       "error writing the console output of process 2; its text is missing"},
  };
  for (const console_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.np) + " processes: " + c.script);
    cli_workdir dir;
    copy_example_basin(dir);
    const run_result r = run_shell(launch_command(dir, c.np, "sh -c " + shell_quote(c.script)) +
                                   " < /dev/null 2>&1");
    EXPECT_EQ(r.status, 18) << r.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
    EXPECT_NE(xml.find(c.entry), std::string::npos) << xml;
    EXPECT_NE(xml.find("exitcode 18"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("exitcode 0"), std::string::npos) << xml;
  }
}

// Memory that runs out during the set-up (a limit on the address space, and
// a zone grid whose header asks for 10^10 cells in a sparse file that can
// hold them): a FATAL entry naming the allocation, then the end of every
// process with its code and the diagnostics file closed; never an uncaught
// exception. One process fails in the grid's matrix (its own code 1); more
// processes first read their share of the file's text, whose failure is
// reported under the object that was being built.
TEST(RunEnding, MemoryThatRunsOutInTheSetUpEndsTheRunWithAFatalEntry) {
  if (!sanitizer_runtime().empty())
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  struct memory_case {
    int np;
    int status;
    const char* entry;
  };
  const memory_case cases[] = {
      {0, 1, "memory allocation error 2 in matrix()"},
      {3, 81, "memory allocation error in "},
  };
  for (const memory_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.np) + " processes");
    cli_workdir dir;
    copy_example_basin(dir);
    std::string zones = dir.read("zones.asc");
    zones = replaced(replaced(zones, "ncols 20", "ncols 100000"), "nrows 15", "nrows 100000");
    dir.write("zones.asc", zones.substr(0, zones.find("nodata_value")) + "nodata_value -9999\n");
    fs::resize_file(dir.file("zones.asc"), uintmax_t{20} << 30);
    const run_result r = run_shell("ulimit -v 3000000 && " +
                                   dir.velmo_command(c.np, {"basin.ctl"}, 1) + " < /dev/null 2>&1");
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    EXPECT_TRUE(xml.ends_with("</Diag>\n")) << xml;
    EXPECT_NE(xml.find("<line level=\"0\" description= \"" + std::string(c.entry)),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("Program aborted with exit code " + std::to_string(c.status)),
              std::string::npos)
        << xml;
  }
}

}  // namespace

}  // namespace cli_run_ending

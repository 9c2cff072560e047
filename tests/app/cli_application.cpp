// The application as a user meets it: set-up order, missing sections and
// how their entries say to switch a module off, the dump options and two control files in one call, with one
// process and with three, on the example basin.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_match.h"

namespace cli_application {

namespace {

// Parses the named diagnostics file from the work directory; on an empty result the parser's
// reason is reported, but only as a non-fatal expectation, so the test goes on and later searches
// in the empty vector simply fail.
std::vector<std::string> xml_lines(const cli_workdir& dir, const std::string& name) {
  std::string why;
  auto lines = diag_xml_lines(dir.read(name), &why);
  EXPECT_FALSE(lines.empty()) << name << ": " << why;
  return lines;
}

// Matches whole lines only, so callers pass complete elements built with diag_line rather than
// fragments of text.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether line second stands right after line first.
bool has_lines_in_a_row(const std::vector<std::string>& lines, const std::string& first,
                        const std::string& second) {
  const auto at = std::find(lines.begin(), lines.end(), first);
  // Checks that first is not the last line before reading the one after it, so a match at the end
  // of the file yields false instead of reading past the end.
  return at != lines.end() && at + 1 != lines.end() && *(at + 1) == second;
}

// The control file of the example basin with one section removed.
std::string without_section(const std::string& control, const std::string& section) {
  // Searching with the trailing newline matches only the header line itself, not a longer name
  // that starts with the same text.
  const size_t start = control.find(section + "\n");
  EXPECT_NE(start, std::string::npos) << section;
  // The section ends at the next line that opens with "[". For "A\n[s]\n0\n[t]\n" with section
  // "[s]", start is 2 and end is the newline before "[t]", so the result is "A\n[t]\n".
  const size_t end = control.find("\n[", start + 1);
  return control.substr(0, start) + control.substr(end + 1);
}

// Module order is taken from process 0's diagnostics file, with one process and with three.
TEST(Application, ModulesAreBuiltInTheirOrderOnEveryProcessCount) {
  // Irrigation, groundwater and routing get the unsaturated zone's zone
  // table, which an inactive unsaturated zone does not make: they read no
  // section and report nothing.
  const std::vector<std::string> expected = {
      "RegionalSuperposition", "radiation_correction", "evapotranspiration",
      "snow_model",            "interception_model",   "SiltingUpModel",
      "unsatzon_model",        "SurfaceRoutingModel",  "special_output"};
  for (int np : {1, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    const run_result r = dir.run_velmo(np, {"basin.ctl"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto lines = xml_lines(dir, "Velmo_Diag_0.xml");
    std::vector<std::string> modules;
    // Only level-4 entries with this prefix name a module being initialized.
    const std::string prefix = "\t<line level=\"4\" description= \"initializing module ";
    for (const auto& line : lines)
      if (line.starts_with(prefix))
        modules.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 3));
    EXPECT_EQ(modules, expected);
    const auto end_of_init =
        std::find(lines.begin(), lines.end(), diag_line(4, "end of initialization reached..."));
    const auto end_of_run = std::find(lines.begin(), lines.end(),
                                      diag_line(4, "reached end of simulation sucessfully"));
    // Initialization must end before the run ends. If the initialization entry is missing, its
    // iterator is end() and the check fails.
    EXPECT_LT(end_of_init, end_of_run);
    EXPECT_TRUE(has_line(lines, diag_line(4, "deleting modules...")));
    EXPECT_TRUE(has_line(lines, diag_line(4, "exitcode 0")));
    // The build-information entry is matched by pattern, because its text varies from build to
    // build.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return contains_match(l, "description= \"file modapuzr, compiled at ");
    }));
  }
}

TEST(Application, MissingModuleSectionIsControlFileError17) {
  // Process counts are passed to run_velmo as they stand, here 0 and 3.
  for (int np : {0, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    dir.write("basin.ctl", without_section(dir.read("basin.ctl"), "[snow_model]"));
    const run_result r = dir.run_velmo(np, {"basin.ctl"});
    EXPECT_EQ(r.status, 17) << r.output;
    const auto lines = xml_lines(dir, "Velmo_Diag_0.xml");
    // The entry stands as written; the advice follows in an entry of its own.
    EXPECT_TRUE(has_lines_in_a_row(
        lines, diag_line(0, "error in control file, [snow_model]; (EOF)not found!"),
        diag_line(0, "This run requires the section [snow_model]; to switch the module off, give "
                     "it as &quot;[snow_model]&quot; followed by the lines &quot;0&quot; "
                     "(flow control) and the time step in minutes (e.g. &quot;1440&quot;).")));
    EXPECT_TRUE(has_line(lines, diag_line(0, "exceptions in ModellApplication::init() caught!")));
    EXPECT_TRUE(has_line(lines, diag_line(0, "Program aborted with exit code 17")));
  }
}

// A missing section's FATAL says that the run needs it and, where it can be
// switched off or left empty, how; the section written as the entry says
// lets the run end normally.
TEST(Application, MissingSectionSaysHowToSwitchItOffAndThatAdviceRuns) {
  // Diagnostics text escapes quotes as &quot;. SECTION is a placeholder that is replaced with the
  // row's section name before comparing.
  const std::string module_off =
      "; to switch the module off, give it as &quot;SECTION&quot; followed by the lines "
      "&quot;0&quot; (flow control) and the time step in minutes (e.g. &quot;1440&quot;)";
  const std::string none = "; to have none, give it as &quot;SECTION&quot; followed by the "
                           "line &quot;0&quot;";
  struct row {
    std::string section;
    std::string advice;    // entry text after the section's name; SECTION stands for it
    std::string off_lines;  // what the advice tells to write (the basin steps 60 min)
  };
  // Rows with empty advice expect no switch-off hint. Their empty off_lines also skip the second
  // run.
  const std::vector<row> rows = {
      {"[model_time]", "", ""},
      {"[standard_grids]", "", ""},
      {"[snow_model]", module_off, "0\n60\n"},
      {"[unsatzon_model]", module_off, "0\n60\n"},
      {"[irrigation]", module_off, "0\n60\n"},
      {"[RegionalSuperposition]", module_off, "0\n60\n"},
      {"[precipitation_correction]",
       "; to switch the correction off, give it as &quot;SECTION&quot; followed by the line "
       "&quot;0&quot; (no correction) and five numbers, one per line (threshold temperature, "
       "rain constant, rain slope, snow constant, snow slope)",
       "0\n0.5\n1\n0\n1\n0\n"},
      {"[landuse_table]", none, "0\n"},
      {"[substance_transport]", none, "0\n"},
      {"[variable_grids]", none, "0\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.section);
    cli_workdir dir;
    copy_example_basin(dir);
    const std::string control = without_section(dir.read("basin.ctl"), r.section);
    dir.write("basin.ctl", control);
    const run_result missing = dir.run_velmo(0, {"basin.ctl"});
    EXPECT_EQ(missing.status, 17) << missing.output;
    std::string advice = r.advice;
    // Every SECTION is replaced with the section name; the 7 is the length of "SECTION". The
    // search restarts at the replacement point.
    for (size_t at = advice.find("SECTION"); at != std::string::npos;
         at = advice.find("SECTION", at))
      advice.replace(at, 7, r.section);
    EXPECT_TRUE(has_lines_in_a_row(
        xml_lines(dir, "Velmo_Diag_0.xml"),
        diag_line(0, "error in control file, " + r.section + "; (EOF)not found!"),
        diag_line(0, "This run requires the section " + r.section + advice + ".")));
    // Sections that cannot be switched off stop here, after checking the error.
    if (r.off_lines.empty()) continue;
    // The section is appended at the end of the control file with the advised lines. The leading
    // newline keeps the header on a line of its own even if the control file lacks a final
    // newline. This run must then end with status 0.
    dir.write("basin.ctl", control + "\n" + r.section + "\n" + r.off_lines);
    const run_result off = dir.run_velmo(0, {"basin.ctl"});
    EXPECT_EQ(off.status, 0) << off.output;
  }
}

TEST(Application, DumpOptions) {
  struct row {
    std::string option;
    int status;
    std::string entry;  // expected line element, empty when none is looked for
  };
  // "-dumpmode:5x" is read as 5 because parsing stops at the first non-digit; "-dumpmode:" reads
  // as 0. Bare "-dumpmode" writes no such entry. Text that is not a number, or a number beyond
  // LONG_MAX, fails with code 1061.
  const std::vector<row> rows = {
      {"-dumpmode:12", 0,
       diag_line(3, "max dumpfiles given in argument -dumpmode:12 read as 12 (read as a decimal "
                    "long integer)")},
      {"-dumpmode:5x", 0,
       diag_line(3, "max dumpfiles given in argument -dumpmode:5x read as 5 (read as a decimal "
                    "long integer)")},
      {"-dumpmode:", 0,
       diag_line(3, "max dumpfiles given in argument -dumpmode: read as 0 (read as a decimal "
                    "long integer)")},
      {"-dumpmode", 0, ""},
      {"-dumpmode:abc", 1061,
       diag_line(0, "Error (C-lib errno: 0) in argument list: invalid number of max dumpfiles "
                    "given in argument -dumpmode:abc, stopped at abc LONG_MAX is defined "
                    "as9223372036854775807")},
      {"-dumpmode:99999999999999999999", 1061,
       diag_line(0, "Error (C-lib errno: 34) in argument list: invalid number of max dumpfiles "
                    "given in argument -dumpmode:99999999999999999999, stopped at  LONG_MAX is "
                    "defined as9223372036854775807")},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.option);
    cli_workdir dir;
    copy_example_basin(dir);
    const run_result r = dir.run_velmo(0, {"basin.ctl", rw.option});
    // The shell sees the exit code modulo 256, so 1061 is expected as 37.
    EXPECT_EQ(r.status, rw.status % 256) << r.output;
    const auto lines = xml_lines(dir, "Velmo_Diag_0.xml");
    if (!rw.entry.empty()) { EXPECT_TRUE(has_line(lines, rw.entry)) << r.output; }
    const bool info = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("\t<line level=\"3\" description= \"max dumpfiles given");
    });
    // The "max dumpfiles" information entry must appear exactly when the run succeeds and a value
    // was expected, so bare "-dumpmode" must not produce one.
    EXPECT_EQ(info, rw.status == 0 && !rw.entry.empty()) << r.output;
  }
}

// Both control files are processed in one call: initialization and module deletion each appear
// twice in process 0's file.
TEST(Application, TwoControlFilesRunOneAfterTheOther) {
  for (int np : {1, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    dir.write("second.ctl", dir.read("basin.ctl"));
    const run_result r = dir.run_velmo(np, {"basin.ctl", "second.ctl"});
    EXPECT_EQ(r.status, 0) << r.output;
    const auto lines = xml_lines(dir, "Velmo_Diag_0.xml");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         diag_line(4, "end of initialization reached...")),
              2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), diag_line(4, "deleting modules...")), 2);
    // Each control file leaves its own "$$$" file, named after it.
    EXPECT_TRUE(dir.exists("basin.ctl.$$$"));
    EXPECT_TRUE(dir.exists("second.ctl.$$$"));
  }
}

TEST(Application, GridOfUnitsDigit8ReadByProcessZeroAloneIsWrittenOnce) {
  // "river_links" is read by process 0 before the grid is divided; the other
  // processes register their rows later and must not start a second write.
  std::string written_alone;
  for (int np : {1, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    // The new grid reuses the zone grid's content as its input.
    dir.write("links.asc", dir.read("zones.asc"));
    std::string control = dir.read("basin.ctl");
    const size_t head = control.find("[standard_grids]\n");
    ASSERT_NE(head, std::string::npos);
    const size_t count_start = head + std::string("[standard_grids]\n").size();
    const size_t count_end = control.find('\n', count_start);
    // The line after the [standard_grids] header holds the grid count, and it must be raised by
    // one for the added entry. For example, a count of 5 becomes 6.
    const int count = std::stoi(control.substr(count_start, count_end - count_start));
    // control.substr(count_end) begins with the newline that ended the count line. The new entry
    // therefore stands on its own line, right after the count and before the first old entry.
    control = control.substr(0, count_start) + std::to_string(count + 1) + "\n" +
              "links.asc river_links fillcode = 0 writecode = 8" + control.substr(count_end);
    dir.write("basin.ctl", control);
    const run_result r = dir.run_velmo(np, {"basin.ctl"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string written = dir.read("output/links.asc.filled");
    EXPECT_FALSE(written.empty());
    // The one-process output is kept as the reference, and the three-process output must match it
    // byte for byte.
    if (np == 1) written_alone = written;
    else EXPECT_EQ(written, written_alone);
  }
}

}  // namespace

}  // namespace cli_application

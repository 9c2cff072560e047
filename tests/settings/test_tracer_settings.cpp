// The tracer settings of "[substance_transport]": names cut to three
// lower-case characters, every item in any order, and the exact entry and
// code of each broken line. Expected values are the values written in the
// lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "settings/defltuzr_tracer.h"
#include "support/test_support.h"

namespace test_tracer_settings {

namespace {

// A complete tracer line; the cases replace or drop parts of it.
std::string line(const std::string& name, const std::string& kind = "non_radioactive",
                 const std::string& evaporating = "evaporating",
                 const std::string& max_conc = "max_conc = 10 mg/l",
                 const std::string& tail =
                     "statcode = 2001 gridcode = 8 path = out/ statext = "
                     "sta gridext = asc") {
  // Items come out in a fixed order: name, kind, evaporation word, min_conc, max_conc, soilini,
  // gwini, then the tail; line("a") gives "a non_radioactive evaporating min_conc = 0.25 max_conc
  // = 10 mg/l soilini = 1.5 gwini = 2.5 statcode = 2001 gridcode = 8 path = out/ statext = sta
  // gridext = asc". Swapping the text given for max_conc and tail moves max_conc to the end. An
  // empty kind or evaporation word drops that item and leaves a double blank.
  return name + " " + kind + " " + evaporating + " min_conc = 0.25 " + max_conc +
         " soilini = 1.5 gwini = 2.5 " + tail;
}

// Only the first occurrence of from is replaced. from must occur in text: otherwise find gives
// npos and std::string::replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Runs one reading of a control file and keeps what it handed out: status, count and list as the
// reader left them, and read as copies of the list's entries.
struct tracer_run {
  // with_file false writes no run.ctl, so the reader meets a file that does not exist.
  explicit tracer_run(const std::string& section, bool with_file = true) {
    // The section sits between a [model_time] section and a [next] header. Each case's text brings
    // its own "[substance_transport]" line, or none at all for the missing-section cases.
    if (with_file) cap.dir.write("run.ctl", "[model_time]\n0\n" + section + "[next]\n");
    settings_context context;
    context.control_file = cap.dir.file("run.ctl");
    // status, count and list start at -1, -77 and nullptr. The tests read them after this call to
    // see what the reader set and what it left untouched.
    tracer_ini_class settings(status, cap.diag.get(), context, count, list);
    // The list is indexed from 1, so entries 1 to count are copied. They are taken into read
    // before release() is called.
    if (list != nullptr)
      for (int k = 1; k <= count; ++k) read.push_back(list[k]);
    settings.release();
  }
  // The console holds the entry text as a whole entry: at its start or
  // after the prefix that ends the entry before, and before the prefix that
  // ends it.
  bool has_entry(const std::string& text) const {
    // Each console entry is followed by a line starting "(mpi-rank". A match therefore needs the
    // text at the very start, or after ") ", with that prefix right after it. This keeps a shorter
    // text from matching the inside of a longer entry.
    const std::string console = cap.console();
    return console.starts_with(text + "\n(mpi-rank") ||
           console.find(") " + text + "\n(mpi-rank") != std::string::npos;
  }
  captured_diag cap;
  // -1 is not a code any test expects, so a reader that never sets status fails every check on it.
  int status = -1;
  // -77 stays when the reading fails; BrokenSectionsStopWithTheirEntry checks that it is still
  // -77.
  int count = -77;
  tracer_entry* list = nullptr;
  // Copies of list[1..count], in the order of the lines.
  std::vector<tracer_entry> read;
};

// Two lines, the second with half_time ahead of its keyword, show that items may come in any
// order. Names are cut to three lower-case characters: "Chloride" gives "chl", while "Cl" is
// padded with '_' to "cl_".
TEST(TracerSettings, LinesGiveTheirTracers) {
  const std::string section = "[substance_transport]\n2  number of tracers\n" + line("Chloride") +
                              "\n" + line("Cl", "half_time = 30 d radioactive", "non_evaporating") +
                              "\n";
  tracer_run run(section);
  ASSERT_EQ(run.status, 0) << run.cap.console();
  ASSERT_EQ(run.count, 2);
  ASSERT_EQ(run.read.size(), 2U);
  const tracer_entry& chl = run.read[0];
  EXPECT_EQ(chl.name, "chl");
  EXPECT_EQ(chl.radioactive, 0);
  // A non-radioactive tracer gets -9999 as its half-life, and its decay_factor is 0.
  EXPECT_EQ(chl.half_time, -9999);
  EXPECT_EQ(chl.evaporating, 1);
  EXPECT_EQ(chl.min_conc, 0.25);
  EXPECT_EQ(chl.max_conc, 10);
  EXPECT_EQ(chl.soilini, 1.5);
  EXPECT_EQ(chl.gwini, 2.5);
  EXPECT_EQ(chl.decay_factor, 0);
  EXPECT_EQ(chl.statcode, 2001);
  EXPECT_EQ(chl.gridcode, 8);
  EXPECT_EQ(chl.path, "out/");
  EXPECT_EQ(chl.statext, "sta");
  EXPECT_EQ(chl.gridext, "asc");
  const tracer_entry& cl = run.read[1];
  EXPECT_EQ(cl.name, "cl_");
  EXPECT_EQ(cl.radioactive, 1);
  EXPECT_EQ(cl.half_time, 30);
  EXPECT_EQ(cl.evaporating, 0);
  // Progress entries are written for the second tracer and at the end.
  EXPECT_TRUE(run.has_entry("reading parameters for tracer 2 ..."));
  EXPECT_TRUE(run.has_entry("done."));
}

// "30d" is a number and its unit, as "30 d" is: read, never refused.
TEST(TracerSettings, AHalfLifeWithItsUnitGluedIsRead) {
  // "30d" gives half_time 30, the same as "30 d".
  tracer_run run("[substance_transport]\n1\n" + line("Cl", "half_time = 30d radioactive") + "\n");
  ASSERT_EQ(run.status, 0) << run.cap.console();
  ASSERT_EQ(run.read.size(), 1U);
  EXPECT_EQ(run.read[0].half_time, 30);
}

// Text after a number is ignored, as "%lf" and "%d" read it: a unit glued
// to a concentration or a separator after a code.
TEST(TracerSettings, TextAfterANumberIsIgnored) {
  struct row {
    const char* what;
    std::string from;
    std::string to;
    double min_conc;
    double soilini;
    int statcode;
  };
  // Each row changes one item of line("a") and expects the other two fields at their values in
  // line("a"). "0mg/l" gives min_conc 0, and "2002;" gives statcode 2002.
  const std::vector<row> rows = {
      {"a unit glued to min_conc", "min_conc = 0.25", "min_conc = 0mg/l", 0, 1.5, 2001},
      {"a unit glued to soilini", "soilini = 1.5", "soilini = 1.5kg/kg", 0.25, 1.5, 2001},
      {"a separator after statcode", "statcode = 2001", "statcode = 2002;", 0.25, 1.5, 2002},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tracer_run run("[substance_transport]\n1\n" + replaced(line("a"), r.from, r.to) + "\n");
    ASSERT_EQ(run.status, 0) << run.cap.console();
    ASSERT_EQ(run.read.size(), 1U);
    EXPECT_EQ(run.read[0].min_conc, r.min_conc);
    EXPECT_EQ(run.read[0].soilini, r.soilini);
    EXPECT_EQ(run.read[0].statcode, r.statcode);
  }
}

TEST(TracerSettings, CountsAndOptionalParts) {
  struct row {
    std::string name;
    std::string section_body;  // after the section line
    int count;
    std::vector<std::string> names;
    std::vector<double> max_conc;
  };
  // Lines T01 to T08 are expected back as t01 to t08, each with the default max_conc of 10.
  std::string eight;
  std::vector<std::string> eight_names;
  for (int k = 1; k <= 8; ++k) {
    eight += line("T0" + std::to_string(k)) + "\n";
    eight_names.push_back("t0" + std::to_string(k));
  }
  // A count of 0 or -2 is accepted with status 0 and gives no tracers. The max_conc rows move the
  // item to the line's end, drop its unit, glue the unit to the number, or use g/l and Kg/Kg.
  const std::vector<row> rows = {
      // "%i" reads 010 as octal: 8 tracers.
      {"count 010", "010\n" + eight, 8, eight_names, std::vector<double>(8, 10.0)},
      {"no tracer", "0\n", 0, {}, {}},
      {"negative count", "-2\n", -2, {}, {}},
      {"max_conc without unit at the end",
       "1\n" + line("so4", "non_radioactive", "evaporating",
                    "statcode = 1 gridcode = 0 path = "
                    "p/ statext = s gridext = g",
                    "max_conc = 7"),
       1,
       {"so4"},
       {7}},
      {"max_conc without unit before the next item",
       "1\n" + line("so4", "non_radioactive", "evaporating", "max_conc = 7"),
       1,
       {"so4"},
       {7}},
      // The unit may follow the number at once.
      {"unit glued to its number",
       "1\n" + line("a", "non_radioactive", "evaporating", "max_conc = 3mg/l"),
       1,
       {"a__"},
       {3}},
      {"units g/l and Kg/Kg",
       "2\n" + line("a", "non_radioactive", "evaporating", "max_conc = 3 g/l") + "\n" +
           line("b", "non_radioactive", "evaporating", "max_conc = 4 Kg/Kg"),
       2,
       {"a__", "b__"},
       {3, 4}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    tracer_run run("[substance_transport]\n" + r.section_body + "\n");
    ASSERT_EQ(run.status, 0) << run.cap.console();
    EXPECT_EQ(run.count, r.count);
    // A list is handed out exactly when the count is above 0.
    EXPECT_EQ(run.list == nullptr, r.count <= 0);
    std::vector<std::string> names;
    std::vector<double> max_conc;
    for (const tracer_entry& t : run.read) {
      names.push_back(t.name);
      max_conc.push_back(t.max_conc);
    }
    EXPECT_EQ(names, r.names);
    EXPECT_EQ(max_conc, r.max_conc);
  }
}

TEST(TracerSettings, LinesBeyondTheCountWarnAndTheCountedTracersStay) {
  // A blank line separates the second tracer line, which the count of 1 does not cover.
  tracer_run run("[substance_transport]\n1\n" + line("a") + "\n\n" + line("b") + "\n");
  // The extra line only warns: status stays 0 and the one counted tracer is kept.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.count, 1);
  EXPECT_TRUE(
      run.has_entry("[substance_transport] holds more lines than its count 1; the first "
                    "extra line, \"" +
                    line("b") + "\", is not read"))
      << run.cap.console();
}

TEST(TracerSettings, BrokenSectionsStopWithTheirEntry) {
  struct row {
    std::string name;
    std::string section;
    int code;
    std::string entry;
  };
  std::string ten;
  // Ten complete lines named x0 to x9, so only the count of 10 is refused.
  for (int k = 0; k < 10; ++k) ten += line("x" + std::to_string(k)) + "\n";
  // The tail without a path item. Cases append a bad "path =" or a half_time with no unit after
  // it.
  const std::string tail_no_path = "statcode = 1 gridcode = 0 statext = s gridext = g";
  // Expected codes are 58 for too many tracers, 59 for a clash of cut names ("NO3" and "no3x" both
  // give "no3"), 17 for control-file errors and 56 for most bad items. A line that is missing is
  // reported as tracer 2 lacking its kind word.
  const std::vector<row> rows = {
      {"ten tracers", "[substance_transport]\n10\n" + ten, 58,
       "not more than 9 tracer species are allowed at one time (they need a very lot of "
       "memory!)"},
      {"same first three characters",
       "[substance_transport]\n2\n" + line("NO3") + "\n" + line("no3x") + "\n", 59,
       "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 "
       "have the same\nfirst 3 chars (lowercase) in its name (no3 <-> no3)\n\n"
       "--------------------------------------------------\n"},
      {"no kind of decay", "[substance_transport]\n1\n" + line("a", "") + "\n", 56,
       "error reading parameters for tracer 1:\n need a key word \"radioactive\" or "
       "\"non_radioactive\"\n(may be, the number of tracers (1) is wrong?\n"},
      {"fewer lines than the count", "[substance_transport]\n2\n" + line("a") + "\n", 56,
       "error reading parameters for tracer 2:\n need a key word \"radioactive\" or "
       "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
      {"half-life in days",
       "[substance_transport]\n1\n" + line("a", "radioactive half_time = 30 days") + "\n", 56,
       "error reading half_time for tracer 1: no \"d\" for measure found!"},
      // A decimal comma leaves ",5" where the unit must stand.
      {"half-life with a decimal comma",
       "[substance_transport]\n1\n" + line("a", "radioactive half_time = 3,5 d") + "\n", 56,
       "error reading half_time for tracer 1: no \"d\" for measure found!"},
      {"max_conc with a decimal comma",
       "[substance_transport]\n1\n" +
           line("a", "non_radioactive", "evaporating", "max_conc = 3,5 mg/l") + "\n",
       56,
       "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
       "measure are allowed!)\nread here: ,5"},
      {"decimal comma in soilini",
       "[substance_transport]\n1\n" + replaced(line("a"), "soilini = 1.5", "soilini = 1,5") + "\n",
       17,
       "error in control file, soilini; [substance_transport] tracer 1: the value \"1,5\" has "
       "a decimal comma, but a number takes a decimal point"},
      {"half-life 0",
       "[substance_transport]\n1\n" + line("a", "radioactive half_time = 0 d") + "\n", 56,
       "error in half_time for tracer 1: must be greater than 0!"},
      {"half-life without unit",
       "[substance_transport]\n1\n" +
           line("a", "radioactive", "evaporating", "max_conc = 1",
                tail_no_path + " path = p "
                               "half_time = 5") +
           "\n",
       56, "error reading half_time for tracer 1"},
      {"half-life missing", "[substance_transport]\n1\n" + line("a", "radioactive") + "\n", 56,
       "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
      {"half-life without equals sign",
       "[substance_transport]\n1\n" + line("a", "radioactive") + " half_time 5 d\n", 56,
       "error reading half_time for tracer 1: no \"half_time =\" found!"},
      {"no evaporation word",
       "[substance_transport]\n1\n" + line("a", "non_radioactive", "") + "\n", 56,
       "error reading parameters for tracer 1:\n need a key word \"evaporating\" or "
       "\"non_evaporating\"\n(may be, the number of tracers (1) is wrong?"},
      {"unit mol/l",
       "[substance_transport]\n1\n" +
           line("a", "non_radioactive", "evaporating", "max_conc = 3 mol/l") + "\n",
       56,
       "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
       "measure are allowed!)\nread here: mol/l"},
      {"max_conc without a number",
       "[substance_transport]\n1\n" + line("a", "non_radioactive", "evaporating", "max_conc = ") +
           "\n",
       56, "error reading max_conc for tracer 1"},
      {"min_conc missing",
       "[substance_transport]\n1\na non_radioactive evaporating "
       "max_conc = 1 soilini = 0 gwini = 0 statcode = 1 gridcode = 0 path = p statext = s "
       "gridext = g\n",
       56,
       "error reading parameters for tracer 1:\nneed a key word "
       "\"min_conc = xxxx\""},
      {"gwini not a number",
       "[substance_transport]\n1\na non_radioactive evaporating "
       "min_conc = 0 max_conc = 1 soilini = 0 gwini = none statcode = 1 gridcode = 0 path = p "
       "statext = s gridext = g\n",
       56, "error reading gwini for tracer 1!"},
      {"statcode without blank",
       "[substance_transport]\n1\n" +
           line("a", "non_radioactive", "evaporating", "max_conc = 1",
                "statcode=2 gridcode = 8 path = p statext = s gridext = g") +
           "\n",
       56, "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
      {"gridcode not a number",
       "[substance_transport]\n1\n" +
           line("a", "non_radioactive", "evaporating", "max_conc = 1",
                "statcode = 2 gridcode = x path = p statext = s gridext = g") +
           "\n",
       56, "error reading gridcode for tracer 1!"},
      {"path without a word",
       "[substance_transport]\n1\n" +
           line("a", "non_radioactive", "evaporating", "max_conc = 1", tail_no_path + " path =") +
           "\n",
       56, "error reading path for tracer 1!"},
      {"count not a number", "[substance_transport]\nmany\n", 17,
       "error in control file,  number of tracers in ; tracer_ininot found!"},
      {"missing section", "", 17, "error in control file, [substance_transport]; (EOF)not found!"},
      // The advice follows the entry of the missing section in one of its own.
      {"missing section, advice", "", 17,
       "This run requires the section [substance_transport]; to have none, give it as "
       "\"[substance_transport]\" followed by the line \"0\"."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    tracer_run run(r.section);
    EXPECT_EQ(run.status, r.code);
    EXPECT_TRUE(run.has_entry(r.entry)) << run.cap.console();
    // A failed reading hands nothing out.
    EXPECT_EQ(run.count, -77);
    EXPECT_EQ(run.list, nullptr);
  }

  // No control file is written, so opening it fails. The expected entry is built from
  // std::strerror(ENOENT) and status 28.
  tracer_run missing("", false);
  EXPECT_EQ(missing.status, 28);
  EXPECT_TRUE(missing.has_entry("error opening " + missing.cap.dir.file("run.ctl") + ": " +
                                std::strerror(ENOENT)));
}

}  // namespace

}  // namespace test_tracer_settings

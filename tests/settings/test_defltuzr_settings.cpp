// The global sections read by the settings object: output settings, model
// time, the radiation-correction value, the standard-grid definitions and
// the sub-step count, with their corrections and their fatal entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modelbase/gridstore.h"
#include "settings/defltuzr.h"
#include "support/diag_xml.h"
#include "support/test_support.h"

namespace test_defltuzr_settings {

namespace {

// The sections read_base_settings needs, with the output interval given.
std::string base_sections(const std::string& output_interval,
                          const std::string& output_list = "0\n") {
  // Builds a control text holding every section read_base_settings reads. The given lines come
  // first, under [output_interval]. [output_list] defaults to "0", a list with no codes. The
  // coordinates section holds latitude 47.5, longitude 8.25, reference meridian 15 and time shift
  // 1. Two meteorological names follow; the second line's " rest" after the blank is not read, as
  // the list test shows with "precipitation".
  return "[output_interval]\n" + output_interval + "\n[output_list]\n" + output_list +
         "[coordinates]\n47.5\n8.25\n15\n1\n[meteo_data_count]\n2\n"
         "[meteo_names]\ntemperature\nprecipitation  rest\n";
}

// One fixture is built per table row, so no state carries from one row to the next. The members
// are declared cap, store, status, settings. They are therefore built in that order and destroyed
// in reverse, so settings goes first while the diagnostics, store and status it was handed still
// exist.
struct settings_fixture {
  // The control text is written to run.ctl in the capture's scratch directory before the object is
  // built, so the constructor already gets the path of a file that holds the text.
  explicit settings_fixture(const std::string& text) {
    cap.dir.write("run.ctl", text);
    settings = std::make_unique<defaultini>(status, cap.diag.get(), cap.dir.file("run.ctl"),
                                            nullptr, 0, 2, &store, communicator());
  }
  // The code thrown by f, 0 when it returned.
  static int code_of(const std::function<void()>& f) {
    // Errors arrive as a thrown int. Only int is caught, so any other exception leaves code_of and
    // fails the test. A thrown 0 cannot be told apart from a normal return.
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // Reads the whole base-settings group from the same run.ctl path the fixture wrote.
  int read_base() {
    return code_of([this] { settings->read_base_settings(cap.dir.file("run.ctl")); });
  }
  // Opens the control file as stage 1 does and runs f on the object.
  int with_open_file(const std::function<void(defaultini&)>& f) {
    // EXPECT rather than ASSERT: a failed open is reported, but f still runs and its code is still
    // returned for the caller to check.
    EXPECT_TRUE(settings->open_control_file());
    return code_of([&] { f(*settings); });
  }
  // A plain substring search of the console text, so a message may be matched by a part of it.
  bool logged(const std::string& piece) const {
    return cap.console().find(piece) != std::string::npos;
  }
  // Holds the scratch directory with run.ctl and the diagnostics, readable both as console text
  // and as XML.
  captured_diag cap;
  grid_store store;
  unsigned status = 99;
  std::unique_ptr<defaultini> settings;
};

}  // namespace

// The four lines under [output_interval] are output control, radius warnings, discharge unit and
// minutes to interval end. The rows show the switches corrected differently. A radius switch of 5
// or -1 becomes 1, while a discharge unit of 5 or -1 becomes 0. Any correction must happen without
// a FATAL entry.
TEST(DefaultiniOutputSettings, OutputIntervalLinesAreCorrectedSilently) {
  struct row {
    const char* name;
    std::string lines;
    int radius, unit;
    double minutes;
  };
  const std::vector<row> rows = {
      {"plain values", "24\n1\n1\n30\n", 1, 1, 30},
      {"switches above 1", "24\n5\n5\n0\n", 1, 0, 0},
      // Negative switches are compared unsigned, so they are corrected too.
      {"negative switches", "24\n-1\n-1\n0\n", 1, 0, 0},
      {"negative minutes become 0", "24\n0\n0\n-60\n", 0, 0, 0},
      {"unreadable lines keep their defaults", "24\nx\ny\nz\n", 0, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f(base_sections(r.lines));
    // ASSERT stops the row at a non-zero code, since output_settings would then hold no read
    // values.
    ASSERT_EQ(f.read_base(), 0);
    const base_settings& b = f.settings->output_settings();
    EXPECT_EQ(b.output_control, 24);
    EXPECT_EQ(b.radius_warnings, r.radius);
    EXPECT_EQ(b.discharge_unit, r.unit);
    // An exact double comparison; every expected minute value in the rows is a whole number.
    EXPECT_EQ(b.min_to_int_end, r.minutes);
    EXPECT_FALSE(f.logged("FATAL"));
  }
}

// After the four value lines come optional key lines, read up to the first empty or blank-only
// line. A key needs "=", with or without blanks around it. A value ends at a blank, ";" or ",".
// For example, "InitialStateDirectory = /in/ rest" keeps "/in/". Values that end with "/" pass
// here with code 0, as written.
TEST(DefaultiniOutputSettings, KeyLinesUpToTheFirstEmptyLine) {
  struct row {
    const char* name;
    std::string keys;
    int ascii, dbl;
    const char* input;   // nullptr: no directory
    const char* output;
  };
  const std::vector<row> rows = {
      {"no keys", "", 0, 0, nullptr, nullptr},
      {"switch with blanks", "WriteAsciiGrids = 1\n", 1, 0, nullptr, nullptr},
      {"switch without blanks", "\t WriteDoubleGrids=1\n", 0, 1, nullptr, nullptr},
      {"switch without =", "WriteAsciiGrids 1\n", 0, 0, nullptr, nullptr},
      {"directories", "InitialStateDirectory = /in/ rest\nDefaultOutputDirectory=/tmp/\n", 0, 0,
       "/in/", "/tmp/"},
      {"a key after an empty line is not seen", "WriteAsciiGrids = 1\n\nWriteDoubleGrids = 1\n",
       1, 0, nullptr, nullptr},
      {"a blank-only line ends the keys too", "   \t\nWriteAsciiGrids = 1\n", 0, 0, nullptr,
       nullptr},
      {"a separator after a switch", "WriteAsciiGrids = 1;\nWriteDoubleGrids = 1, double\n", 1,
       1, nullptr, nullptr},
      // The blank line of a file with CRLF line ends holds "\r" alone.
      {"CRLF line ends: a blank line ends the keys",
       "WriteAsciiGrids = 1\r\nDefaultOutputDirectory = /tmp/\r\n\r\nWriteDoubleGrids = 1\r\n", 1,
       0, nullptr, "/tmp/"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Output control 1, both switches 0 and minutes 0, so only the key lines differ between rows.
    settings_fixture f(base_sections("1\n0\n0\n0\n" + r.keys));
    ASSERT_EQ(f.read_base(), 0);
    // The exported directories are string pointers that stay null when the key is absent or not
    // reached.
    const settings_context& exported = f.settings->export_settings();
    EXPECT_EQ(exported.write_ascii_grids, r.ascii);
    EXPECT_EQ(exported.write_double_grids, r.dbl);
    if (r.input == nullptr) {
      EXPECT_EQ(exported.input_directory, nullptr);
    } else {
      // ASSERT_NE ends the row before the dereference below if the pointer is null.
      ASSERT_NE(exported.input_directory, nullptr);
      EXPECT_EQ(*exported.input_directory, r.input);
    }
    if (r.output == nullptr) {
      EXPECT_EQ(exported.output_directory, nullptr);
    } else {
      ASSERT_NE(exported.output_directory, nullptr);
      EXPECT_EQ(*exported.output_directory, r.output);
    }
  }
}

// Directory keys as a user writes them, and key lines that hold no key. A
// directory ends with "/": the file names follow it directly.
TEST(DefaultiniOutputSettings, DirectoriesAndLinesWithoutAKey) {
  // Each row gives the key lines, the expected code, both expected directories and the one
  // diagnostic entry expected.
  struct row {
    const char* name;
    std::string keys;  // @ stands for an existing folder, written without its "/"
    int code;
    const char* input;  // nullptr: none
    const char* output;
    std::string entry;  // the WARNING (code 0) or FATAL entry; "" for none
  };
  // Quotes appear as &quot; because the entries are looked for in the XML form of the diagnostics.
  const std::string rule = "a directory ends with &quot;/&quot;, as the file names follow it "
                           "directly";
  const std::string no_key = "&quot;, which is none of the keys of the section (WriteAsciiGrids, "
                             "WriteDoubleGrids, InitialStateDirectory, DefaultOutputDirectory); "
                             "the line is not read";
  // Across the rows, a value without "/" naming an existing folder gets "/" appended with a
  // warning. A value cut at a blank is warned about. A line without a known key is warned about
  // and not read. A decimal comma in a switch is code 17, and so is a value without "/" that names
  // no folder, such as "@/results" or "@/run1_".
  const std::vector<row> rows = {
      {"output folder without its /", "DefaultOutputDirectory = @\n", 0, nullptr, "@/",
       "DefaultOutputDirectory = @ in [output_interval]: &quot;@&quot; is taken as the folder "
       "&quot;@/&quot; (" + rule + ")"},
      {"input folder without its /", "InitialStateDirectory=@\n", 0, "@/", nullptr,
       "InitialStateDirectory = @ in [output_interval]: &quot;@&quot; is taken as the folder "
       "&quot;@/&quot; (" + rule + ")"},
      {"output folder cut at a blank", "DefaultOutputDirectory = @/ more words\n", 0, nullptr,
       "@/",
       "DefaultOutputDirectory = @/ more words in [output_interval]: the value is one word, "
       "&quot;@/&quot;; the text after the blank is not read"},
      {"output folder without its / cut at a blank", "DefaultOutputDirectory = @ out/\n", 0,
       nullptr, "@/",
       "DefaultOutputDirectory = @ out/ in [output_interval]: the value is one word, "
       "&quot;@&quot;, which is taken as the folder &quot;@/&quot; (" + rule + ")"},
      {"misspelt key", "DefaultOutputDir = @/\n", 0, nullptr, nullptr,
       "[output_interval]: the line &quot;DefaultOutputDir = @/&quot; holds the key "
       "&quot;DefaultOutputDir" + no_key},
      {"a stray value", "WriteAsciiGrids = 1\n7\n", 0, nullptr, nullptr,
       "[output_interval]: the line &quot;7&quot; holds the key &quot;7" + no_key},
      {"keys absent", "", 0, nullptr, nullptr, ""},
      {"CRLF line ends", "WriteAsciiGrids = 1\r\n\r\n", 0, nullptr, nullptr, ""},
      {"a decimal comma in a switch", "WriteAsciiGrids = 0,5\n", 17, nullptr, nullptr,
       "error in control file, WriteAsciiGrids; [output_interval]: the value &quot;0,5&quot; has "
       "a decimal comma, but a number takes a decimal point"},
      {"no folder of that name", "DefaultOutputDirectory = @/results\n", 17, nullptr, nullptr,
       "error in control file, DefaultOutputDirectory = @/results in [output_interval]: "
       "&quot;@/results&quot; is no folder; " + rule +
           " (&quot;@/results&quot; would be glued to every one of them)"},
      {"a prefix of names", "InitialStateDirectory = @/run1_\n", 17, nullptr, nullptr,
       "error in control file, InitialStateDirectory = @/run1_ in [output_interval]: "
       "&quot;@/run1_&quot; is no folder; " + rule +
           " (&quot;@/run1_&quot; would be glued to every one of them)"},
      {"no folder, cut at a blank", "DefaultOutputDirectory = @/my out/\n", 17, nullptr, nullptr,
       "error in control file, DefaultOutputDirectory = @/my out/ in [output_interval]: the "
       "value is one word, &quot;@/my&quot;, which is no folder; " + rule +
           " (&quot;@/my&quot; would be glued to every one of them)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh folder per row, so "@" names a folder that exists while "@/results" inside it does
    // not.
    const scratch_dir folder;
    // Replaces each "@" with the folder path. The same row text then serves as key lines, expected
    // entry and expected directory wherever the scratch folder lies.
    auto at = [&](std::string text) {
      for (size_t k = text.find('@'); k != std::string::npos; k = text.find('@', k))
        text.replace(k, 1, folder.path());
      return text;
    };
    settings_fixture f(base_sections("1\n0\n0\n0\n" + at(r.keys)));
    const int code = f.read_base();
    EXPECT_EQ(code, r.code) << f.cap.console();
    const std::string xml = f.cap.xml();
    if (r.entry.empty()) {
      // Level 2 marks warnings. A row without an entry must leave no warning line at all.
      EXPECT_EQ(xml.find("level=\"2\""), std::string::npos) << xml;
    } else {
      // A warning row (code 0) looks for a level-2 line and a fatal row for a level-0 line, each
      // with the exact entry text.
      EXPECT_NE(xml.find(diag_line(r.code == 0 ? 2 : 0, at(r.entry))), std::string::npos)
          << xml;
    }
    // After a fatal code the exported directories are not checked.
    if (code != 0) continue;
    const settings_context& exported = f.settings->export_settings();
    // Pairs each exported pointer with its expected text. ADD_FAILURE reports a null pointer
    // without dereferencing it.
    for (const auto& [given, expected] :
         {std::pair{exported.input_directory, r.input}, {exported.output_directory, r.output}}) {
      if (expected == nullptr)
        EXPECT_EQ(given, nullptr);
      else if (given == nullptr)
        ADD_FAILURE() << "no directory, " << at(expected) << " expected";
      else
        EXPECT_EQ(*given, at(expected));
    }
  }
}

// Lines of the next section, read on to the first empty line, hold none of
// the keys but belong to that section: they are passed over unreported.
TEST(DefaultiniOutputSettings, KeyLinesRunningIntoTheNextSectionAreNotReported) {
  // No empty line follows the key line, so the key reading runs on into "[output_list]" and "0".
  // The read still ends with code 0, the switch is set, and no warning is logged for those lines.
  settings_fixture f("[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n[output_list]\n0\n"
                     "[coordinates]\n47.5\n8.25\n15\n1\n[meteo_data_count]\n0\n[meteo_names]\n");
  ASSERT_EQ(f.read_base(), 0) << f.cap.console();
  EXPECT_EQ(f.settings->export_settings().write_ascii_grids, 1);
  const std::string xml = f.cap.xml();
  EXPECT_EQ(xml.find("level=\"2\""), std::string::npos) << xml;
}

TEST(DefaultiniOutputSettings, ListsCoordinatesAndMeteorologicalNames) {
  // The output list holds count 3 and codes 3, 7 and 12; the word after the blank on "7 comment"
  // is ignored.
  settings_fixture f(base_sections("1\n0\n0\n0\n", "3\n3\n7 comment\n12\n"));
  ASSERT_EQ(f.read_base(), 0);
  const base_settings& b = f.settings->output_settings();
  // The first element of selected_codes is the count, read as 3, followed by the three codes.
  EXPECT_EQ(b.selected_codes, (std::vector<int>{3, 3, 7, 12}));
  EXPECT_EQ(b.latitude, 47.5);
  EXPECT_EQ(b.longitude, 8.25);
  EXPECT_EQ(b.reference_meridian, 15);
  EXPECT_EQ(b.time_shift, 1);
  EXPECT_EQ(b.meteo_count, 2);
  // Index 0 of meteo_names is empty, and the names start at index 1, so two names give three
  // elements.
  EXPECT_EQ(b.meteo_names, (std::vector<std::string>{"", "temperature", "precipitation"}));
}

// Each row breaks one section. Codes in the output list must rise strictly, so equal or falling
// codes give 97. A missing section or value, or a value of the wrong type, gives 17.
TEST(DefaultiniOutputSettings, BrokenSectionsGiveTheirEntriesAndCodes) {
  struct row {
    const char* name;
    std::string control;
    int code;
    std::string message;
  };
  // The value lines only: output control 1, switches and minutes 0.
  const std::string interval = "[output_interval]\n1\n0\n0\n0\n";
  // Four coordinates and no meteorological input, with an empty name section.
  const std::string tail = "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n0\n[meteo_names]\n";
  const std::vector<row> rows = {
      {"ascending codes", interval + "[output_list]\n3\n3\n7\n12\n" + tail, 0, ""},
      {"a single code", interval + "[output_list]\n1\n9\n" + tail, 0, ""},
      {"no meteorological input", interval + "[output_list]\n0\n" + tail, 0, ""},
      {"equal codes", interval + "[output_list]\n3\n3\n7\n7\n" + tail, 97,
       "order of subbasin codes in output_list!"},
      {"descending codes", interval + "[output_list]\n2\n7\n3\n" + tail, 97,
       "than the codes has to be arranged in ascendend order"},
      {"missing output interval", "[output_list]\n0\n" + tail, 17,
       "error in control file, [output_interval]; (EOF)not found!"},
      {"output control not a number", "[output_interval]\nx\n[output_list]\n0\n" + tail, 17,
       "error in control file, output control; not found!"},
      {"count not a number", interval + "[output_list]\nnone\n" + tail, 17,
       "error in control file, number of subbasins in output list; not found!"},
      {"a code missing", interval + "[output_list]\n2\n5\n" + tail, 17,
       "error in control file, codes in output-list; not found!"},
      {"latitude of the wrong type", interval + "[output_list]\n0\n[coordinates]\nnorth\n", 17,
       "error in control file, geographic latitude; not found!"},
      {"time shift missing", interval + "[output_list]\n0\n[coordinates]\n1\n2\n3\n", 17,
       "error in control file, time shift of data time to lokal time; not found!"},
      {"missing meteo names", interval + "[output_list]\n0\n[coordinates]\n1\n2\n3\n4\n"
       "[meteo_data_count]\n0\n", 17, "error in control file, [meteo_names]; (EOF)not found!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f(r.control);
    EXPECT_EQ(f.read_base(), r.code);
    // Rows with code 0 carry no message, so only failing rows are checked for their console text.
    if (!r.message.empty()) {
      EXPECT_TRUE(f.logged(r.message)) << f.cap.console();
    }
  }
}

// The first line of [radiation_correction] is read as a number, so "1 # flow" gives 1 and the "60"
// line below is not looked at. An unreadable value stays 0 with code 0. Only the absent section is
// fatal.
TEST(DefaultiniOutputSettings, RadiationCorrectionIsRequiredAndReadSilently) {
  struct row {
    const char* name;
    std::string control;
    int code;
    int value;
  };
  const std::vector<row> rows = {
      {"flow control 1", "[radiation_correction]\n1 # flow\n60\n", 0, 1},
      {"unreadable value", "[radiation_correction]\nnone\n", 0, 0},
      {"missing section", "[other]\n1\n", 17, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f(r.control);
    EXPECT_EQ(f.with_open_file([](defaultini& d) { d.read_radiation_correction_flow_control(); }),
              r.code);
    // Checked after code 17 too: the value stays 0 when the section is absent.
    EXPECT_EQ(f.settings->radiation_correction_value(), r.value);
  }
}

// Only read_model_time runs here, without the later settling step. Years below 100 get 1900 added,
// and hours are kept as read. In these rows the table's February is 29 only for end year 2008:
// start year 2004 with end year 2005 gives 28, and so does end year 2000.
TEST(DefaultiniModelTime, YearsAreCompletedAndDatesKept) {
  struct row {
    const char* name;
    std::string values;  // start hour day month year, end hour day month year
    int64_t start[4];    // hour, day, month, year as kept
    int64_t end[4];
    int february;        // of the month-length table
  };
  const std::vector<row> rows = {
      // Two-digit years get 1900; 1999 is no leap year.
      {"two-digit years", "1 1 1 99 24 31 12 99", {1, 1, 1, 1999}, {24, 31, 12, 1999}, 28},
      {"year 1000 stays, a period of one step", "0 1 1 1000 0 1 1 1000", {0, 1, 1, 1000},
       {0, 1, 1, 1000}, 28},
      // 29 February 2000 exists; the table's February follows its own rule.
      {"end year 2000", "0 29 2 2000 0 31 12 2000", {0, 29, 2, 2000}, {0, 31, 12, 2000}, 28},
      {"leap start, common end", "0 29 2 2004 0 1 1 2005", {0, 29, 2, 2004}, {0, 1, 1, 2005}, 28},
      {"leap start, leap end", "0 29 2 2004 0 1 1 2008", {0, 29, 2, 2004}, {0, 1, 1, 2008}, 29},
      // Hours are taken as read; the time key orders hour 30 of a day before
      // hour 0 of the next, so this period needs no correction.
      {"hours past 24", "30 1 1 2001 0 2 1 2001", {30, 1, 1, 2001}, {0, 2, 1, 2001}, 28},
      {"hour 25 stays 25, hour 249 too", "25 1 1 2001 249 1 2 2001", {25, 1, 1, 2001},
       {249, 1, 2, 2001}, 28},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = "[model_time]\n";
    // Each blank becomes a line break, so every value stands on its own line. The "\n" added below
    // closes the last one.
    for (char& c : std::string(r.values)) text += c == ' ' ? '\n' : c;
    settings_fixture f(text + "\n");
    ASSERT_EQ(f.with_open_file([](defaultini& d) { d.read_model_time(); }), 0);
    const defaultini& d = *f.settings;
    EXPECT_EQ(d.start_hour_value(), r.start[0]);
    EXPECT_EQ(d.start_day_value(), r.start[1]);
    EXPECT_EQ(d.start_month_value(), r.start[2]);
    EXPECT_EQ(d.start_year_value(), r.start[3]);
    // The start date is read through the accessors, the end date through the exported context.
    const settings_context& exported = f.settings->export_settings();
    EXPECT_EQ(exported.end_date.hour, r.end[0]);
    EXPECT_EQ(exported.end_date.day, r.end[1]);
    EXPECT_EQ(exported.end_date.month, r.end[2]);
    EXPECT_EQ(exported.end_date.year, r.end[3]);
    EXPECT_EQ(d.february_days(), r.february);
  }
}

// The end day is corrected in the calendar of the station rows, once the
// rows are read; the start day at once, in the calendar that every row of
// the files tells (Gregorian when they tell none).
TEST(DefaultiniModelTime, MonthsDaysAndAnEndBeforeTheStartAreCorrectedWithAWarning) {
  // Rows run read_model_time then settle_model_time with the station rows' calendar. Rows with
  // told set first install a source that answers that calendar for every file, so the start day is
  // corrected at read time in it. Without it, the start is corrected as Gregorian. Gregorian
  // warnings carry no calendar suffix.
  struct row {
    const char* name;
    std::string values;  // start hour day month year, end hour day month year
    int64_t start[4];    // hour, day, month, year as corrected
    int64_t end[4];
    std::vector<std::string> warnings;  // after "[model_time] of <file>: the "
    calendar_kind calendar = calendar_kind::gregorian;  // of the station rows
    bool told = false;  // by every row of the files before the model time is read
  };
  // Suffix of day warnings made in the 360-day calendar; the 365-day rows spell theirs out.
  const std::string in_360 = " in a calendar of 360 days, which the station rows follow";
  const std::vector<row> rows = {
      {"30 February, rows of 360 days", "0 1 1 2002 0 30 2 2002", {0, 1, 1, 2002},
       {0, 30, 2, 2002}, {}, calendar_kind::days_360},
      {"31 January, rows of 360 days", "0 1 1 2002 0 31 1 2002", {0, 1, 1, 2002},
       {0, 30, 1, 2002}, {"end day 31 becomes 30, the last day of month 1 of 2002" + in_360},
       calendar_kind::days_360},
      {"31 February, rows of 360 days", "0 1 1 2002 0 31 2 2002", {0, 1, 1, 2002},
       {0, 30, 2, 2002}, {"end day 31 becomes 30, the last day of month 2 of 2002" + in_360},
       calendar_kind::days_360},
      {"29 February 2004, rows of 365 days", "0 1 1 2004 0 29 2 2004", {0, 1, 1, 2004},
       {0, 28, 2, 2004},
       {"end day 29 becomes 28, the last day of month 2 of 2004 in a calendar of 365 days, "
        "which the station rows follow"},
       calendar_kind::days_365},
      {"30 February, Gregorian rows", "0 1 1 2001 0 30 2 2001", {0, 1, 1, 2001},
       {0, 28, 2, 2001}, {"end day 30 becomes 28, the last day of month 2 of 2001"}},
      {"an end the correction puts before the start", "5 28 2 2001 0 30 2 2001",
       {5, 28, 2, 2001}, {5, 28, 2, 2001},
       {"end day 30 becomes 28, the last day of month 2 of 2001",
        "end date (hour 0, day 28, month 2, year 2001) is before the start date (hour 5, day 28, "
        "month 2, year 2001): the end becomes the start date, and the run simulates one step"}},
      {"the same end, rows of 360 days", "5 28 2 2001 0 30 2 2001", {5, 28, 2, 2001},
       {0, 30, 2, 2001}, {}, calendar_kind::days_360},
      // The start day in the calendar the rows of the files tell.
      {"a start on 30 February, rows of 360 days", "0 30 2 2002 0 30 3 2002", {0, 30, 2, 2002},
       {0, 30, 3, 2002}, {}, calendar_kind::days_360, true},
      {"a start on 31 January, rows of 360 days", "0 31 1 2002 0 30 3 2002", {0, 30, 1, 2002},
       {0, 30, 3, 2002}, {"start day 31 becomes 30, the last day of month 1 of 2002" + in_360},
       calendar_kind::days_360, true},
      {"a start on 29 February 2004, rows of 365 days", "0 29 2 2004 0 1 3 2004",
       {0, 28, 2, 2004}, {0, 1, 3, 2004},
       {"start day 29 becomes 28, the last day of month 2 of 2004 in a calendar of 365 days, "
        "which the station rows follow"},
       calendar_kind::days_365, true},
      {"a start on 29 February 2004, Gregorian rows", "0 29 2 2004 0 1 3 2004", {0, 29, 2, 2004},
       {0, 1, 3, 2004}, {}, calendar_kind::gregorian, true},
      {"start month 0", "0 5 0 2001 0 5 6 2001", {0, 5, 1, 2001}, {0, 5, 6, 2001},
       {"start month 0 becomes 1"}},
      {"end month 13", "0 5 1 2001 0 5 13 2001", {0, 5, 1, 2001}, {0, 5, 12, 2001},
       {"end month 13 becomes 12"}},
      {"31 April", "0 31 4 2001 0 1 6 2001", {0, 30, 4, 2001}, {0, 1, 6, 2001},
       {"start day 31 becomes 30, the last day of month 4 of 2001"}},
      {"end day 0", "0 1 4 2001 0 0 6 2001", {0, 1, 4, 2001}, {0, 1, 6, 2001},
       {"end day 0 becomes 1"}},
      {"29 February of a common year", "0 1 1 2001 0 29 2 2001", {0, 1, 1, 2001},
       {0, 28, 2, 2001}, {"end day 29 becomes 28, the last day of month 2 of 2001"}},
      {"31 February of a leap year", "0 31 2 2004 0 1 1 2005", {0, 29, 2, 2004},
       {0, 1, 1, 2005}, {"start day 31 becomes 29, the last day of month 2 of 2004"}},
      // Month 13 becomes December first, whose 31st exists.
      {"month and day at once", "0 31 13 2001 0 40 0 2002", {0, 31, 12, 2001}, {0, 31, 1, 2002},
       {"start month 13 becomes 12", "end month 0 becomes 1",
        "end day 40 becomes 31, the last day of month 1 of 2002"}},
      {"end a day before the start", "0 2 1 2001 0 1 1 2001", {0, 2, 1, 2001}, {0, 2, 1, 2001},
       {"end date (hour 0, day 1, month 1, year 2001) is before the start date (hour 0, day 2, "
        "month 1, year 2001): the end becomes the start date, and the run simulates one step"}},
      {"end an hour before the start", "5 1 1 2001 4 1 1 2001", {5, 1, 1, 2001}, {5, 1, 1, 2001},
       {"end date (hour 4, day 1, month 1, year 2001) is before the start date (hour 5, day 1, "
        "month 1, year 2001): the end becomes the start date, and the run simulates one step"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = "[model_time]\n";
    for (char& c : std::string(r.values)) text += c == ' ' ? '\n' : c;
    settings_fixture f(text + "\n");
    // The source ignores its arguments and returns the row's calendar. It captures r by reference,
    // and r lives through the whole iteration.
    if (r.told)
      f.settings->set_row_calendar_source(
          [&r](const std::string&, const std::vector<std::string>&, const model_date&,
               const model_date&) { return r.calendar; });
    // Read before settle. In the rows, settle corrects the end day in the station calendar and
    // then replaces an end before the start with the start. So "5 28 2 2001 / 0 30 2 2001" ends on
    // 28 February at hour 5 in Gregorian, but keeps 30 February with rows of 360 days.
    ASSERT_EQ(f.with_open_file([&r](defaultini& d) {
      d.read_model_time();
      d.settle_model_time(r.calendar);
    }),
              0)
        << f.cap.console();
    const defaultini& d = *f.settings;
    EXPECT_EQ(d.start_hour_value(), r.start[0]);
    EXPECT_EQ(d.start_day_value(), r.start[1]);
    EXPECT_EQ(d.start_month_value(), r.start[2]);
    EXPECT_EQ(d.start_year_value(), r.start[3]);
    const settings_context& exported = f.settings->export_settings();
    // model_date is built year, month, day, hour, the reverse order of the row arrays.
    EXPECT_EQ(exported.end_date, (model_date{r.end[3], r.end[2], r.end[1], r.end[0]}));
    std::vector<std::string> warnings;
    const std::string xml = f.cap.xml();
    // Every warning about the model time is a level-2 line whose description starts with this
    // text, naming the control file by its full path.
    const std::string head =
        "<line level=\"2\" description= \"[model_time] of " + f.cap.dir.file("run.ctl") + ": the ";
    // Collects the text after the head up to the line's closing quote, one element per warning.
    // The comparison below thus checks the count, order and exact wording, and an empty row list
    // demands no warning.
    for (size_t at = 0; (at = xml.find(head, at)) != std::string::npos; at += head.size())
      warnings.push_back(xml.substr(at + head.size(), xml.find("\"/>", at) - at - head.size()));
    EXPECT_EQ(warnings, r.warnings) << xml;
  }
}

// Hours outside 0 to 249 are fatal at read time with code 17 and a level-0 entry, whether in the
// start (250) or the end (-3) date.
TEST(DefaultiniModelTime, HoursTheTimeKeyCannotOrderAreCode17) {
  struct row {
    const char* name;
    std::string values;  // start hour day month year, end hour day month year
    std::string message;
  };
  // Shared tail of both fatal messages.
  const std::string rule =
      ": its hour is outside 0 to 249, the hours the time key orders like the calendar";
  const std::vector<row> rows = {
      {"hour 250", "250 1 1 2001 0 1 2 2001",
       "the start date (hour 250, day 1, month 1, year 2001)" + rule},
      {"negative hour", "0 1 1 2001 -3 1 2 2001",
       "the end date (hour -3, day 1, month 2, year 2001)" + rule},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = "[model_time]\n";
    for (char& c : std::string(r.values)) text += c == ' ' ? '\n' : c;
    settings_fixture f(text + "\n");
    EXPECT_EQ(f.with_open_file([](defaultini& d) { d.read_model_time(); }), 17);
    const std::string xml = f.cap.xml();
    EXPECT_NE(xml.find("<line level=\"0\" description= \"[model_time] of "), std::string::npos)
        << xml;
    EXPECT_NE(xml.find(r.message), std::string::npos) << xml;
  }
}

// A missing section, an end day that is no number and an absent end year each give 17; the
// messages are matched as the code writes them.
TEST(DefaultiniModelTime, MissingOrUnreadableValuesAreCode17) {
  struct row {
    const char* name;
    std::string control;
    std::string message;
  };
  const std::vector<row> rows = {
      {"no section", "[other]\n", "error in control file, [model_time]; (EOF)not found!"},
      {"end day not a number", "[model_time]\n0\n1\n1\n2001\n0\nlast\n",
       "error in control file, and day in ; defaultsnot found!"},
      {"end year missing", "[model_time]\n0\n1\n1\n2001\n0\n1\n1\n",
       "error in control file, end year in ; defaultsnot found!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f(r.control);
    EXPECT_EQ(f.with_open_file([](defaultini& d) { d.read_model_time(); }), 17);
    EXPECT_TRUE(f.logged(r.message)) << f.cap.console();
  }
}

// parse_standard_grid_keys reads the key text after a grid's file and name into g. It returns
// whether fillcode was named, even when its value was unreadable. Every expected line has
// output_name soil.asc unless outname gives another. The parse must therefore leave that name in
// g, whose output_name the loop does not set.
TEST(DefaultiniStandardGrids, KeysOfAStandardGridLine) {
  struct row {
    const char* name;
    std::string keys;
    bool fillcode_named;
    standard_grid_line expected;
  };
  // Starts from a default line with both names set to soil.asc and applies the row's changes, so
  // each row lists only what differs from the defaults.
  auto line = [](auto change) {
    standard_grid_line g;
    g.file_name = "soil.asc";
    g.output_name = "soil.asc";
    change(g);
    return g;
  };
  const std::vector<row> rows = {
      {"no keys", "", false, line([](standard_grid_line&) {})},
      {"fillcode without blanks", " fillcode=2", true,
       line([](standard_grid_line& g) { g.fill_code = 2; })},
      {"all keys in another order", " statcode = 2001 writecode = 12 fillcode = 1 readcode = 0 "
       "defaultValue = 0.5 statfile = soil.sta outname = out.asc", true,
       line([](standard_grid_line& g) {
         g.fill_code = 1;
         g.read_code = 0;
         g.default_value = 0.5;
         g.write_code = 12;
         g.output_name = "out.asc";
         g.has_statistics = true;
         g.statistics_file = "soil.sta";
         g.statistics_code = 2001;
       })},
      {"periodicity without persistent", " fillcode = 0 periodicity = 1 M 1", true,
       line([](standard_grid_line& g) {
         g.period_count = 1;
         g.period_unit = "M";
         g.step_number = 1;
       })},
      {"periodicity with persistent", " fillcode = 0 periodicity = 3 D 2 persistent = 0 24", true,
       line([](standard_grid_line& g) {
         g.period_count = 3;
         g.period_unit = "D";
         g.step_number = 2;
         g.persistent = false;
         g.duration = 24;
       })},
      {"persistent without periodicity is ignored", " fillcode = 0 persistent = 0 24", true,
       line([](standard_grid_line&) {})},
      {"unreadable values keep their defaults", " fillcode = x readcode = y writecode =", true,
       line([](standard_grid_line&) {})},
      // Items may be separated by a comma or end with a semicolon.
      {"a comma or a semicolon after a value",
       " fillcode = 1, readcode = 0, defaultValue = 0.5; writecode = 8;", true,
       line([](standard_grid_line& g) {
         g.fill_code = 1;
         g.read_code = 0;
         g.default_value = 0.5;
         g.write_code = 8;
       })},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh line per row with only the file name set, as the parse would receive it.
    standard_grid_line g;
    g.file_name = "soil.asc";
    EXPECT_EQ(parse_standard_grid_keys(r.keys, g), r.fillcode_named);
    const standard_grid_line& e = r.expected;
    EXPECT_EQ(g.fill_code, e.fill_code);
    EXPECT_EQ(g.read_code, e.read_code);
    EXPECT_EQ(g.default_value, e.default_value);
    EXPECT_EQ(g.write_code, e.write_code);
    EXPECT_EQ(g.output_name, e.output_name);
    EXPECT_EQ(g.has_statistics, e.has_statistics);
    EXPECT_EQ(g.statistics_file, e.statistics_file);
    EXPECT_EQ(g.statistics_code, e.statistics_code);
    EXPECT_EQ(g.period_count, e.period_count);
    EXPECT_EQ(g.period_unit, e.period_unit);
    EXPECT_EQ(g.step_number, e.step_number);
    EXPECT_EQ(g.persistent, e.persistent);
    EXPECT_EQ(g.duration, e.duration);
  }
}

// Entry 1 of the store is the zone grid and entry 2 the elevation model; the three standard grids
// fill entries 3 to 5. The old form gives the fill code as the third word, and keys may follow it.
// outname shows up in first_file_name while file_name keeps the read name. A grid without
// periodicity carries period count -1, persistent 1 and last watched 9999.
TEST(DefaultiniStandardGrids, EntriesOfTheGridStore) {
  settings_fixture f(
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n3\n"
      "soil.asc soil_types 1 readcode = 0\n"
      "lu.asc landuse fillcode=2 writecode = 8 outname = lu_out.asc\n"
      "ice.asc ice_firn statcode = 2001 fillcode = 0\n");
  ASSERT_EQ(f.with_open_file([](defaultini& d) { d.read_standard_grids(); }), 0);
  const grid_store& s = f.store;
  EXPECT_EQ(*s[1].file_name, "zones.asc");
  EXPECT_EQ(*s[1].grid_name, "[zone_grid]");
  EXPECT_EQ(*s[2].file_name, "dem.asc");
  EXPECT_EQ(*s[2].grid_name, "[elevation_model]");
  EXPECT_EQ(s[2].standard.read_code, 1);  // the elevation model is read from its file
  // Counts only the standard grids, not the zone grid or elevation model.
  EXPECT_EQ(f.settings->registered_grid_count(), 3);
  // Old form with an extra key.
  EXPECT_EQ(*s[3].grid_name, "soil_types");
  EXPECT_EQ(s[3].standard.fill_code, 1);
  EXPECT_EQ(s[3].standard.read_code, 0);
  EXPECT_EQ(*s[3].first_file_name, "soil.asc");
  // Key form: outname changes the output name only.
  EXPECT_EQ(*s[4].file_name, "lu.asc");
  EXPECT_EQ(*s[4].first_file_name, "lu_out.asc");
  EXPECT_EQ(s[4].standard.fill_code, 2);
  EXPECT_EQ(s[4].standard.write_code_as_read, 8);
  // A statistics code without a statistics file gives no statistics.
  EXPECT_EQ(s[5].standard.statistics_code, 2001);
  EXPECT_TRUE(s[5].standard.statistics_file_name.empty());
  EXPECT_EQ(s[5].standard.period_count, -1);
  EXPECT_EQ(s[5].standard.persistent, 1);
  EXPECT_EQ(s[5].standard.last_watched, 9999);
  // Entry 6 was never registered, so its file name is empty.
  EXPECT_TRUE(s[6].file_name == std::nullopt);  // nothing registered beyond the count
}

// Each row breaks the grid sections, and every row gives 17. A non-finite defaultValue is fatal
// only where it becomes cell values, with readcode 0 or fillcode 2. The semicolon stays inside the
// quoted value "-inf;".
TEST(DefaultiniStandardGrids, BrokenDefinitionsAreCode17) {
  struct row {
    const char* name;
    std::string control;
    std::string message;
  };
  // Zone grid and elevation model, the two sections read before [standard_grids].
  const std::string fixed = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n";
  const std::vector<row> rows = {
      {"no zone grid", "[elevation_model]\ndem.asc\n",
       "error in control file, [zone_grid]; (EOF)not found!"},
      {"no elevation model", "[zone_grid]\nzones.asc\n[standard_grids]\n0\n",
       "error in control file, [elevation_model]; (EOF)not found!"},
      {"zone grid file name missing", "[zone_grid]\n",
       "error in control file,  Name for ; defaultsnot found!"},
      {"no standard grids", fixed, "error in control file, [standard_grids]; (EOF)not found!"},
      {"count not a number", fixed + "[standard_grids]\nthree\n",
       "error in control file, couner/number of grids ; defaultsnot found!"},
      {"a line with one word", fixed + "[standard_grids]\n1\nsoil.asc\n",
       "error in control file, \nerror reading a grid name or identifier 1 in\n; defaultsnot "
       "found!"},
      {"key form without fillcode", fixed + "[standard_grids]\n2\na.asc a 0\nb.asc b readcode = 0\n",
       "\nerror reading the fillcode for standard grid 2 (found neither in old nor in new style "
       "standard grid definition) in\n; defaultsnot found!"},
      // Read as 0 (every cell of the basin 0) without a word.
      {"a default value nan that fills the basin",
       fixed + "[standard_grids]\n1\nnone.asc landuse fillcode = 0 readcode = 0 defaultValue = "
               "nan\n",
       "error in control file, defaultValue; [standard_grids] grid landuse: the value "
       "\"nan\" is no finite number, but it is the value of every cell of the basin "
       "(readcode 0)"},
      {"a default value inf that fills the holes",
       fixed + "[standard_grids]\n1\nsoil.asc soil_types fillcode = 2 defaultValue = -inf;\n",
       "error in control file, defaultValue; [standard_grids] grid soil_types: the value "
       "\"-inf;\" is no finite number, but it is the value of every hole in the basin "
       "(fillcode 2)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f(r.control);
    EXPECT_EQ(f.with_open_file([](defaultini& d) { d.read_standard_grids(); }), 17);
    EXPECT_TRUE(f.logged(r.message)) << f.cap.console();
  }
}

// 997 old-form lines with fill code 0 fill entries 3 to 999 exactly. A 998th gives code 12 with
// the store's message.
TEST(DefaultiniStandardGrids, MoreGridsThanTheStoreHoldsAreCode12) {
  // Entries 3 to 999 hold 997 standard grids; one more does not fit.
  const std::string fixed = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n";
  for (int count : {997, 998}) {
    SCOPED_TRACE(count);
    std::string lines;
    // Each line names its own grid, g1 to gN, all reading the same file.
    for (int i = 1; i <= count; ++i) lines += "g.asc g" + std::to_string(i) + " 0\n";
    settings_fixture f(fixed + "[standard_grids]\n" + std::to_string(count) + "\n" + lines);
    const int code = f.with_open_file([](defaultini& d) { d.read_standard_grids(); });
    EXPECT_EQ(code, count == 997 ? 0 : 12);
    if (code == 12) {
      EXPECT_TRUE(f.logged("no free grid in memory,(max. 1000)!"));
    }
  }
}

// read_substeps runs without open_control_file. An absent section gives 1 with code 0. A value
// that is no number, below 1 or above 86400 gives 17.
TEST(DefaultiniSubsteps, SectionIsOptionalButMustHoldANumber) {
  struct row {
    const char* name;
    std::string control;
    int code;
    int substeps;
  };
  const std::vector<row> rows = {
      {"absent section gives 1", "[other]\n4\n", 0, 1},
      {"count given", "[soil_surface_groundwater_substeps]\n4\n", 0, 4},
      {"count not a number", "[soil_surface_groundwater_substeps]\nfour\n", 17, 1},
      {"one sub-step", "[soil_surface_groundwater_substeps]\n1\n", 0, 1},
      {"one second of a daily step", "[soil_surface_groundwater_substeps]\n86400\n", 0, 86400},
      // The soil, surface and groundwater would never step.
      {"no sub-step", "[soil_surface_groundwater_substeps]\n0\n", 17, 0},
      {"negative", "[soil_surface_groundwater_substeps]\n-2\n", 17, -2},
      {"beyond a second of a daily step", "[soil_surface_groundwater_substeps]\n86401\n", 17,
       86401},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f(r.control);
    // Stays 0 when read_substeps throws, so it is compared only on code 0.
    int substeps = 0;
    EXPECT_EQ(settings_fixture::code_of([&] { substeps = f.settings->read_substeps(); }), r.code);
    if (r.code == 0) {
      EXPECT_EQ(substeps, r.substeps);
    } else if (r.substeps == 1) {
      EXPECT_TRUE(f.logged("error in control file, sub step counter from "
                           "[soil_surface_groundwater_substeps] not found; not found!"));
    } else {
      EXPECT_TRUE(f.logged(": the sub-step count " + std::to_string(r.substeps) +
                           " must be a whole number from 1 to 86400"))
          << f.cap.console();
    }
  }
}

}  // namespace test_defltuzr_settings

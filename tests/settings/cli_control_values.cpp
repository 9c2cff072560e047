// Mistakes in the example basin's control file and grids that used to run
// to exit 0 with wrong results: a number with a decimal comma, a cell size
// no grid has, a text grid with more values than its header, two outputs
// on one file or an output onto an input, a missing output folder and a
// grid list shorter than its count. Each ends before the time loop with its
// code and an entry naming the value and the rule, leaving the inputs
// untouched; mistakes a run can survive (a misspelt key, a count below its
// lines) give a WARNING and the run goes on. Alone and on three processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_support.h"

namespace cli_control_values {

namespace {

// How a text is held in a description of the diagnostics file.
std::string as_in_xml(std::string text) {
  // Each double quote becomes "&quot;", and the search resumes just past those six inserted
  // characters, so the scan moves on through the text; other characters are left as they are.
  for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 6))
    text.replace(at, 1, "&quot;");
  return text;
}

// One change of a file of the example: the first occurrence of from becomes
// to; an empty from appends to.
struct edit {
  std::string file;
  std::string from;
  std::string to;
};

// Edits run in list order on the working copy, so a later edit of the same file sees the earlier
// ones.
void apply_edits(const cli_workdir& dir, const std::vector<edit>& edits) {
  for (const edit& e : edits) {
    // A file that does not exist yet reads as empty, so an edit with an empty from creates it with
    // the text to.
    std::string text = dir.exists(e.file) ? dir.read(e.file) : std::string();
    const std::string& from = e.from;
    if (from.empty()) {
      text += e.to;
    } else {
      const size_t at = text.find(from);
      // If from is not found, the test fails and apply_edits returns here, so the remaining edits
      // are not applied.
      ASSERT_NE(at, std::string::npos) << e.file << ": " << from;
      // Only the first match is replaced; later copies of from stay as they were.
      text.replace(at, from.size(), e.to);
    }
    dir.write(e.file, text);
  }
}

// One meteorological input "temperature" from the station file
// temperature.txt, its statistics written to statistics_file.
std::vector<edit> temperature_input(const std::string& statistics_file) {
  // The section lists one value per line followed by its name; the statistics file name goes in
  // front of "2001" on its line.
  const std::string section = "\n[temperature]\n1 method\ntemperature.txt\nnone.txt name of the regression file "
            "in\ntemperature.asc name of the result grid in\n0 grid write code\n1 scaling "
            "factor\n" +
            statistics_file +
            " 2001 name of the statistic result file in\n9999 nodata value in\n2 idw-weight "
            "in\n0.5 fraction\n20000 maximum distance in\n0 slope\n1 anisotropy b/a\n-100 "
            "lower limit\n-90 upper limit\n100 lower replacement\n90 upper replacement\n0 "
            "SzenUse in\n\n";
  // Four edits make one meteorological input: the count goes from 0 to 1, the name is added, the
  // section is appended (empty from), and the station file is created with five header lines and
  // one record of four stations.
  return {{"basin.ctl", "[meteo_data_count]\n0", "[meteo_data_count]\n1"},
          {"basin.ctl", "[meteo_names]\n", "[meteo_names]\ntemperature\n"},
          {"basin.ctl", "", section},
          {"temperature.txt", "",
           "stations of the example\nYY MM DD HH 780 700 690 650\n"
           "YY MM DD HH 600350 601550 600450 601750\n"
           "YY MM DD HH 201150 201250 200350 200450\n"
           "YY MM DD HH north east west outlet\n"
           "2001 1 1 0 -3.5 -1.0 2.5 4.0\n"}};
}

// The line of the standard grid initial_gw_depth in the example's control file; the statistics
// refusals replace it with the same line plus statfile and statcode keys.
const char* const STANDARD_GRID_2 =
    "none.asc initial_gw_depth fillcode = 0 readcode = 0 defaultValue = 2.0";

// One mistake that must stop the run: a label for the trace, the edits that make it, the expected
// exit status and the level-0 entry of the diagnostics file.
struct refusal {
  const char* what;
  std::vector<edit> edits;
  // Exit status of the run: 17 for values of the control file and for clashing outputs, 22 for
  // grid headers and values, and 28 for the missing output folder.
  int code;
  std::string entry;  // as written, before the escaping of the diagnostics file
};

std::vector<refusal> refusals() {
  // Shared ending of the decimal-comma entries, appended after the quoted value.
  const std::string comma = " has a decimal comma, but a number takes a decimal point";
  return {
      {"decimal comma in a line value",
       {{"basin.ctl", "24      # progress", "24,5    # progress"}},
       17,
       "error in control file, output control; [output_interval]: the value \"24,5\"" + comma},
      {"decimal comma in a grid key",
       {{"basin.ctl", "defaultValue = 2.0", "defaultValue = 2,0"}},
       17,
       "error in control file, defaultValue; [standard_grids] grid initial_gw_depth: the value "
       "\"2,0\" has a decimal comma, but a number takes a decimal point"},
      {"cell size beyond any grid",
       {{"zones.asc", "cellsize 100", "cellsize 1e300"}},
       22,
       "impossible measure in the header of ./zones.asc: cellsize 1e+300 lies outside 1e-06 to "
       "1000000, the cell sizes of real grids (in metres or degrees)"},
      {"cell size below any grid",
       {{"zones.asc", "cellsize 100", "cellsize 1e-300"}},
       22,
       "impossible measure in the header of ./zones.asc: cellsize 1e-300 lies outside 1e-06 to "
       "1000000, the cell sizes of real grids (in metres or degrees)"},
      {"grid row longer than ncols",
       {{"soil_depth.asc", "-9999\n-9999 -9999 -9999 -9999 -9999 -9999 0.76",
         "-9999 7\n-9999 -9999 -9999 -9999 -9999 -9999 0.76"}},
       22,
       "error reading ascii grid ./soil_depth.asc: it holds more values than the 20 x 15 cells of "
       "its header"},
      {"decimal comma in a variable grid's default value",
       {{"basin.ctl", "crop_factor 0 0.8", "crop_factor 0 0,8"}},
       17,
       "error in control file, default value of variable grid 1; [variable_grids]: the value "
       "\"0,8\"" +
           comma},
      {"decimal comma in a coordinate",
       {{"basin.ctl", "47.4    # latitude", "47,4    # latitude"}},
       17,
       "error in control file, geographic latitude; [coordinates]: the value \"47,4\"" + comma},
      {"grid values after the last row",
       {{"soil_depth.asc", "", "0.5 0.5\n"}},
       22,
       "error reading ascii grid ./soil_depth.asc: it holds more values than the 20 x 15 cells of "
       "its header"},
      {"two statistics with one name",
       {{"basin.ctl", STANDARD_GRID_2,
         "none.asc initial_gw_depth fillcode = 0 readcode = 0 defaultValue = 2.0 statfile = "
         "soil_depth.sta statcode = 2001"}},
       17,
       "the statistics file output/soil_depth.sta is already written as statistics file: two "
       "outputs of a run cannot share a file"},
      {"statistics onto an input grid",
       {{"basin.ctl", STANDARD_GRID_2,
         "none.asc initial_gw_depth fillcode = 0 readcode = 0 defaultValue = 2.0 statfile = "
         "../zones.asc statcode = 2001"}},
       17,
       "the statistics file output/../zones.asc is the grid file of [zone_grid], which the run "
       "reads: an output cannot be written onto an input"},
      {"statistics onto the control file",
       {{"basin.ctl", "statfile = soil_depth.sta", "statfile = ../basin.ctl"}},
       17,
       "the statistics file output/../basin.ctl is the control file, which the run reads: an "
       "output cannot be written onto an input"},
      {"statistics onto a station file", temperature_input("../temperature.txt"), 17,
       "the statistics file output/../temperature.txt is the station file of temperature, which "
       "the run reads: an output cannot be written onto an input"},
      {"missing output folder",
       {{"basin.ctl", "DefaultOutputDirectory = $out", "DefaultOutputDirectory = results/"}},
       28,
       "the output folder results does not exist (DefaultOutputDirectory = results/ in "
       "[output_interval]): No such file or directory"},
      {"grid count above its lines",
       {{"basin.ctl", "[standard_grids]\n3", "[standard_grids]\n4"}},
       17,
       "error in control file, [standard_grids]: its count says 4 grids, but the list ends after "
       "grid 3, at the line \"[variable_grids]\""},
  };
}

// Every refusal runs in a fresh copy of the example basin, once on one process and once on three,
// so each mistake is checked alone.
TEST(ControlValues, MistakesEndBeforeTheTimeLoopWithTheirEntryAndInputsUntouched) {
  for (int np : {1, 3}) {
    for (const refusal& r : refusals()) {
      SCOPED_TRACE(std::string(r.what) + ", processes " + std::to_string(np));
      cli_workdir dir;
      copy_example_basin(dir);
      apply_edits(dir, r.edits);
      // zones.asc is always checked, because one refusal aims its statistics at it; each edited
      // file is added too, so a file edited twice is listed twice.
      std::vector<std::string> inputs = {"zones.asc"};
      std::vector<std::string> before = {dir.read("zones.asc")};
      for (const edit& e : r.edits) {
        inputs.push_back(e.file);
        // The snapshot is taken after the edits, so "untouched" means the run writes nothing over
        // any of these files.
        before.push_back(dir.read(e.file));
      }
      const run_result run = dir.run_velmo(np, {"basin.ctl"});
      EXPECT_EQ(run.status, r.code) << run.output;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      // The entry is matched with its quotes escaped, as the opening of the description attribute
      // of a level-0 line, so it must begin the description exactly.
      EXPECT_NE(xml.find("<line level=\"0\" description= \"" + as_in_xml(r.entry)),
                std::string::npos)
          << xml;
      // Without this line in the diagnostics file, the run ended before initialization finished
      // and so before the time loop.
      EXPECT_EQ(xml.find("end of initialization reached..."), std::string::npos);
      for (size_t k = 0; k < inputs.size(); ++k)
        EXPECT_EQ(dir.read(inputs[k]), before[k]) << inputs[k];
    }
  }
}

// A mistake the run survives: there is no code field, because the expected status is always 0.
struct warning {
  const char* what;
  std::vector<edit> edits;
  std::string entry;
};

// Each warning must appear as a level-2 line of the diagnostics file and also, unescaped, in the
// console output of the run.
TEST(ControlValues, SurvivableMistakesRunOnWithAWarningNamingThem) {
  const std::vector<warning> warnings = {
      {"misspelt output key",
       {{"basin.ctl", "DefaultOutputDirectory = $out", "DefaultOutputDirectry = $out"}},
       "[output_interval]: the line \"DefaultOutputDirectry = output/\" holds the key "
       "\"DefaultOutputDirectry\", which is none of the keys of the section (WriteAsciiGrids, "
       "WriteDoubleGrids, InitialStateDirectory, DefaultOutputDirectory); the line is not read"},
      {"grid count below its lines",
       {{"basin.ctl", "[standard_grids]\n3", "[standard_grids]\n2"}},
       "[standard_grids] holds more lines than its count 2; the first extra line, "
       "\"./zones.asc regression_regions fillcode = 0\", is not read"},
      {"variable grid list longer than its count",
       {{"basin.ctl", "0       # Readgrid 0: not read, 0.8 on every basin cell\n",
         "0       # Readgrid 0: not read, 0.8 on every basin cell\nalbedo.asc albedo 0 0.2\n"}},
       "[variable_grids] holds more lines than its count 1; the first extra line, "
       "\"albedo.asc albedo 0 0.2\", is not read"},
      {"land-use table longer than its count",
       {{"basin.ctl", "[landuse_table]\n0\n", "[landuse_table]\n0\n1 grass 0.2 80\n"}},
       "[landuse_table] holds more lines than its count 0; the first extra line, \"1 grass 0.2 "
       "80\", is not read"},
      {"subbasin list longer than its count",
       {{"basin.ctl", "[output_list]\n0\n", "[output_list]\n0\n2\n"}},
       "[output_list] holds more lines than its count 0; the first extra line, \"2\", is not "
       "read"},
  };
  // As with the refusals, every case gets a fresh copy of the basin and runs on one and on three
  // processes.
  for (int np : {1, 3}) {
    for (const warning& w : warnings) {
      SCOPED_TRACE(std::string(w.what) + ", processes " + std::to_string(np));
      cli_workdir dir;
      copy_example_basin(dir);
      apply_edits(dir, w.edits);
      const run_result run = dir.run_velmo(np, {"basin.ctl"});
      EXPECT_EQ(run.status, 0) << run.output;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      EXPECT_NE(xml.find("<line level=\"2\" description= \"" + as_in_xml(w.entry)),
                std::string::npos)
          << xml;
      // The console output holds the entry without XML escaping, so the raw text is searched here.
      EXPECT_NE(run.output.find(w.entry), std::string::npos) << run.output;
    }
  }
}

// Checks that the notes on symbols sharing a value stay fewer than the symbols, with the left-out
// notes counted in a summary line.
TEST(ControlValues, SymbolsOfOneValueWriteFewerNotesThanSymbols) {
  // Every symbol after the first has the value of all those before it: a
  // note per pair would be 44850 entries.
  constexpr int SYMBOLS = 300;
  // The 300 definitions all set the value shared_text; with a note for each pair there would be
  // 300 x 299 / 2 = 44850 notes.
  std::string definitions;
  for (int k = 1; k <= SYMBOLS; ++k)
    definitions += "$set $same" + std::to_string(k) + " = shared_text\n";
  for (int np : {1, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    // The definitions go in front of the example's control file, so they are read before any of
    // its sections.
    dir.write("basin.ctl", definitions + dir.read("basin.ctl"));
    const run_result run = dir.run_velmo(np, {"basin.ctl"});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    const std::string note = "is the same as symbol";
    int notes = 0;
    // The search advances by one character after each hit, so every occurrence of the phrase is
    // counted once.
    for (size_t at = xml.find(note); at != std::string::npos; at = xml.find(note, at + 1))
      ++notes;
    EXPECT_GT(notes, 0);
    // Fewer notes than symbols: at most one note per symbol, and some symbols have no note at all.
    EXPECT_LT(notes, SYMBOLS) << "one note per symbol at most, and fewer";
    // The first note pairs the first two symbols, and its text runs on past the comma.
    EXPECT_NE(xml.find("content of symbol $same1 is the same as symbol $same2,"),
              std::string::npos);
    // The notes that are not written must still be counted in this summary line.
    EXPECT_NE(xml.find("more symbols in basin.ctl have the value of an earlier symbol"),
              std::string::npos)
        << "the notes left out are counted";
  }
}

}  // namespace

}  // namespace cli_control_values

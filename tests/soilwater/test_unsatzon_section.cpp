// Reading of the unsaturated zone's sections: the subbasin parameter block
// with its group inheritance and conversions, the checks of
// "[unsatzon_model]" with their codes, "[heat_transfer]", "[unsatzon_tuning]"
// and "[permafrost]". Expected values are the conversions worked by hand
// (hours * 60 = minutes, 1 / kelsqlat).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modelbase/diagstream.h"
#include "soilwater/module_fixture.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_section.h"
#include "support/diag_xml.h"

namespace test_unsatzon_section {

namespace {

// Subbasins with the codes 1..count.
subbasin_codes consecutive(int count) {
  // Index 0 of both tables stays 0 and is never a real subbasin, so code i sits at index i; with
  // count 0 the tables hold only that unused slot, which gives a zone grid with no subbasins.
  subbasin_codes s;
  s.count = count;
  s.code_of.assign(static_cast<size_t>(count) + 1, 0);
  s.index_of.assign(static_cast<size_t>(count) + 1, 0);
  for (int i = 1; i <= count; ++i) {
    s.code_of[static_cast<size_t>(i)] = i;
    s.index_of[static_cast<size_t>(i)] = i;
  }
  return s;
}

// code stays 0 when the reader returns normally; otherwise it holds the int the reader threw,
// which is 10 in every fault case below.
struct block_result {
  int code = 0;
  subbasin_parameters p;
};

// Writes the block to a scratch file and reads it back through a FILE handle closed by fclose when
// the function returns; "unsatzon_model" and "control.$$$" are the section and file names that the
// reader's messages quote.
block_result read_block(captured_diag& cap, const std::string& text, const subbasin_codes& s) {
  cap.dir.write("block.txt", text);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(cap.dir.file("block.txt").c_str(), "r"), &std::fclose);
  block_result r;
  try {
    // Only a thrown int is caught here, so any other exception fails the test instead of passing
    // as code 0.
    r.p = read_subbasin_block(file.get(), *cap.diag, "unsatzon_model", "control.$$$", s);
  } catch (int code) {
    r.code = code;
  }
  return r;
}

TEST(UnsatzonSubbasinBlock, GroupsShareTheValuesOfTheSubbasinThatOpensThem) {
  struct row {
    const char* codes;
    const char* kelsqd;            // one value per listed code
    std::vector<double> expected;  // kelsqd per subbasin 1..8 [min]
  } rows[] = {
      // 1 and 2 share column 1, 3..7 column 2, 8 column 3.
      {"1 3 8", "1 2 3", {60, 60, 120, 120, 120, 120, 120, 180}},
      // Subbasin 1 still reads a column of its own before 3.
      {"3 8", "1 2 3", {60, 60, 120, 120, 120, 120, 120, 180}},
      // First code that of subbasin 2: subbasin 1 is unlisted and copies
      // element 0, which is no recession constant: 0.
      {"2 8", "1 2", {0, 60, 60, 60, 60, 60, 60, 120}},
  };
  // Each row gets a fresh capture, so console text and files from one row never show up in the
  // next.
  for (const row& r : rows) {
    SCOPED_TRACE(r.codes);
    captured_diag cap;
    const std::string v = r.kelsqd;
    // The snow-runoff share of the water input stays within 0..1.
    std::string share;
    // Each digit of the kelsqd line becomes "0.5" and spaces are kept, so "1 2 3" turns into "0.5
    // 0.5 0.5": one share per listed code, all within 0..1.
    for (char ch : v) share += ch == ' ' ? " " : (ch >= '0' && ch <= '9' ? "0.5" : "");
    // The block is the code line, then the same values for kelsqd, kelsqi, drainage density,
    // kelsqlat and Q0, then the share line; the extra "next line" follows the seventh row, so
    // reading must stop after it.
    const block_result b = read_block(cap,
                                      std::string(r.codes) + "\n" + v + "\n" + v + "\n" + v + "\n" +
                                          v + "\n" + v + "\n" + share + "\nnext line\n",
                                      consecutive(8));
    ASSERT_EQ(b.code, 0) << cap.console();
    // Hours become minutes: a value of 1 gives 60 and 3 gives 180. kelsqi gets the same
    // conversion, and the code of subbasin i is i itself.
    for (size_t i = 1; i <= 8; ++i) {
      EXPECT_DOUBLE_EQ(b.p.kelsqd[i], r.expected[i - 1]) << "subbasin " << i;
      EXPECT_DOUBLE_EQ(b.p.kelsqi[i], r.expected[i - 1]) << "subbasin " << i;
      EXPECT_EQ(b.p.code[i], static_cast<double>(i));
    }
  }
}

TEST(UnsatzonSubbasinBlock, ConversionsOfTheRecessionConstants) {
  // Hand values: kelsqd, kelsqi in h -> min (below 0.001 h: 0.06 min);
  // kelsqlat -> 1 / kelsqlat, negative -> 0; the others as read.
  captured_diag cap;
  // The six value rows come in the order the reader expects; their names appear in the comments at
  // the end of each line.
  const block_result b = read_block(cap,
                                    "1 2\n"
                                    "0.0005 2\n"  // kelsqd
                                    "0.001 -3\n"  // kelsqi
                                    "0.5 0.7\n"   // drainage density
                                    "-1 4\n"      // kelsqlat
                                    "0.3 0.4\n"   // Q0
                                    "0.1 0.9\n",  // SnowRunoff_fraction
                                    consecutive(2));
  ASSERT_EQ(b.code, 0) << cap.console();
  // 0.0005 h is below 0.001 h, so it is raised to the floor of 0.06 min.
  EXPECT_DOUBLE_EQ(b.p.kelsqd[1], 0.06);
  EXPECT_DOUBLE_EQ(b.p.kelsqd[2], 120);
  // 0.001 h is exactly the floor: 0.001 * 60 = 0.06 min. The -3 of subbasin 2 is below it and also
  // gives 0.06.
  EXPECT_DOUBLE_EQ(b.p.kelsqi[1], 0.06);
  EXPECT_DOUBLE_EQ(b.p.kelsqi[2], 0.06);
  EXPECT_DOUBLE_EQ(b.p.drainage_density[2], 0.7);
  // kelsqlat -1 is negative and becomes 0; the 4 of subbasin 2 becomes 1 / 4 = 0.25.
  EXPECT_DOUBLE_EQ(b.p.kelsqlat[1], 0);
  EXPECT_DOUBLE_EQ(b.p.kelsqlat[2], 0.25);
  EXPECT_DOUBLE_EQ(b.p.Q0[1], 0.3);
  EXPECT_DOUBLE_EQ(b.p.SnowRunoff_fraction[2], 0.9);
}

// Messages name the value by the reader's labels: "QB-Red.Faktor" for Q0 in the fifth row and
// "channel network density" for the drainage density in the third row.
TEST(UnsatzonSubbasinBlock, FaultsAreCode10NamingRowAndSubbasin) {
  struct row {
    const char* name;
    std::string text;
    const char* message;
    bool with_help;  // the help text on groups of subbasins ends the entry
  } rows[] = {
      {"unreadable code", "1 x\n", "error reading code[1] for unsatzon_model", true},
      {"code of no subbasin", "1 9\n",
       "error! there is no code 9 (from control.$$$) for a subbasin in unsatzon_model", true},
      {"code below 1", "0 3\n", "error! there is no code 0", true},
      // A code line of one subbasin with three in the zone grid reads on into
      // the next line: an entry of its own says which code must end it.
      {"code line short of the largest code", "1\n12\n60\n1\n0.8\n4\n0\n",
       "the subbasin codes of the zone grid of unsatzon_model run from 1 to 3: the code line "
       "lists codes of these, rising, and ends with 3",
       true},
      {"too few values", "1 3\n1 1\n1 1\n1 1\n1 1\n1\nread control parameter\n",
       "error reading QB-Red.Faktor[3] for unsatzon_model", true},
      // 1 / 0 would give the base flow exp(inf * 0) = NaN.
      {"kelsqlat 0", "1 3\n1 1\n1 1\n1 1\n1 0\n1 1\n1 1\n", "kelsqlat[3] for unsatzon_model is 0",
       false},
      // A negative base flow, density or share moves water the soil never held.
      {"negative maximum base flow", "1 3\n1 1\n1 1\n1 1\n1 1\n1 -5\n1 1\n",
       "QB-Red.Faktor[3] for unsatzon_model is -5, but it must be 0 or more\n", false},
      {"negative drainage density", "1 3\n1 1\n1 1\n-0.1 1\n1 1\n1 1\n1 1\n",
       "channel network density[1] for unsatzon_model is -0.1, but it must be 0 or more\n", false},
      {"snow runoff share above 1", "1 3\n1 1\n1 1\n1 1\n1 1\n1 1\n0 1.5\n",
       "SnowRunoff_fraction[3] for unsatzon_model is 1.5, but it must lie between 0 and 1\n",
       false},
      {"negative snow runoff share", "1 3\n1 1\n1 1\n1 1\n1 1\n1 1\n-0.2 1\n",
       "SnowRunoff_fraction[1] for unsatzon_model is -0.2, but it must lie between 0 and 1\n",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    captured_diag cap;
    // Three subbasins with codes 1..3, so any code above 3 or below 1 is refused.
    const block_result b = read_block(cap, r.text, consecutive(3));
    EXPECT_EQ(b.code, 10);
    EXPECT_NE(cap.console().find(r.message), std::string::npos) << cap.console();
    EXPECT_NE(cap.console().find("\n-----------------error------------\n"), std::string::npos);
    // Only faults in the code line add the help text about groups of subbasins; faults in the
    // value rows name only the row and the subbasin.
    EXPECT_EQ(cap.console().find("parameters of subbasin 1 will be assigned!") != std::string::npos,
              r.with_help);
  }
}

TEST(UnsatzonSubbasinBlock, CodeOfNoSubbasinKeepsItsEntryWordForWordAndTheRangeFollows) {
  captured_diag cap;
  // The single code "1" leaves the reader looking for more codes, so it takes "12" from the next
  // line and finds no subbasin with that code.
  const block_result b = read_block(cap, "1\n12\n60\n1\n0.8\n4\n0\n", consecutive(3));
  EXPECT_EQ(b.code, 10);
  // The help text that follows the error entry, kept character for character, including its tabs
  // and line breaks.
  const std::string help =
      "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the "
      "first AND the last subbasin code have\nto be specified with all their parameters like "
      "this:\n(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n"
      "0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes "
      "ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";
  const std::string entry = "\n-----------------error------------\nerror! there is no code 12 "
                            "(from control.$$$) for a subbasin in unsatzon_model" +
                            help;
  const std::string range =
      "the subbasin codes of the zone grid of unsatzon_model run from 1 to 3: the code line lists "
      "codes of these, rising, and ends with 3";
  const std::string xml = cap.xml();
  // In the XML log the whole entry, help text included, is one level-0 line with its special
  // characters escaped.
  const size_t first = xml.find(diag_line(0, escape_diag_text(entry)) + "\n");
  ASSERT_NE(first, std::string::npos) << xml;
  // The range entry must begin right at the start of the line after the code entry, with no other
  // entry between them.
  EXPECT_EQ(xml.find(diag_line(0, escape_diag_text(range))), xml.find('\n', first) + 1) << xml;
}

TEST(UnsatzonSubbasinBlock, ZoneGridWithoutSubbasinsIsCode10) {
  captured_diag cap;
  // consecutive(0) gives a zone grid with no subbasin codes, so the block is refused before any
  // codes are matched.
  const block_result b = read_block(cap, "1\n1\n1\n1\n1\n1\n1\n", consecutive(0));
  EXPECT_EQ(b.code, 10);
  EXPECT_NE(cap.console().find("there is no subbasin in the zone grid of unsatzon_model"),
            std::string::npos)
      << cap.console();
}

TEST(UnsatzonSubbasinBlock, UnlistedSubbasinOneWithZeroValuesIsNoFault) {
  // Subbasin 1 copies element 0: kelsqlat 0 there means no base flow and is
  // not the refused read value 0.
  captured_diag cap;
  // The kelsqlat row "4 4" gives 0.25 for subbasins 2 and 3, while subbasin 1 keeps the zeros of
  // element 0.
  const block_result b = read_block(cap, "2 3\n1 1\n1 1\n1 1\n4 4\n1 1\n1 1\n", consecutive(3));
  ASSERT_EQ(b.code, 0) << cap.console();
  EXPECT_EQ(b.p.kelsqlat[1], 0);
  EXPECT_EQ(b.p.Q0[1], 0);
  EXPECT_DOUBLE_EQ(b.p.kelsqlat[2], 0.25);
  // The reader writes no FATAL entry, so the zeros of element 0 do not set off the kelsqlat-0
  // check.
  EXPECT_EQ(count_of(cap.console(), "FATAL"), 0);
}

TEST(UnsatzonTuning, LinesSetTheValuesUntilTheFirstEmptyLine) {
  // The log text is XML-escaped, so quotes appear as &quot; in the expected warnings.
  const std::string no_key = "&quot;, which is none of the keys of the section (max_error, "
                             "max_iterations); the line is not read";
  struct row {
    const char* name;
    const char* text;
    double max_error, max_iterations;
    std::string warning;  // the WARNING entry, "" for none
  } rows[] = {
      {"both", "max_iterations = 250\n  max_error=1e-6\n\n", 1e-6, 250, ""},
      {"tabs and other lines", "\tsomething = 3\n max_error = 2e-4\n", 2e-4, 100,
       "[unsatzon_tuning]: the line &quot;something = 3&quot; holds the key &quot;something" +
           no_key},
      // A misspelt key keeps the default: the line is named.
      {"misspelt key", "max_iteration = 250\n", 1e-5, 100,
       "[unsatzon_tuning]: the line &quot;max_iteration = 250&quot; holds the key "
       "&quot;max_iteration" +
           no_key},
      {"empty line first", "\nmax_iterations = 250\nmax_error=1e-6\n", 1e-5, 100, ""},
      // A line naming both sets max_error only.
      {"both names", "max_error max_iterations = 7\n", 7, 100, ""},
      {"last line without line end", "max_iterations = 250\nmax_error=1e-6", 1e-5, 250, ""},
      // Lines of the next section, read on to the first empty line, are
      // not the section's own.
      {"next section without an empty line", "max_error = 1e-4\n[next]\n0\nlabel = 3\n", 1e-4,
       100, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    captured_diag cap;
    cap.dir.write("tuning.txt", r.text);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen(cap.dir.file("tuning.txt").c_str(), "r"), &std::fclose);
    // The starting values are the defaults that each row expects whenever a key is not taken.
    double max_error = 1e-5, max_iterations = 100;
    read_tuning_lines(file.get(), *cap.diag, max_error, max_iterations);
    EXPECT_DOUBLE_EQ(max_error, r.max_error);
    EXPECT_DOUBLE_EQ(max_iterations, r.max_iterations);
    const std::string xml = cap.xml();
    // Where no warning is expected, the log may hold no entry at level 2 at all.
    if (r.warning.empty())
      EXPECT_EQ(xml.find("level=\"2\""), std::string::npos) << xml;
    else
      EXPECT_NE(xml.find(diag_line(2, r.warning)), std::string::npos) << xml;
  }
}

TEST(UnsatzonVariantTag, PiecesInTheirOrder) {
  // Pieces come in a fixed order: ft, ir, srf, dr, cl, po. srf1 is joined straight to "+dr" with
  // no comma after it, while srf2 ends with its own comma.
  EXPECT_EQ(make_variant_tag(false, false, 0, 0, 0, 0), "");
  EXPECT_EQ(make_variant_tag(true, true, 1, 1, 1, 1), "+ft,+ir,+srf1+dr,+cl,+po,");
  EXPECT_EQ(make_variant_tag(false, false, 2, 0, 0, 1), "+srf2,+po,");
  EXPECT_EQ(make_variant_tag(true, true, 2, 1, 1, 1), "+ft,+ir,+srf2,+dr,+cl,+po,");
  // In these cases only 1 adds dr, cl or po, and only 1 or 2 adds srf; -1 and 2 add nothing.
  EXPECT_EQ(make_variant_tag(false, false, -1, 2, 2, 2), "");
}

// ---- the module's reading ----

struct built {
  // Stays -1 unless the module's constructor writes a status through its reference argument.
  int status = -1;
  std::string console;
  std::unique_ptr<unsatzonmodellklasse> module;
  // Filled after construction, so tests can check which files the module created and what their
  // headers contain.
  std::map<std::string, std::string> files;  // name -> content of the scratch folder's files
};

struct build_options {
  bool permafrost = false;  // the snow module's three permafrost grids are in the store
  bool flow_times = false;  // "flow_times" is in the store
  bool regions = true;      // "MPIRegions" is in the store
  double owner = 0;         // "MPIRegions" value of every cell
};

// Subbasins with the codes 1, 2, 3; "@DIR@" in the section stands for the
// scratch folder, whose files are listed in built::files.
built build(const unsatzon_section_text& section, const build_options& o = {}) {
  built b;
  module_fixture f;
  // Only with regions published does each of the three cells in row 1 get the owner value.
  if (o.regions) f.publish_regions();
  for (int c = 1; c <= 3 && o.regions; ++c) f.regions[1][c] = o.owner;
  grid_matrix thaw = f.grids.matrix(1, 1, 0, 3, 1);
  // Look-ups stop at the first free entry: the grids follow one another.
  const int next = o.regions ? 4 + static_cast<int>(f.inputs.size()) : 4;
  if (o.permafrost) {
    // The same matrix is published under all three permafrost names; the tests check only that
    // these grids are present.
    f.publish(next, "PermafrostThawDepth", &thaw);
    f.publish(next + 1, "SnowFreeDaysGrid", &thaw);
    f.publish(next + 2, "ThawCoeffPermaFrost", &thaw);
  }
  // flow_times takes the slot after the three permafrost grids when they are present, and the
  // first free slot otherwise.
  if (o.flow_times) f.publish(o.permafrost ? next + 3 : next, "flow_times", &thaw);
  // A groundwater-distance grid 0.5 m below the surface for readgrid 2.
  f.cd.dir.write("grid.asc",
                 "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                 "NODATA_value -9999\n-0.5 -0.5 -0.5\n");
  // The zone grid's three cells carry the codes 1, 2 and 3, matching the subbasins the section
  // lists.
  f.soil_zone_grid[1][1] = 1;
  f.soil_zone_grid[1][2] = 2;
  f.soil_zone_grid[1][3] = 3;
  std::string text = section.text();
  // Each search starts again from the beginning of the text, so every "@DIR@" is replaced,
  // including those inside longer file names.
  for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
    text.replace(at, 5, f.cd.dir.path());
  f.write_control(text);
  // The module reports its result through b.status; the console and files are gathered only after
  // construction, so they include everything it wrote.
  b.module = std::make_unique<unsatzonmodellklasse>(b.status, f.diag(), nullptr, 0,
                                                    "unsatzon_model", &f.store, f.settings, 1);
  b.console = f.console();
  for (const auto& entry : std::filesystem::directory_iterator(f.cd.dir.path()))
    b.files[entry.path().filename().string()] = read_file(entry.path().string());
  return b;
}

TEST(UnsatzonReading, SectionValuesAndTheirCodes) {
  struct row {
    const char* name;
    void (*change)(unsatzon_section_text&);
    int status;
    const char* message;  // in the console, "" for none
  } rows[] = {
      {"valid", [](unsatzon_section_text&) {}, 0, ""},
      {"surface_interaction 2 with one process",
       [](unsatzon_section_text& s) { s.surface_interaction = "2"; }, 0, ""},
      {"control cell 0 0", [](unsatzon_section_text& s) { s.control_cell = "0 0"; }, 0, ""},
      {"control row equal to the row count",
       [](unsatzon_section_text& s) { s.control_cell = "1 3"; }, 0, ""},
      {"control row -1", [](unsatzon_section_text& s) { s.control_cell = "-1 1"; }, 8,
       "row index (-1) for output-cell must be between 1 and 1 (Input as row col) or 0 0 "},
      {"control column beyond", [](unsatzon_section_text& s) { s.control_cell = "1 4"; }, 9,
       "column index (4) for output-cell must be between 1 and 3 (Input as row col) "},
      {"method 4", [](unsatzon_section_text& s) { s.method = "4"; }, 91,
       "invalid method (4)\npossible values are:\n 2 for Finite Differences with fixed "
       "timestep\n 3 for Finite Differences with dynamically calculated timestep\n"},
      {"method 1", [](unsatzon_section_text& s) { s.method = "1"; }, 91, "invalid method (1)"},
      {"unreadable value", [](unsatzon_section_text& s) { s.k_sat_clay = "x"; }, 17, ""},
      {"kelsqlat 0", [](unsatzon_section_text& s) { s.value_rows[3] = "0 4"; }, 10,
       "kelsqlat[1] for unsatzon_model is 0"},
      {"code of no subbasin", [](unsatzon_section_text& s) { s.codes = "1 4"; }, 10,
       "error! there is no code 4"},
      {"ini_gw_level 1", [](unsatzon_section_text& s) { s.ini_gw_level = "1"; }, 17,
       "ini_gw_level (actual value: 1) must be greater than 1"},
      {"ini_gw_level 0", [](unsatzon_section_text& s) { s.ini_gw_level = "0"; }, 17,
       "ini_gw_level (actual value: 0) must be greater than 1"},
      // readgrid 1 takes the state from the stack files: the run gets past the
      // reading to the first stack file, here the folder's grid, no stack.
      {"ini_gw_level 1 unused with readgrid 1",
       [](unsatzon_section_text& s) {
         s.ini_gw_level = "1";
         s.readgrid = "1";
       },
       22, "error reading from grid.asc"},
      {"ini_gw_level 1 unused with readgrid 2",
       [](unsatzon_section_text& s) {
         s.ini_gw_level = "1";
         s.readgrid = "2";
         s.grid_name = "@DIR@/grid.asc";
       },
       0, ""},
      {"method 3 values missing", [](unsatzon_section_text& s) { s.method = "3"; }, 17, ""},
      {"statistics name too long",
       [](unsatzon_section_text& s) { s.stat_name = std::string(1201, 'a'); }, 17,
       "has 1201 characters, at most 1200 are possible"},
      // 1200 characters that name a file the statistics can create.
      {"statistics name at its limit",
       [](unsatzon_section_text& s) {
         s.stat_name = "/tmp/";
         for (int i = 0; i < 588; ++i) s.stat_name += "./";
         s.stat_name += "unsatzon_limit.stat";
       },
       0, ""},
      {"control-cell name too long",
       [](unsatzon_section_text& s) { s.cell_file = std::string(1199, 'a'); }, 17,
       "has 1200 characters, at most 1199 are possible"},
      {"storage name too long", [](unsatzon_section_text& s) { s.storage = std::string(998, 's'); },
       17, "has 1000 characters, at most 999"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    unsatzon_section_text s;
    r.change(s);
    const built b = build(s);
    EXPECT_EQ(b.status, r.status) << b.console;
    if (r.message[0] != '\0') {
      EXPECT_NE(b.console.find(r.message), std::string::npos) << b.console;
    }
    // 22: the framework's stack reader names the file, not the module.
    if (r.status != 0 && r.status != 17 && r.status != 10 && r.status != 22) {
      EXPECT_NE(b.console.find("in modul unsatzon_model:\n"), std::string::npos);
    }
    if (r.status == 0) {
      EXPECT_EQ(count_of(b.console, "FATAL"), 0) << b.console;
    }
  }
  // The row at the name's limit had to reach outside the scratch folder.
  std::remove("/tmp/unsatzon_limit.stat");
}

TEST(UnsatzonReading, ParametersOfAValidSection) {
  unsatzon_section_text s;
  s.method = "3";
  // Method 3 lines: minimum step 30, then a substeps statistics file with code 1099, then a
  // substeps grid named sub.asc with write code 12.
  s.method3_lines =
      "30 minimum dynamic time step\n@DIR@/sub.stat 1099 SUBSTEPS\nsub.asc SUBSTEPS\n12 "
      "Writegrid\n";
  s.control_cell = "1 2";
  s.surface_interaction = "1";
  s.pond = "1";
  const built b = build(s);
  ASSERT_EQ(b.status, 0) << b.console;
  const unsatzon_parameters& p = b.module->get_parameters();
  EXPECT_EQ(p.method, 3);
  EXPECT_EQ(p.surface_interaction, 1);
  EXPECT_DOUBLE_EQ(p.k_sat_clay, 1e-8);
  EXPECT_DOUBLE_EQ(p.ini_gw_level, 2);
  EXPECT_EQ(p.stat_files[static_cast<size_t>(unsatzon_stat_file::qdrain)].code, 1001);
  EXPECT_EQ(p.stat_files[static_cast<size_t>(unsatzon_stat_file::infilt)].code, 1016);
  EXPECT_EQ(p.control_row, 1);
  EXPECT_EQ(p.control_column, 2);
  // Control-cell file names get the index of their file appended, so the first ends with "cell0".
  EXPECT_EQ(p.cell_files[0].substr(p.cell_files[0].size() - 6), "/cell0");
  // Codes 1 and 3 listed: subbasin 2 shares the values of subbasin 1.
  EXPECT_DOUBLE_EQ(p.subbasins.kelsqd[1], 120);
  EXPECT_DOUBLE_EQ(p.subbasins.kelsqd[2], 120);
  EXPECT_DOUBLE_EQ(p.subbasins.kelsqd[3], 0.06);
  EXPECT_DOUBLE_EQ(p.subbasins.kelsqlat[3], 0);
  EXPECT_DOUBLE_EQ(p.subbasins.code[2], 2);
  // The stored name carries the suffix "_0" after the name given in the section.
  EXPECT_EQ(p.storage_file_name, "state.txt_0");
  EXPECT_DOUBLE_EQ(p.dParameterMinStep, 30);
  EXPECT_EQ(p.substeps_stat.code, 1099);
  EXPECT_EQ(p.substeps_grid.name, "sub.asc");
  EXPECT_EQ(p.substeps_grid.write_code, 12);
  // surface_interaction 1 and pond 1 give "+srf1+po,", as make_variant_tag does with only its srf
  // and po arguments at 1.
  EXPECT_EQ(p.variant_tag, "+srf1+po,");
  // Without the optional sections the defaults stay.
  EXPECT_EQ(p.heat_flow_control, 0);
  EXPECT_DOUBLE_EQ(p.dTModLowBoundBase, 12);
  EXPECT_DOUBLE_EQ(p.dTModLongestStep, 1800);
  EXPECT_DOUBLE_EQ(p.max_error, 1e-5);
  EXPECT_DOUBLE_EQ(p.max_iterations, 100);
  EXPECT_DOUBLE_EQ(p.reduced_k_sat, 1e-9);
  EXPECT_EQ(b.module->get_readgrid(), 0);
  // With method 3 and its lines read, no "not built yet" message appears.
  EXPECT_EQ(count_of(b.console, "not built yet"), 0);  // its time step is built
  // No flow_times grid is in the store, so the warning about surface runoff appears exactly once.
  EXPECT_EQ(count_of(b.console,
                     "Warning! There was no flow travel time grid for surface runoff "
                     "read in\nAll surface runoof will be routed immediately"),
            1);
}

// Declared here so the tables below can build heat sections before the function's definition.
std::string heat_section(int control, const std::string& shortest);

TEST(UnsatzonControlCell, FilesAndBuffersOnTheOwningProcessOnly) {
  std::string heat = heat_section(1, "30");
  // Moves the temperature file into the scratch folder so it is counted with the control-cell
  // files; 10 is the length of "temper.txt".
  heat.replace(heat.find("temper.txt"), 10, "@DIR@/temper.txt");
  struct row {
    const char* name;
    const char* control_cell;
    double owner;
    std::string after;
    size_t files;  // control-cell files created
  } rows[] = {
      {"owned", "1 2", 0, "", 6},
      {"owned, heat on", "1 2", 0, heat, 7},
      {"owned by process 1", "1 2", 1, "", 0},
      {"no control cell", "0 0", 0, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    unsatzon_section_text s;
    s.control_cell = r.control_cell;
    s.after = r.after;
    const built b = build(s, {.owner = r.owner});
    ASSERT_EQ(b.status, 0) << b.console;
    size_t created = 0;
    for (const auto& [name, content] : b.files)
      if (name.rfind("cell", 0) == 0 || name == "temper.txt") ++created;
    EXPECT_EQ(created, r.files);
    // Each created file has one buffer, so the buffer count matches the file count.
    EXPECT_EQ(b.module->get_control_cell_buffers().size(), r.files);
    if (r.files == 0) continue;
    // The fixture's loam has L = 10 layers; etr has layer 0 in front.
    EXPECT_EQ(b.files.at("cell2"),
              "YY\tMM\tDD\tHH\thhyd[1][2][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
    EXPECT_EQ(b.files.at("cell4"),
              "YY\tMM\tDD\tHH\tetr[1][2](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t"
              "[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
    EXPECT_EQ(b.files.at("cell3").rfind("YY\tMM\tDD\tHH\totherdata[1][2]QD\tQI", 0), 0U);
    const control_cell_buffer& otherdata = b.module->get_control_cell_buffers()[1];
    EXPECT_EQ(otherdata.values_per_row, 25);
    EXPECT_EQ(otherdata.capacity, 9039);
    // values holds capacity + 1 rows of 25 values: 9040 * 25 = 226000.
    EXPECT_EQ(otherdata.values.size(), 9040U * 25U);
    // 2097152 / 120 rounds down to 17476.
    EXPECT_EQ(b.module->get_control_cell_buffers()[0].capacity, 17476);  // 2097152 / 120
  }
  unsatzon_section_text s;
  s.control_cell = "1 2";
  // The folder "missing" does not exist in the scratch folder, so opening the first control-cell
  // file fails with status 62.
  s.cell_file = "@DIR@/missing/cell";
  const built b = build(s);
  EXPECT_EQ(b.status, 62);
  EXPECT_NE(b.console.find("error opening file for hydraulic head (single point)"),
            std::string::npos)
      << b.console;
}

TEST(UnsatzonReading, RunWithoutMPIRegionsIsRefused) {
  // Without the MPIRegions grid in the store, construction stops with status 33.
  const built b = build(unsatzon_section_text{}, {.regions = false});
  EXPECT_EQ(b.status, 33) << b.console;
  EXPECT_NE(b.console.find("MPIRegions"), std::string::npos) << b.console;
}

TEST(UnsatzonReading, FlowTimesGridInTheStoreMarksTheVariant) {
  unsatzon_section_text s;
  const built without = build(s);
  EXPECT_EQ(without.module->get_parameters().variant_tag, "");
  const built with = build(s, {.flow_times = true});
  ASSERT_EQ(with.status, 0) << with.console;
  // A flow_times grid in the store adds "+ft," to the variant tag and removes the travel-time
  // warning.
  EXPECT_EQ(with.module->get_parameters().variant_tag, "+ft,");
  EXPECT_EQ(count_of(with.console, "no flow travel time grid"), 0);
}

std::string heat_section(int control, const std::string& shortest) {
  // The first line sets heat flow control; when it is 0 or less the section has only that line,
  // and the defaults stay.
  std::string s = "[heat_transfer]\n" + std::to_string(control) + " heat flow control\n";
  if (control <= 0) return s;
  // Method 2 and two lines of zeros come before the named values.
  s += "2 method of heat transfer modelling\n0\n0\n";
  const char* names[] = {"dTModLowBoundBase", "dTModLapseRate", "dTModCDrySoil", "dTModRhoDrySoil",
                         "dTModLamDrySoil",   "dTModKmin",      "dTModLamWat",   "dTModLamIce",
                         "dTModCWater",       "dTModCIce20",    "dTModCIce0",    "dTModLatHeat",
                         "dTModRhoWater",     "dTModFactor",    "dTModSEForStat"};
  double value = 1;
  // The fifteen values are 1 to 15 in list order, so dTModLowBoundBase reads 1 and dTModSEForStat
  // reads 15.
  for (const char* n : names) s += std::to_string(value++) + " " + n + "\n";
  // Then come the shortest step under test, a longest step of 900, and the nf and nt factors 0.5
  // and 0.6.
  s += shortest + " dTModShortestStep\n900 dTModLongestStep\n0.5 nf\n0.6 nt\n";
  // Next the temperature file, the thaw statistics with code 1077, and the stack and grid names
  // with write codes 3 and 4.
  s += "temper.txt temperature-file\n@DIR@/thaw.stat 1077 temperstatfiles\n";
  s += "temper.stk stack\n3 code\nthaw.asc grid\n4 code\n";
  return s;
}

TEST(UnsatzonReading, HeatTransferTuningAndPermafrost) {
  struct row {
    const char* name;
    std::string after;
    int status;
    int heat;
    double low_bound, shortest, max_error, max_iterations;
  } rows[] = {
      {"heat on", heat_section(1, "30"), 0, 1, 1, 30, 1e-5, 100},
      {"heat 0 keeps the defaults", heat_section(0, ""), 0, 0, 12, 60, 1e-5, 100},
      {"shortest step 0", heat_section(1, "0"), 17, 1, 1, 0, 1e-5, 100},
      {"shortest step negative", heat_section(1, "-5"), 17, 1, 1, -5, 1e-5, 100},
      {"tuning", "[unsatzon_tuning]\nmax_iterations = 250\n  max_error=1e-6\n", 0, 0, 12, 60, 1e-6,
       250},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    unsatzon_section_text s;
    s.after = r.after;
    const built b = build(s);
    EXPECT_EQ(b.status, r.status) << b.console;
    const unsatzon_parameters& p = b.module->get_parameters();
    EXPECT_EQ(p.heat_flow_control, r.heat);
    EXPECT_DOUBLE_EQ(p.dTModLowBoundBase, r.low_bound);
    EXPECT_DOUBLE_EQ(p.dTModShortestStep, r.shortest);
    EXPECT_DOUBLE_EQ(p.max_error, r.max_error);
    EXPECT_DOUBLE_EQ(p.max_iterations, r.max_iterations);
    if (r.status == 17) {
      EXPECT_NE(b.console.find(" dTModShortestStep (actual value: "), std::string::npos)
          << b.console;
    }
  }
  unsatzon_section_text s;
  s.after = heat_section(1, "30");
  const built b = build(s);
  const unsatzon_parameters& p = b.module->get_parameters();
  EXPECT_DOUBLE_EQ(p.dTModSEForStat, 15);
  EXPECT_DOUBLE_EQ(p.dTModLongestStep, 900);
  // The nt line, 0.6, becomes dTModNFactorThawing.
  EXPECT_DOUBLE_EQ(p.dTModNFactorThawing, 0.6);
  EXPECT_EQ(p.temperature_cell_file, "temper.txt");
  EXPECT_EQ(p.thaw_depth_stat.code, 1077);
  EXPECT_EQ(p.temperature_stack.write_code, 3);
  EXPECT_EQ(p.thaw_depth_grid.name, "thaw.asc");
}

TEST(UnsatzonReading, PermafrostIsReadOnlyWithItsGridsAndWithoutHeatTransfer) {
  // The last line, 2e-8, becomes reduced_k_sat; without it the default 1e-9 stays.
  const std::string permafrost = "[permafrost]\n1\n0.5\n0.7\nperma.stat 1088\n2e-8 reduced k_sat\n";
  struct row {
    const char* name;
    std::string after;
    bool grids;
    int status;
    double reduced_k_sat;
  } rows[] = {
      {"grids, no heat", permafrost, true, 0, 2e-8},
      {"no grids", permafrost, false, 0, 1e-9},
      {"heat on", heat_section(1, "30") + permafrost, true, 0, 1e-9},
      {"section missing", "", true, 17, 1e-9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    unsatzon_section_text s;
    s.after = r.after;
    const built b = build(s, {.permafrost = r.grids});
    EXPECT_EQ(b.status, r.status) << b.console;
    EXPECT_DOUBLE_EQ(b.module->get_parameters().reduced_k_sat, r.reduced_k_sat);
  }
}

}  // namespace

}  // namespace test_unsatzon_section

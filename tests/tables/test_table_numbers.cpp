// Numbers and counts of the four class tables read as the settings object
// reads them: a number with text glued to it ("3,5", "12mm") is refused,
// never read as its leading number, also where it stands last on a one-line
// class (in the irrigation table, read as "%d" and "%lf" read, a decimal
// comma, and a unit where the next value must stand); text after a blank
// stays free. A table followed by more lines than
// its count warns with the first of them and keeps the classes counted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tables/soiltable.h"
#include "tests/tables/table_test_support.h"

namespace test_table_numbers {

namespace {

constexpr int WARNING_LEVEL = 2;
const int MONTH_DAYS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const std::string LANDUSE_LINE =
    "1 grass 0.2 100 110 120 130 140 150 160 170 180 190 200 210 1 120 240 366 "
    "1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 1.5 3.45";
const std::string SOIL_LINE = "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 1.0 1000 0.5";
const std::string MULTILAYER_LINE =
    "1 grass { Landuse_Layers = 1; k_extinct = 0.3; LAI_scale = 10; }";
const std::string IRRIGATION_LINE = "1 rows 1 2 0.5 3.0 2\n5 1 3.5\n6 15 4.0";

// A table reader as the settings object calls it; returns the number of
// classes read.
using table_reader = std::function<size_t(modelobject&)>;

const table_reader LANDUSE = [](modelobject& r) {
  landuse_table_t t;
  read_landuse_table(r, 2, t);
  return t.size() - 1;
};
const table_reader SOIL = [](modelobject& r) {
  soil_table_t t;
  read_soil_table(r, 2, t);
  return t.size() - 1;
};
const table_reader MULTILAYER = [](modelobject& r) {
  multilayer_table_t t;
  read_multilayer_landuse(r, 2, t);
  return t.size() - 1;
};
const table_reader IRRIGATION = [](modelobject& r) {
  irrigation_table_t t;
  read_irrigation_entries(r, MONTH_DAYS, t);
  return t.size() - 1;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.rfind(from), from.size(), to);
  return text;
}

TEST(TableNumbers, ANumberWithTextGluedToItIsRefused) {
  struct row {
    const char* what;
    table_reader read;
    std::string control;
    int code;
    std::string first_entry;  // the first FATAL entry
  };
  const std::vector<row> rows = {
      {"unit glued to the last value of a one-line land-use class", LANDUSE,
       "[landuse_table]\n1\n" + replaced(LANDUSE_LINE, " 3.45", " 3.45mm") + "\n", 29,
       "landuse table code 1: value \"HReduDry\" of the one-line class could not be read"},
      {"decimal comma in the albedo of a one-line land-use class", LANDUSE,
       "[landuse_table]\n1\n" + replaced(LANDUSE_LINE, "grass 0.2", "grass 0,2") + "\n", 29,
       "landuse table code 1: some values could not be read\n" +
           replaced(LANDUSE_LINE, "grass 0.2", "grass 0,2") + "\n"},
      {"unit glued to a value of a one-line soil type", SOIL,
       "[soil_table]\n1\n" + replaced(SOIL_LINE, " 300 ", " 300mm ") + "\n", 30,
       "soil table code 1: value \"suction\" of the one-line soil type could not be read"},
      {"decimal comma in a multilayer key", MULTILAYER,
       "[multilayer_landuse]\n1\n" + replaced(MULTILAYER_LINE, "0.3;", "0,3;") + "\n", 110,
       "multilayer_landuse_table code 1: some parameters could not be read\n" +
           replaced(MULTILAYER_LINE, "0.3;", "0,3;") + "\n"},
      {"decimal comma in an irrigation threshold", IRRIGATION,
       "[irrigation_table]\n1\n" + replaced(IRRIGATION_LINE, "0.5 3.0", "0,5 3.0") + "\n", 17,
       "error in control file, psi_dry; [irrigation_table] entry 1: the value \"0,5\" has a "
       "decimal comma, but a number takes a decimal point"},
      // The amount is read; its unit stands where the next event begins.
      {"unit glued to an irrigation amount", IRRIGATION,
       "[irrigation_table]\n1\n" + replaced(IRRIGATION_LINE, "3.5", "3.5mm") + "\n", 17,
       "error in control file, month; [irrigation_table] entry 1: the value \"3.5mm\" has text "
       "glued to its number, where the next value must follow after a blank"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    control_file_reader f(r.control);
    EXPECT_EQ(thrown_code([&] { r.read(f.reader()); }), r.code);
    const std::vector<diag_record> entries = f.records();
    EXPECT_EQ(entries.empty() ? diag_record{} : entries.front(),
              (diag_record{FATAL_LEVEL, r.first_entry}));
  }
}

// A land-use block ignores the text after the number of a single value, as
// its format says: a unit or a separator glued to it reads as the number.
TEST(TableNumbers, TextAfterTheNumberOfALandUseKeyIsIgnored) {
  struct row {
    const char* what;
    std::string keys;  // RootDist, TReduWet, HReduDry and JDVegetationResetForBalance
    double hredu_dry;
    double tredu_wet;
    int reset_day;
  };
  const std::vector<row> rows = {
      {"a unit glued to the number",
       "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45m; JDVegetationResetForBalance = 100;",
       3.45, 0.95, 100},
      {"a separator and a label after the number",
       "RootDist = 1.0; TReduWet = 0.9, wet; HReduDry = 2.5 m; JDVegetationResetForBalance = "
       "120d;",
       2.5, 0.9, 120},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    control_file_reader f("[landuse_table]\n1\n1 grass method VariableDayCount {\n" + r.keys +
                          "\nJulDays = 1 180 366;\nAlbedo = 0.2 0.2 0.2;\nrsc = 80 70 80;\n"
                          "LAI = 1 2 1;\nZ0 = 0.02 0.02 0.02;\nVCF = 0.6 0.7 0.6;\n"
                          "RootDepth = 0.2 0.3 0.2;\nAltDep = 0 0 0;\n}\n");
    landuse_table_t t;
    EXPECT_EQ(thrown_code([&] { read_landuse_table(f.reader(), 2, t); }, 0), 0);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].HReduDry, r.hredu_dry);
    EXPECT_EQ(t[1].TReduWet, r.tredu_wet);
    EXPECT_EQ(t[1].JDVegetationResetForBalance, r.reset_day);
  }
  // Only a decimal comma is never read as its leading number: it is named
  // with its key before the class fails.
  control_file_reader f(
      "[landuse_table]\n1\n1 grass method VariableDayCount {\nRootDist = 1.0; TReduWet = "
      "0.95; HReduDry = 3,45;\nJulDays = 1 366;\n}\n");
  landuse_table_t t;
  EXPECT_EQ(thrown_code([&] { read_landuse_table(f.reader(), 2, t); }), 29);
  const std::vector<diag_record> entries = f.records();
  EXPECT_EQ(entries.empty() ? diag_record{} : entries.front(),
            (diag_record{FATAL_LEVEL,
                         "error in control file, HReduDry; [landuse_table] code 1: the value "
                         "\"3,45\" has a decimal comma, but a number takes a decimal point"}));
}

TEST(TableNumbers, LinesBeyondTheCountWarnAndTheCountedClassesStay) {
  struct row {
    const char* what;
    table_reader read;
    std::string section;
    std::string first;  // one class
    std::string extra;  // the first line of a class beyond the count
  };
  const std::vector<row> rows = {
      {"land-use table", LANDUSE, "[landuse_table]", LANDUSE_LINE,
       replaced(LANDUSE_LINE, "1 grass", "2 meadow")},
      {"soil table", SOIL, "[soil_table]", SOIL_LINE, replaced(SOIL_LINE, "1 loam", "2 sand")},
      {"multilayer land-use table", MULTILAYER, "[multilayer_landuse]", MULTILAYER_LINE,
       replaced(MULTILAYER_LINE, "1 grass", "2 meadow")},
      {"irrigation table", IRRIGATION, "[irrigation_table]", IRRIGATION_LINE,
       "2 ratio 4 2 0.6 99 99"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Free text after the last value, blank lines and the next section do
    // not count as lines of the table.
    {
      control_file_reader f(r.section + "\n1\n" + r.first + "   free text\n\n[next]\n" + r.extra +
                            "\n");
      EXPECT_EQ(r.read(f.reader()), 1u);
      for (const diag_record& e : f.records()) EXPECT_NE(e.level, WARNING_LEVEL) << e.text;
    }
    control_file_reader f(r.section + "\n1\n" + r.first + "\n\n" + r.extra + "\n[next]\n");
    EXPECT_EQ(r.read(f.reader()), 1u);
    const std::vector<diag_record> entries = f.records();
    EXPECT_EQ(entries.empty() ? diag_record{} : entries.back(), (diag_record{WARNING_LEVEL, r.section +
                                                              " holds more lines than its count "
                                                              "1; the first extra line, \"" +
                                                              r.extra + "\", is not read"}));
  }
}

}  // namespace

}  // namespace test_table_numbers

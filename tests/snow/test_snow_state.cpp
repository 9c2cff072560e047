// The "[snow_model]" section of the storage-content file: the exact lines it
// writes, what it reads back, the mismatches that stop the run, the cold
// starts, the readgrid values that read and write nothing, and a file that
// cannot be written.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "snow/snow_fixture.h"

namespace test_snow_state {

namespace {

// Two subbasins; with glaciers the static method 1 whose outflows start at
// 1.5, 0 and 2.25 (lines 13 to 15).
std::unique_ptr<schneemodellklasse> build(snow_fixture& f, bool glaciers) {
  // Rows 1 and 2 get zone code 1 in columns 1 and 2 and code 2 in column 3, which gives the two
  // subbasins that the written header counts.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) f.grid("zonegrid_soilmodel")[r][c] = c < 3 ? 1 : 2;
  snow_section_text s;
  if (glaciers) {
    // One ice cell, together with the ice/firn text appended after the snow section, turns on the
    // static glacier part whose outflows the state section stores.
    f.publish("ice_firn")[1][1] = 1;
    s.after = ice_firn_text{}.text();
  }
  f.write(s);
  int status = -1;
  auto m = f.build(status);
  // EXPECT rather than ASSERT, so the model is still returned; on failure the console text shows
  // why the build stopped.
  EXPECT_EQ(status, 0) << f.console();
  return m;
}

// Each subbasin writes three lines in the order ice, firn, snow: the subbasin code, a tab, the
// value with six decimals and a label. A blank line closes the section.
const std::string WRITTEN =
    "[snow_model]\n2 (number of subasins)\n"
    "1\t1.500000(TG code and Qice_slr value)\n1\t0.000000(TG code and Qfirn_slr value)\n"
    "1\t2.250000(TG code and Qsnow_slr value)\n2\t1.500000(TG code and Qice_slr value)\n"
    "2\t0.000000(TG code and Qfirn_slr value)\n2\t2.250000(TG code and Qsnow_slr value)\n\n";

TEST(SnowState, WrittenLines) {
  struct row {
    const char* what;
    bool glaciers;
    std::string expected;
  } rows[] = {
      {"outflows 1.5, 0, 2.25", true, WRITTEN},
      {"no glacier part: zeros", false,
       "[snow_model]\n2 (number of subasins)\n"
       "1\t0.000000(TG code and Qice_slr value)\n1\t0.000000(TG code and Qfirn_slr value)\n"
       "1\t0.000000(TG code and Qsnow_slr value)\n2\t0.000000(TG code and Qice_slr value)\n"
       "2\t0.000000(TG code and Qfirn_slr value)\n2\t0.000000(TG code and Qsnow_slr value)\n\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    snow_fixture f;
    auto m = build(f, r.glaciers);
    const std::string path = f.cd.dir.file("state_0");
    // The section of another module already in the file shows that release appends the snow
    // section rather than overwriting the file.
    f.cd.dir.write("state_0", "[unsatzon_model]\n");
    // With readgrid 0 the path is kept but nothing is read, so the start values 1.5, 0 and 2.25
    // are the ones written.
    m->read_state(&path, 0);
    m->set_initialized(1);
    m->release();  // appends its section
    EXPECT_EQ(read_file(path), "[unsatzon_model]\n" + r.expected);
  }
}

TEST(SnowState, ReadBackAndMismatches) {
  struct row {
    const char* what;
    std::string file;
    int status;
    const char* message;
    // 1.5 is the start value, so rows that stop or find no section leave subbasin 1 as it was
    // built.
    double ice1;  // Qice_slr of subbasin 1 afterwards
  } rows[] = {
      {"read back to six decimals",
       "x\n[snow_model]\n2 (number of subasins)\n1\t0.123457(c)\n1\t2(c)\n1\t3(c)\n2\t4(c)\n"
       "2\t5(c)\n2\t6(c)\n",
       0, "", 0.123457},
      {"zone codes instead of indices",
       "[snow_model]\n2\n10\t1(c)\n10\t2(c)\n10\t3(c)\n20\t4(c)\n20\t5(c)\n20\t6(c)\n", 71,
       "(snow model) error in storage file content reading subbasin code:\nvalue in actual "
       "control is:   1\nbut value in storage file is: 10\nVelmo throws...",
       1.5},
      {"three subbasins", "[snow_model]\n3\n", 71,
       "reading number of subbasins:\nvalue in actual control is:   2\nbut value in storage "
       "file is: 3",
       1.5},
      {"no section: cold start", "[unsatzon_model]\n1\n", 0,
       "in snow/glacier model: [snow_model] not found in storage content file ", 1.5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    snow_fixture f;
    auto m = build(f, true);
    const std::string path = f.cd.dir.file("state_0");
    f.cd.dir.write("state_0", r.file);
    // A stopping mismatch reaches the caller as a thrown int code. If read_state returns normally,
    // thrown stays 0.
    int thrown = 0;
    try {
      m->read_state(&path, 1);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, r.status);
    // The first row expects an empty message, and find("") always succeeds, so only its values are
    // checked.
    EXPECT_NE(f.console().find(r.message), std::string::npos) << f.console();
    EXPECT_EQ(m->glacier_outflows(0)[1], r.ice1);
    // Only the row that really read checks its last line: the snow outflow of subbasin 2 becomes
    // 6.
    if (r.status == 0 && r.ice1 != 1.5) {
      EXPECT_EQ(m->glacier_outflows(2)[2], 6);
    }
  }
}

TEST(SnowState, WrittenSectionReadsBackRoundedToSixDecimals) {
  snow_fixture f;
  auto m = build(f, true);
  const std::string path = f.cd.dir.file("state_0");
  // More digits than the file keeps: 1.23456789 is written as 1.234568 and 2/3 as 0.666667, which
  // are the exact values that are then expected back.
  m->glacier_outflows(0)[1] = 1.23456789;
  m->glacier_outflows(2)[2] = 2.0 / 3;
  m->read_state(&path, 0);  // keeps the name, reads nothing
  m->write_state(false);
  // Zeroing the values first proves that the expected numbers come from the file rather than from
  // memory.
  m->glacier_outflows(0)[1] = 0;
  m->glacier_outflows(2)[2] = 0;
  m->read_state(&path, 1);
  EXPECT_EQ(m->glacier_outflows(0)[1], 1.234568);
  EXPECT_EQ(m->glacier_outflows(2)[2], 0.666667);
  // Firn of subbasin 2 was written as 0 and reads back as 0.
  EXPECT_EQ(m->glacier_outflows(1)[2], 0);
}

TEST(SnowState, ReadgridTwoAndFourNeitherReadNorWrite) {
  for (int readgrid : {2, 4}) {
    SCOPED_TRACE(readgrid);
    snow_fixture f;
    auto m = build(f, true);
    const std::string path = f.cd.dir.file("state_0");
    // Even a truncated section is neither parsed nor rewritten, so the file must keep these exact
    // bytes.
    f.cd.dir.write("state_0", "[snow_model]\n2\n1\t9(c)\n");
    m->read_state(&path, readgrid);
    EXPECT_EQ(m->glacier_outflows(0)[1], 1.5);
    m->set_initialized(1);
    m->release();
    EXPECT_EQ(read_file(path), "[snow_model]\n2\n1\t9(c)\n");
  }
}

TEST(SnowState, MissingFileIsAColdStart) {
  snow_fixture f;
  auto m = build(f, true);
  const std::string path = f.cd.dir.file("none");
  m->read_state(&path, 1);
  EXPECT_NE(f.console().find("in snow/glacier model: error opening storage content file " + path),
            std::string::npos);
  EXPECT_NE(f.console().find("glacier model will be run with cold start initialization values"),
            std::string::npos);
  // On a cold start the snow outflow of subbasin 1 keeps its start value 2.25.
  EXPECT_EQ(m->glacier_outflows(2)[1], 2.25);
}

TEST(SnowState, UnwritableFileStopsWithAnEntryAfterTheRelease) {
  snow_fixture f;
  auto m = build(f, true);
  // The folder does not exist, so opening the file for writing fails at release.
  const std::string path = f.cd.dir.file("no_folder/state_0");
  m->read_state(&path, 0);
  m->set_initialized(1);
  int thrown = 0;
  try {
    m->release();
  } catch (int code) {
    thrown = code;
  }
  // Release logs the path and then throws 28, but only after the module's grids have been dropped.
  EXPECT_EQ(thrown, 28);
  EXPECT_NE(f.console().find("cannot open the storage content file " + path), std::string::npos)
      << f.console();
  // The module's grids were released all the same.
  EXPECT_FALSE(f.has("snowstorage_solid"));
}

}  // namespace

}  // namespace test_snow_state

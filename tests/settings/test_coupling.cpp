// External coupling of the settings object on one process: the kernels of
// an exchange, the reading of "[ExternalCoupling]" with the exact entry and
// code of every broken section, the look-up of the named grids and
// statistics, reading the partner's grids, and the grids and statistics of
// two output exchanges after several steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modelbase/gridstore.h"
#include "settings/defltuzr.h"
#include "settings/external_coupling_kernels.h"
#include "support/diag_xml.h"
#include "support/test_support.h"
#include "support/text_files.h"

namespace test_coupling {

namespace {

namespace fs = std::filesystem;

// Zones 1 and 2 of 3 and 5 cells; row 1 is north, cell (1, 1) lies outside.
const char* const ZONE_ROWS = "-9999 1 1\n1 2 2\n2 2 2\n";

// Puts a fixed ASCII-grid header for 3 by 3 cells of 100 units, with -9999 as nodata, before the
// given rows. The rows passed must therefore be exactly three lines of three values each.
std::string text_grid(const std::string& rows) {
  return "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" + rows;
}

// Builds a complete control file. It inserts the standard-grid list and then appends the coupling
// text after every other section. An empty coupling string leaves out [ExternalCoupling]
// altogether, which OffOrReadOnly expects to read as coupling off. The zone grid and elevation
// model point at files that coupling_case writes into the scratch directory.
std::string control_file(const std::string& coupling, const std::string& standard_grids) {
  return "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\nDefaultOutputDirectory = $dir//\n"
         "\n[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n[meteo_data_count]\n0\n"
         "[meteo_names]\n[zone_grid]\n$dir//zones.asc\n[elevation_model]\n$dir//dem.asc\n"
         "[standard_grids]\n" +
         standard_grids +
         "[model_time]\n0\n1\n1\n2001\n23\n31\n12\n2001\n"
         "[variable_grids]\n0\n[region_transition_distance]\n1000\n"
         "[soil_surface_groundwater_substeps]\n1\n[SpinUp]\n0\n[substance_transport]\n0\n"
         "[landuse_table]\n0\n[soil_table]\n0\n[irrigation]\n0\n[radiation_correction]\n0\n" +
         coupling;
}

// moisture (every cell 4, with a statistics file of every zone) and gw
// (not read: 2 in the zones).
const std::string GRIDS =
    "2\n$dir//soil.asc moisture fillcode = 0 statfile = soil.sta statcode = 2001\n"
    "none.asc gw fillcode = 0 readcode = 0 defaultValue = 2.0\n";

// The staged set-up in a scratch working directory ($dir in the control
// file stands for it).
struct coupling_case {
  // Work happens in this order: write the input files, write run.ctl with a leading $set line that
  // binds $dir to the scratch path, change into that directory, construct the settings object,
  // then initialise it. An int thrown by init_step or setup_zonal_statistics is stored in code, so
  // tests can assert on broken sections.
  explicit coupling_case(const std::string& coupling, const std::string& standard_grids = GRIDS) {
    cap.dir.write("MpiSpeedFactor.dat", "1\n");
    cap.dir.write("zones.asc", text_grid(ZONE_ROWS));
    cap.dir.write("dem.asc", text_grid("1 2 3\n4 5 6\n7 8 9\n"));
    cap.dir.write("soil.asc", text_grid("4 4 4\n4 4 4\n4 4 4\n"));
    // The trailing slash in the $set value combines with the "$dir//" references in control_file
    // to give absolute paths.
    cap.dir.write("run.ctl",
                  "$set $dir = " + cap.dir.path() + "/\n" + control_file(coupling, standard_grids));
    // The working directory is saved first so the destructor can return to it. If getcwd fails,
    // old_dir stays empty and the destructor skips the chdir.
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) != nullptr) old_dir = cwd;
    // Relative names in the sections, such as none.asc, partner.sem and the coupling output files,
    // resolve inside the scratch directory only because of this chdir.
    EXPECT_EQ(chdir(cap.dir.path().c_str()), 0);
    // The 200 is the same registry size that resolve() later passes to resolve_coupling_names.
    settings = std::make_unique<defaultini>(status, cap.diag.get(), cap.dir.file("run.ctl"),
                                            &registry, 200, 2, &store, communicator());
    bool done = false;
    try {
      // init_step is repeated until it sets done. The cap of 100 calls bounds the loop if done is
      // never set. setup_zonal_statistics runs only when no call threw, because a throw jumps
      // straight to the catch.
      for (int calls = 0; !done && calls < 100; ++calls) settings->init_step(done);
      settings->setup_zonal_statistics();
    } catch (int c) {
      code = c;
    }
  }
  // The settings are released before the working directory is restored.
  ~coupling_case() {
    settings->release();
    if (!old_dir.empty()) { EXPECT_EQ(chdir(old_dir.c_str()), 0); }
  }
  // Whether the diagnostics file holds this entry at this level; closes the
  // stream.
  bool entry(int level, const std::string& text) {
    // The expected text is turned into a diagnostics line at the given level and escaped the way
    // the file stores it. This lets messages that contain quotes and line breaks match by plain
    // substring search.
    return cap.xml().find(diag_line(level, escape_diag_text(text))) != std::string::npos;
  }
  // Returns the int thrown while resolving the coupling names, or 0 when all names are found. The
  // tests compare this against codes 1003 to 1005.
  int resolve() {
    try {
      settings->resolve_coupling_names(&registry, 200);
    } catch (int c) {
      return c;
    }
    return 0;
  }
  // find_grid gives the store index of the named settings grid. The reference returned is the live
  // matrix, indexed from 1 in both dimensions.
  grid_matrix& grid(const std::string& name) { return *store[settings->find_grid(name)].grid; }
  // Fills all nine cells, including cell (1, 1), which lies outside the zones.
  void set_all(const std::string& name, double value) {
    grid_matrix& g = grid(name);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) g[r][c] = value;
  }
  // The statistics of the settings grids for one step.
  void complete_step(int64_t day) {
    // These three calls always run in this order for one step: clear the statistics, gather them
    // from the current grids, then complete them with the step number passed as the day.
    settings->clear_grid_statistics();
    settings->add_grid_statistics();
    settings->complete_grid_statistics(0, day, 1, 2001);
  }
  std::string read(const std::string& name) const { return read_file(cap.dir.file(name)); }

  captured_diag cap;
  std::string old_dir;
  grid_store store;
  statistics_registry registry;
  unsigned status = 99;
  std::unique_ptr<defaultini> settings;
  int code = 0;
};

// This suffix ends every "error reading" entry in BrokenSectionsGiveTheirEntryAndCode.
const std::string REASON =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

}  // namespace

// ---- kernels ----

TEST(CouplingKernels, WriteCodes) {
  // Classification is by exact text. "Sum" and "Mean" are recognised, while "sum" (lower case) and
  // "Sum_D" fall back to current. "SumTotal" with or without a period suffix is sum_total.
  const std::vector<std::pair<std::string, coupling_code>> rows = {
      {"Sum", coupling_code::sum},
      {"Mean", coupling_code::mean},
      {"SumTotal", coupling_code::sum_total},
      {"SumTotal_DMY", coupling_code::sum_total},
      {"sum", coupling_code::current},
      {"Sum_D", coupling_code::current},
      {"Meanx", coupling_code::current},
      {"current", coupling_code::current}};
  for (const auto& [code, kind] : rows) {
    EXPECT_EQ(classify_coupling_code(code), kind) << code;
    // Every code other than current accumulates between exchanges, so the two checks must agree on
    // each row.
    EXPECT_EQ(coupling_code_accumulates(code), kind != coupling_code::current) << code;
  }
}

// Checks which end-of-period copies a running total gets. The suffix letters after SumTotal choose
// the periods that may get a copy, and the three flags say which periods actually end. For
// example, DMY with only the day flag set yields just the day copy.
TEST(CouplingKernels, EndOfPeriodCopiesOfARunningTotal) {
  struct row {
    std::string code;
    bool day, month, year;
    std::vector<std::string> names;
  };
  // Last input exchange 31 January 2005.
  const std::string d = "out/SumTotal_EndOf_Day_2005_01_31_gw.asc";
  const std::string m = "out/SumTotal_EndOf_Month_2005_01_gw.asc";
  const std::string y = "out/SumTotal_EndOf_Year_2005_gw.asc";
  const std::vector<row> rows = {
      {"SumTotal_DM", true, true, false, {d, m}},  // end of a month: no year copy
      {"SumTotal_DM", true, true, true, {d, m}},   // DM never has one
      {"SumTotal_DMY", true, true, true, {d, m, y}},
      {"SumTotal_DMY", true, false, false, {d}},
      {"SumTotal_MY", true, true, true, {m, y}},
      {"SumTotal_Y", true, true, true, {y}},
      {"SumTotal_D", false, true, true, {}},
      {"SumTotal", true, true, true, {}},
      {"Sum", true, true, true, {}},
  };
  // Each copy keeps the directory of the source name and puts "SumTotal_EndOf_<period>_<date>_"
  // before its file name.
  for (const row& r : rows)
    EXPECT_EQ(
        coupling_end_of_period_names("out/gw.asc", r.code, 31, 1, 2005, r.day, r.month, r.year),
        r.names)
        << r.code << r.day << r.month << r.year;
  // A backslash also counts as a directory separator, so "a\b\" stays in front of the copy name.
  EXPECT_EQ(
      coupling_end_of_period_names("a\\b\\gw.asc", "SumTotal_Y", 1, 1, 2005, false, false, true),
      std::vector<std::string>{"a\\b\\SumTotal_EndOf_Year_2005_gw.asc"});
  // Day and month are zero-padded, and the date runs year, month, day: 2 March 2005 becomes
  // 2005_03_02.
  EXPECT_EQ(coupling_end_of_period_names("gw.asc", "SumTotal_D", 2, 3, 2005, true, false, false),
            std::vector<std::string>{"SumTotal_EndOf_Day_2005_03_02_gw.asc"});
}

// The date parts and the hour are zero-padded and joined to the original name with underscores,
// followed by the tick count.
TEST(CouplingKernels, RenamedInputGrid) {
  // 1 July 2005, 12 h, 4711 clock ticks.
  EXPECT_EQ(coupling_renamed_name("gw.asc", 2005, 7, 1, 12, 4711), "gw.asc_2005_07_01_12_4711");
}

// Builds a registry by hand. A record counts as used when its values pointer is set, and the
// search compares the requested name against parts of each entity name.
TEST(CouplingKernels, RegistryRecordsAreFoundByPartOfTheirName) {
  statistics_registry registry;
  std::vector<double> values(3, 0.0);
  const std::vector<std::string> names = {"snow_submodel:melt", "soil water_submodel:(default)", "",
                                          "gw_submodel:recharge"};
  // All used records share one values array, because only a non-null pointer matters to the
  // search.
  for (size_t i = 0; i < names.size(); ++i) {
    registry.records[i].entity_name = &names[i];
    registry.records[i].values = values.data();
  }
  registry.records[2].values = nullptr;                             // a free record ends the search
  // "soil_water" matches record 1 only because a blank in the entity name compares equal to an
  // underscore.
  EXPECT_EQ(find_coupling_record(registry, 200, "soil_water"), 1);  // blank read as '_'
  EXPECT_EQ(find_coupling_record(registry, 200, "melt"), 0);
  EXPECT_EQ(find_coupling_record(registry, 200, "Melt"), -1);  // case counts
  // "recharge" sits in record 3, after the free record 2, so the search never reaches it.
  EXPECT_EQ(find_coupling_record(registry, 200, "recharge"), -1);
  EXPECT_EQ(find_coupling_record(registry, 1, "soil_water"), -1);  // beyond the size
}

// Checks the statistic text and the effect on the running sums for each write code. The zones are
// entries 1 to value_count - 1 of values and codes. Index 0, and the 9 at index 3, are never
// written.
TEST(CouplingKernels, StatisticFileByWriteCode) {
  struct row {
    coupling_code code;
    std::string lines;        // after the name line
    double second1, second2;  // the second array afterwards
  };
  // Zones 3 and 7 with the step values 2 and 4 and the sums 6 and 8 of three
  // earlier steps: sums 8 and 12, means over 4 steps 2 and 3.
  const std::vector<row> rows = {
      {coupling_code::sum, "3\t8\n7\t12\n", 0, 0},
      {coupling_code::mean, "3\t2\n7\t3\n", 0, 0},
      {coupling_code::sum_total, "3\t8\n7\t12\n", 8, 12},
      {coupling_code::current, "3\t2\n7\t4\n", 6, 8},
  };
  for (const row& r : rows) {
    // The arrays are built fresh for each row because every call may change sums.
    std::vector<double> values = {0, 2, 4, 9};
    std::vector<double> sums = {0, 6, 8};
    std::vector<int> codes = {0, 3, 7, 0};
    statistics_record record;
    record.value_count = 3;
    record.values = values.data();
    record.codes = codes.data();
    EXPECT_EQ(coupling_statistic_text("soil", record, sums, r.code, 4),
              "soil; 2 zones\n" + r.lines);
    EXPECT_EQ(sums[1], r.second1);
    EXPECT_EQ(sums[2], r.second2);
  }
  std::vector<double> values = {0, 1.0 / 3, 0};
  std::vector<double> sums = {0, 0};
  std::vector<int> codes = {0, 5, 0};
  statistics_record record;
  record.value_count = 2;
  record.values = values.data();
  record.codes = codes.data();
  // A name longer than 100 characters is cut to 100 and followed by "...". The heading then reads
  // "Gebiete", and the single zone value 1/3 prints with six significant digits.
  const std::string long_name(101, 'n');
  // Six significant digits; a name of 101 characters is cut to 100.
  EXPECT_EQ(coupling_statistic_text(long_name, record, sums, coupling_code::current, 1),
            std::string(100, 'n') + "...; 1 Gebiete\n5\t0.333333\n");
  // Each accumulation adds the step value 1/3 into sums[1], so two calls give 2/3.
  coupling_accumulate_record(record, sums);
  coupling_accumulate_record(record, sums);
  EXPECT_DOUBLE_EQ(sums[1], 2.0 / 3);
}

// The accumulators change only the cells inside a zone, and the nodata zone cell carries -9999.
// Two adds give 1 + 1 = 2 and 3 + 3 = 6. The mean adds the current grid once more and divides by
// the step count: (2 + 1) / 3 = 1 and (6 + 3) / 3 = 3. Reset sets the zone cells back to 0.
TEST(CouplingKernels, AccumulatorsCoverTheZoneCellsOnly) {
  memory_handling alloc;
  grid_matrix zones = alloc.matrix(1, 2, 1, 2, 2);
  grid_matrix grid = alloc.matrix(1, 2, 1, 2, 2);
  grid_matrix acc = alloc.matrix(1, 2, 1, 2, 2);
  const double zone_values[] = {-9999, 1, 2, 2};
  const double grid_values_[] = {5, 1, 2, 3};
  for (int k = 0; k < 4; ++k) {
    zones[k / 2 + 1][k % 2 + 1] = zone_values[k];
    grid[k / 2 + 1][k % 2 + 1] = grid_values_[k];
  }
  // The span carries the column count, the row count and the nodata value, in that order.
  const coupling_grid_span span{2, 2, -9999};
  coupling_add(acc, grid, zones, span);
  coupling_add(acc, grid, zones, span);
  EXPECT_EQ(acc[1][1], -9999);
  EXPECT_EQ(acc[1][2], 2);
  EXPECT_EQ(acc[2][2], 6);
  // (2 + 1) / 3 and (6 + 3) / 3 over three steps.
  coupling_mean(acc, grid, zones, span, 3);
  EXPECT_EQ(acc[1][1], -9999);
  EXPECT_EQ(acc[1][2], 1);
  EXPECT_EQ(acc[2][2], 3);
  coupling_reset(acc, zones, span);
  EXPECT_EQ(acc[1][1], -9999);
  EXPECT_EQ(acc[2][1], 0);
}

// ---- settings ----

TEST(CouplingSettings, SectionIsReadIntoTheAccessors) {
  // The section is read line by line: mode, partner semaphore, wait interval, interval letter and
  // external time step. Then come counted lists of input grids (name, entity, fill code, rename
  // code), output grids (name, entity, write code) and statistics, and finally the target
  // semaphore and its content. An input grid named GWTableExtern turns on has_external_gw_table.
  coupling_case run(
      "[ExternalCoupling]\n1\npartner.sem\n250\nD\n60\n"
      "2\nin.asc GWTableExtern 0 1\nrch.asc gw 1 2\n"
      "1\nout.asc moisture Mean\n1\nstat.txt moisture Sum\nvelmo.sem\ndone\n");
  ASSERT_EQ(run.code, 0) << run.cap.console();
  defaultini& s = *run.settings;
  EXPECT_TRUE(s.coupling_active());
  EXPECT_EQ(s.get_semaphore_file(), "partner.sem");
  EXPECT_EQ(s.get_wait_interval(), 250);
  EXPECT_EQ(s.get_coupling_interval(), 'D');
  EXPECT_EQ(s.get_external_time_step(), 60);
  EXPECT_TRUE(s.has_external_gw_table());
  EXPECT_EQ(s.get_semaphore_target_file(), "velmo.sem");
  EXPECT_EQ(s.get_semaphore_content(), "done");
}

// Covers the off and read-only modes. The external gw table flag stays false throughout, because
// none of these sections lists an input grid named GWTableExtern.
TEST(CouplingSettings, OffOrReadOnly) {
  struct row {
    std::string section;
    bool active;
  };
  // Mode 0 reads nothing more (what follows may be anything); mode 2 reads
  // the section without coupling; no section at all is off.
  const std::vector<row> rows = {
      {"", false},
      {"[ExternalCoupling]\n0\nwhatever\n", false},
      {"[ExternalCoupling]\n2\np.sem\n100\nI\n60\n0\n0\n0\nv.sem\nx\n", false},
      {"[ExternalCoupling]\n1\np.sem\n100\nI\n60\n0\n0\n0\nv.sem\nx\n", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.section);
    coupling_case run(r.section);
    ASSERT_EQ(run.code, 0) << run.cap.console();
    EXPECT_EQ(run.settings->coupling_active(), r.active);
    EXPECT_FALSE(run.settings->has_external_gw_table());
  }
}

// Each row shows how a malformed [ExternalCoupling] section fails. Malformed lines in the letter
// or list part throw 10 with a block of the form "error" line, message, possible reason. A value
// that is missing or not a number throws 17 with a single-line entry. Both are written at level 0.
TEST(CouplingSettings, BrokenSectionsGiveTheirEntryAndCode) {
  struct row {
    const char* name;
    std::string section;
    int code;
    std::string entry;
  };
  // Shared prefix: mode 1, semaphore p.sem, wait interval 100. The interval letter comes next.
  const std::string head = "[ExternalCoupling]\n1\np.sem\n100\n";
  const std::string error = "-----------------error------------\n";
  const std::vector<row> rows = {
      {"lower-case letter", head + "d\n60\n0\n0\n0\nv.sem\nx\n", 10,
       error + "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults" +
           REASON},
      {"letter on a later line", head + "\nI\n60\n0\n0\n0\nv.sem\nx\n", 10,
       error + "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults" +
           REASON},
      {"input grid without a number", head + "I\n60\n1\nin.asc gw x 1\n0\n0\nv.sem\nx\n", 10,
       error + "error reading external (read) grid name/entity/fill code/rename code defaults" +
           REASON},
      {"output grid without a write code", head + "I\n60\n0\n1\nout.asc gw\n", 10,
       error + "error reading external (write) grid name/entity/Writecodedefaults" + REASON},
      {"statistic without a write code", head + "I\n60\n0\n0\n1\nstat.txt soil\n", 10,
       error + "error reading external (write) Statfile name/entity/writecodedefaults" + REASON},
      {"wait interval no number", "[ExternalCoupling]\n1\np.sem\nsoon\nI\n", 17,
       "error in control file, wait interval for scanning for external grids ; defaultsnot "
       "found!"},
      {"missing content", head + "I\n60\n0\n0\n0\nv.sem\n", 17,
       "error in control file, semaphore Content for informing the external model ; defaultsnot "
       "found!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    coupling_case run(r.section);
    EXPECT_EQ(run.code, r.code);
    EXPECT_TRUE(run.entry(0, r.entry)) << run.cap.console();
  }
}

// Reading the section never checks the names, so every row initialises with code 0 and the errors
// come only from resolve. Matching is case sensitive. A grid name must match exactly, while a
// statistic name may be part of an entity name, so "moistur" is found. gw counts as a grid
// although it is not read.
TEST(CouplingSettings, NamesThatAreNoGridOrStatistic) {
  struct row {
    const char* name;
    std::string lists;  // input, output and statistics lists
    int code;
    std::string entry;
  };
  const std::string reason =
      "\"\npossible reason: internal name of the grid is wrong (case sensitive!)";
  const std::vector<row> rows = {
      {"input grid", "1\nin.asc Moisture 0 1\n0\n0\n", 1003,
       "-----------------error------------\nerror looking for internal grid to read from in.asc, "
       "with internal name \"Moisture" +
           reason},
      {"output grid", "0\n1\nout.asc gwx Sum\n0\n", 1004,
       "-----------------error------------\nerror looking for internal grid to write to out.asc "
       "with internal name \"gwx" +
           reason},
      {"statistic", "0\n0\n1\nstat.txt moistur3 Sum\n", 1005,
       "-----------------error------------\nerror looking for zonal statistic with internal "
       "name \"moistur3\"\npossible reason: name of the statistic entity is wrong (case "
       "sensitive!)"},
      {"all found", "1\nin.asc moisture 0 1\n1\nout.asc gw Sum\n1\nstat.txt moistur Sum\n", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    coupling_case run("[ExternalCoupling]\n1\np.sem\n100\nI\n60\n" + r.lists + "v.sem\nx\n");
    ASSERT_EQ(run.code, 0) << run.cap.console();
    EXPECT_EQ(run.resolve(), r.code);
    if (!r.entry.empty()) { EXPECT_TRUE(run.entry(0, r.entry)) << run.cap.console(); }
  }
}

// The records are copied before resolving because resolve_coupling_names rewrites the first
// registry slots, one per listed statistic, in section order.
TEST(CouplingSettings, StatisticsAreCopiedOverTheFirstRecordsInSectionOrder) {
  // Registered in grid order: moisture (record 0), then gw (record 1). The
  // section names gw first, then "submodel", which both entity names hold:
  // the search sees the records as registered, so it finds moisture, although
  // gw has meanwhile been copied over record 0.
  coupling_case run(
      "[ExternalCoupling]\n1\np.sem\n100\nI\n60\n0\n0\n2\na.txt gw Sum\nb.txt submodel Sum\n"
      "v.sem\nx\n",
      "2\n$dir//soil.asc moisture fillcode = 0 statfile = soil.sta statcode = 2001\n"
      "none.asc gw fillcode = 0 readcode = 0 defaultValue = 2.0 statfile = gw.sta statcode = "
      "2001\n");
  ASSERT_EQ(run.code, 0) << run.cap.console();
  // Copies by value keep the original pointers for comparison after the slots are overwritten.
  const statistics_record moisture = run.registry.records[0];
  const statistics_record gw = run.registry.records[1];
  ASSERT_NE(moisture.entity_name, nullptr);
  ASSERT_NE(gw.entity_name, nullptr);
  ASSERT_EQ(*gw.entity_name, "gw_submodel:(default)");
  ASSERT_NE(moisture.entity_name->find("submodel"), std::string::npos);
  ASSERT_EQ(run.resolve(), 0) << run.cap.console();
  // gw, listed first, now occupies record 0, and moisture, found through "submodel", occupies
  // record 1. Its second array moves with it.
  EXPECT_EQ(run.registry.records[0].entity_name, gw.entity_name);
  EXPECT_EQ(run.registry.records[0].values, gw.values);
  EXPECT_EQ(run.registry.records[1].entity_name, moisture.entity_name);
  EXPECT_EQ(run.registry.records[1].values, moisture.values);
  EXPECT_EQ(run.registry.records[1].second, moisture.second);
}

// Record 0 is copied before resolving, so after the move the test can still compare against
// moisture's original pointers.
TEST(CouplingSettings, AStatisticListedBeforeTheOneItOverwritesIsStillFound) {
  // gw is registered second but listed first: its copy overwrites record 0
  // (moisture) before moisture is looked up.
  coupling_case run(
      "[ExternalCoupling]\n1\np.sem\n100\nI\n60\n0\n0\n2\na.txt gw Sum\nb.txt moisture Sum\n"
      "v.sem\nx\n",
      "2\n$dir//soil.asc moisture fillcode = 0 statfile = soil.sta statcode = 2001\n"
      "none.asc gw fillcode = 0 readcode = 0 defaultValue = 2.0 statfile = gw.sta statcode = "
      "2001\n");
  ASSERT_EQ(run.code, 0) << run.cap.console();
  const statistics_record moisture = run.registry.records[0];
  ASSERT_EQ(run.resolve(), 0) << run.cap.console();
  EXPECT_EQ(run.registry.records[1].entity_name, moisture.entity_name);
  EXPECT_EQ(run.registry.records[1].values, moisture.values);
}

// ---- exchanges ----

TEST(CouplingExchange, PartnerGridsAreReadAndTheirFilesRenamedDeletedOrKept) {
  // The rename codes behave differently: 1 renames the partner file with a date-and-ticks suffix,
  // 0 deletes it, and 2 keeps it. The partner semaphore is deleted once the grids are read.
  coupling_case run(
      "[ExternalCoupling]\n1\npartner.sem\n100\nI\n60\n"
      "3\next.asc moisture 0 1\next0.asc gw 0 0\next2.asc gw 0 2\n0\n0\nv.sem\nx\n");
  ASSERT_EQ(run.code, 0) << run.cap.console();
  ASSERT_EQ(run.resolve(), 0) << run.cap.console();
  run.cap.dir.write("ext.asc", text_grid("7 7 7\n7 7 7\n7 7 7\n"));
  run.cap.dir.write("ext0.asc", text_grid("8 8 8\n8 8 8\n8 8 8\n"));
  run.cap.dir.write("ext2.asc", text_grid("9 9 9\n9 9 9\n9 9 9\n"));
  run.cap.dir.write("partner.sem", "go");
  run.settings->read_coupling_input(2005, 7, 1, 12);
  EXPECT_EQ(run.grid("moisture")[2][2], 7);
  EXPECT_EQ(run.grid("gw")[3][3], 9);  // the last grid read of the same name
  int renamed = 0;
  for (const auto& item : fs::directory_iterator(run.cap.dir.path())) {
    const std::string name = item.path().filename().string();
    // The prefix "ext.asc_2005_07_01_12_" is 22 characters long, so everything from position 22 on
    // must be digits, the clock ticks.
    if (name.starts_with("ext.asc_2005_07_01_12_") &&
        name.find_first_not_of("0123456789", 22) == std::string::npos)
      ++renamed;
  }
  EXPECT_EQ(renamed, 1);
  EXPECT_FALSE(fs::exists(run.cap.dir.file("ext.asc")));
  EXPECT_FALSE(fs::exists(run.cap.dir.file("ext0.asc")));
  EXPECT_TRUE(fs::exists(run.cap.dir.file("ext2.asc")));
  EXPECT_FALSE(fs::exists(run.cap.dir.file("partner.sem")));
}

// A missing semaphore and a missing grid both throw 1001. The entry at level 0 tells the two cases
// apart, and the semaphore case includes the system's ENOENT text.
TEST(CouplingExchange, MissingPartnerFilesAre1001) {
  struct row {
    const char* name;
    bool grid_there;
    std::string entry;
  };
  const std::vector<row> rows = {
      {"no semaphore", true,
       "error deleting semaphore file partner.sem: " + std::string(std::strerror(ENOENT))},
      {"no grid", false, "error reading external grid ext.asc"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    coupling_case run(
        "[ExternalCoupling]\n1\npartner.sem\n100\nI\n60\n1\next.asc moisture 0 2\n0\n0\n"
        "v.sem\nx\n");
    ASSERT_EQ(run.code, 0) << run.cap.console();
    ASSERT_EQ(run.resolve(), 0) << run.cap.console();
    if (r.grid_there) run.cap.dir.write("ext.asc", text_grid("7 7 7\n7 7 7\n7 7 7\n"));
    try {
      run.settings->read_coupling_input(2005, 7, 1, 12);
      ADD_FAILURE() << "no exception";
    } catch (int code) {
      EXPECT_EQ(code, 1001);
    }
    EXPECT_TRUE(run.entry(0, r.entry)) << run.cap.console();
  }
}

// Four output grids and four statistics of the same entity are written at one exchange on 31
// January and another on 1 February. This shows how each write code accumulates, averages or
// resets between exchanges.
TEST(CouplingExchange, GridsAndStatisticsOfTwoOutputExchanges) {
  coupling_case run(
      "[ExternalCoupling]\n1\np.sem\n100\nD\n60\n0\n"
      "4\nmean.asc moisture Mean\nsum.asc moisture Sum\ntotal.asc moisture SumTotal_DM\n"
      "now.asc moisture value\n"
      "4\nsum.txt moisture Sum\nmean.txt moisture Mean\ntotal.txt moisture SumTotal\n"
      "now.txt moisture current\nv.sem\nx\n");
  ASSERT_EQ(run.code, 0) << run.cap.console();
  ASSERT_EQ(run.resolve(), 0) << run.cap.console();
  // Steps 1 to 3 are accumulated, step 4 is an output exchange at the end of
  // a day and month (31 January), step 5 the next exchange without a period
  // end. Every cell holds the step number, so every zone mean does too.
  for (int step = 1; step <= 3; ++step) {
    run.set_all("moisture", step);
    run.complete_step(step);
    run.settings->accumulate_coupling_output();
  }
  run.set_all("moisture", 4);
  run.complete_step(4);
  // The flags mean that a day and a month end here but not a year. SumTotal_DM therefore gets day
  // and month copies and no year copy.
  run.settings->write_coupling_output(31, 1, 2001, true, true, false);

  const double x = -9999;
  // Row-major expectation: the first cell lies outside the zones and stays -9999, while the eight
  // zone cells hold v.
  auto zones_with = [x](double v) { return std::vector<double>{x, v, v, v, v, v, v, v, v}; };
  // Mean (1 + 2 + 3 + 4) / 4, Sum 10, running total of the exchange steps 4.
  EXPECT_EQ(grid_values(run.read("mean.asc")), zones_with(2.5));
  EXPECT_EQ(grid_values(run.read("sum.asc")), zones_with(10));
  EXPECT_EQ(grid_values(run.read("total.asc")), zones_with(4));
  EXPECT_EQ(grid_values(run.read("SumTotal_EndOf_Day_2001_01_31_total.asc")), zones_with(4));
  EXPECT_EQ(grid_values(run.read("SumTotal_EndOf_Month_2001_01_total.asc")), zones_with(4));
  EXPECT_FALSE(fs::exists(run.cap.dir.file("SumTotal_EndOf_Year_2001_total.asc")));
  // Any other code writes the grid itself, the cell outside the zones too.
  EXPECT_EQ(grid_values(run.read("now.asc")), std::vector<double>(9, 4));
  // Statistics: Sum and running total of every step 10, Mean 2.5, current 4.
  EXPECT_EQ(run.read("sum.txt"), "moisture; 2 zones\n1\t10\n2\t10\n");
  EXPECT_EQ(run.read("mean.txt"), "moisture; 2 zones\n1\t2.5\n2\t2.5\n");
  EXPECT_EQ(run.read("total.txt"), "moisture; 2 zones\n1\t10\n2\t10\n");
  EXPECT_EQ(run.read("now.txt"), "moisture; 2 zones\n1\t4\n2\t4\n");

  // The day copy is removed so the next check can show that an exchange without a period end does
  // not write it again.
  fs::remove(run.cap.dir.file("SumTotal_EndOf_Day_2001_01_31_total.asc"));
  run.set_all("moisture", 5);
  run.complete_step(5);
  run.settings->write_coupling_output(1, 2, 2001, false, false, false);
  // One step since the last exchange: Mean and Sum 5; the grid total 4 + 5;
  // the statistic total 10 + 5.
  EXPECT_EQ(grid_values(run.read("mean.asc")), zones_with(5));
  EXPECT_EQ(grid_values(run.read("sum.asc")), zones_with(5));
  EXPECT_EQ(grid_values(run.read("total.asc")), zones_with(9));
  EXPECT_FALSE(fs::exists(run.cap.dir.file("SumTotal_EndOf_Day_2001_01_31_total.asc")));
  EXPECT_EQ(run.read("sum.txt"), "moisture; 2 zones\n1\t5\n2\t5\n");
  EXPECT_EQ(run.read("mean.txt"), "moisture; 2 zones\n1\t5\n2\t5\n");
  EXPECT_EQ(run.read("total.txt"), "moisture; 2 zones\n1\t15\n2\t15\n");
}

// The statistic's folder is missing at the first exchange. The write call returns normally and no
// file appears. After the folder is created, the next exchange writes only the step taken since
// the failed one.
TEST(CouplingExchange, StatisticThatCannotBeWrittenIsSkippedButKeepsItsSums) {
  coupling_case run(
      "[ExternalCoupling]\n1\np.sem\n100\nI\n60\n0\n0\n"
      "1\nsub/sum.txt moisture Sum\nv.sem\nx\n");
  ASSERT_EQ(run.code, 0) << run.cap.console();
  ASSERT_EQ(run.resolve(), 0) << run.cap.console();
  run.set_all("moisture", 1);
  run.complete_step(1);
  run.settings->accumulate_coupling_output();
  run.complete_step(2);
  run.settings->write_coupling_output(2, 1, 2001, false, false, false);  // no folder "sub"
  EXPECT_FALSE(fs::exists(run.cap.dir.file("sub/sum.txt")));
  fs::create_directory(run.cap.dir.file("sub"));
  run.complete_step(3);
  run.settings->write_coupling_output(3, 1, 2001, false, false, false);
  // Only the step since the skipped exchange: 1, not 1 + 1 + 1.
  EXPECT_EQ(run.read("sub/sum.txt"), "moisture; 2 zones\n1\t1\n2\t1\n");
}

}  // namespace test_coupling

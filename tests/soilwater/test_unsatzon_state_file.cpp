// The unsaturated zone's section of the storage content file and its end of
// run, on the set-up fixture's row of three cells (one subbasin, code 1):
// the section a run writes, what a run with readgrid 1 takes from it and
// refuses, the control-cell row writer, and the soil-water report at model
// end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soilwater/unsatzon_setup_fixture.h"
#include "support/text_files.h"

namespace test_unsatzon_state_file {

namespace {

using namespace unsatzon_setup;

// Runs the tracer set-up with no tracers (count 0, null lists) and returns the status it sets; the
// status starts at -1, so a call that never sets it cannot pass as 0.
int init(setup_run& run) {
  int status = -1;
  run.module->init_tracers(status, 0, nullptr, nullptr, 0);
  return status;
}

// The section that a run with readgrid 0 and the fixture's values writes.
std::string written_section() {
  // Uses the default options (readgrid 0) and runs init before writing. The EXPECTs do not stop
  // the helper, so a failed set-up still returns whatever the file holds.
  setup_run run({});
  EXPECT_EQ(run.status, 0) << run.f.console();
  EXPECT_EQ(init(run), 0) << run.f.console();
  run.module->write_state(0);
  // This flag is false when the file cannot be opened, as the blocked run in the append test
  // shows.
  EXPECT_TRUE(run.module->storage_section_written());
  return read_file(run.f.cd.dir.file("state.txt_0"));
}

TEST(UnsatzonStateFile, TheSectionLinesInTheirOrder) {
  const std::string text = written_section();
  // kelsqd 2 h and kelsqi 3 h in minutes; kelsqlat is kept as its reciprocal.
  const std::string head =
      "[unsatzon_model]\n1 (number of subasins)\n1\t(code)\n120 (kelsqd in min)\n"
      "180 (kelsqi in min)\n0.5 (drainage density)\n0.25 (inverse recession constant for "
      "baseflow [needed when using no groundwater model])\n1 (max. baseflow [needed when using no "
      "groundwater model])\n0.1 (surface runoff fraction of snowmelt)\n0 (number of tracers)\n"
      "0 (0=runoff, 1...9 = tracers)\n1 1 (zone 1 and maxzeit)\n";
  // Compared byte for byte up to the maxzeit line. Any change of line order, spacing, the tab
  // after the code or label text breaks this check.
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The numbers on the zone line depend on the fixture's cells, so only its label is looked for.
  EXPECT_NE(text.find(" (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"), std::string::npos);
  // A run that did no step stores outflows of 0, and the section ends with an empty line.
  const std::string tail = "0 (QDd[0][1])\n0 (QIi[0][1])\n\n";
  // Without this guard, text.size() - tail.size() would wrap around as size_t and substr would
  // throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(UnsatzonStateFile, ReadgridOneTakesTheStoredQueuesAndStorages) {
  // Each value only survives a full-precision round trip. 0.30000000000000004 is the double that
  // 0.1 + 0.2 gives, and 1.2345678901234567e-300 is a very small normal number.
  const std::string text =
      replaced(replaced(written_section(), "0 (QDd[0][1])", "0.30000000000000004 (QDd[0][1])"),
               "0 (QIi[0][1])", "1.2345678901234567e-300 (QIi[0][1])");
  setup_run run({.readgrid = "1", .stack_levels = L});
  ASSERT_EQ(run.status, 0) << run.f.console();
  // The file is written after the set-up and before init, because init_tracers is where readgrid 1
  // reads the section.
  run.f.cd.dir.write("state.txt_0", text);
  ASSERT_EQ(init(run), 0) << run.f.console();
  // Exact equality: a print or parse with fewer digits than the text spells fails here.
  EXPECT_EQ(run.module->get_qdd()[0][1], 0.1 + 0.2);
  EXPECT_EQ(run.module->get_qii()[0][1], 1.2345678901234567e-300);
  // One record of the direct-runoff zone queues, read back from the zone line.
  const zone_record& z = run.module->get_zone_queues().direct[0][1][1];
  EXPECT_EQ(z.share, 1);
  // A read that succeeds writes no console message that names the storage content file.
  EXPECT_EQ(count_of(run.f.console(), "storage content file"), 0) << run.f.console();
}

TEST(UnsatzonStateFile, OnlyReadgridOneReadsTheSection) {
  // Readgrid 3 takes the soil grids from files but not this section (the
  // routing modules read theirs); there is no storage content file here.
  setup_run run({.readgrid = "3", .stack_levels = L});
  ASSERT_EQ(run.status, 0) << run.f.console();
  // No file exists, yet readgrid 3 still initialises with status 0.
  ASSERT_EQ(init(run), 0) << run.f.console();
  EXPECT_EQ(count_of(run.f.console(), "storage content file"), 0) << run.f.console();
}

TEST(UnsatzonStateFile, AFileOfARankBeyondTheRunIsNamed) {
  const std::string text = written_section();
  setup_run run({.readgrid = "1", .stack_levels = L});
  ASSERT_EQ(run.status, 0) << run.f.console();
  run.f.cd.dir.write("state.txt_0", text);
  run.f.cd.dir.write("state.txt_1", text);  // written by a run of two processes
  // Init still succeeds. The rank-1 file is only named in one warning, because this run has a
  // single process.
  ASSERT_EQ(init(run), 0) << run.f.console();
  EXPECT_EQ(count_of(run.f.console(),
                     "the storage content file state.txt_1 exists, but this run has only 1 "
                     "processes: the section [unsatzon_model] of that file and of any further "
                     "process is not read"),
            1)
      << run.f.console();
}

TEST(UnsatzonStateFile, ReadgridOneRefusesAStateThatDoesNotFit) {
  const std::string text = written_section();
  // rfind from the label finds the newline before the zone line; +1 is that line's first
  // character. The result keeps the text before the line and the label onward, with four values in
  // place of the five the control expects.
  const size_t zone_line = text.find(" (zoneFZT_QD");
  const size_t line_start = text.rfind('\n', zone_line) + 1;
  const std::string four_fields = text.substr(0, line_start) + "1 0 1 1" + text.substr(zone_line);
  // The kelsqd rows bound the tolerance: 120.00012 (1e-6 relative) passes, while 120.012 (1e-4
  // relative) fails with 71. Every content mismatch gives 71, but a missing file gives 64. The
  // message is a fragment looked up in the console.
  struct row {
    const char* name;
    std::string text;  // empty: no file
    int status;
    const char* message;
  } rows[] = {
      {"kelsqd 1e-6 relative off passes", replaced(text, "120 (kelsqd", "120.00012 (kelsqd"), 0,
       ""},
      {"kelsqd 1e-4 relative off", replaced(text, "120 (kelsqd", "120.012 (kelsqd"), 71,
       "error in storage file content reading m:\nvalue in actual control is:   120\nbut value "
       "in storage file is: 120.012\nVelmo throws..."},
      {"a stored 0 for a value that is not 0", replaced(text, "0.5 (drainage", "0 (drainage"), 71,
       "error in storage file content reading flussdichte:"},
      {"another subbasin count", replaced(text, "1 (number of subasins)", "2 (number of subasins)"),
       71, "error in storage file content reading number of subbasins:"},
      {"another code", replaced(text, "1\t(code)", "7\t(code)"), 71,
       "error in storage file content reading subbasin code:"},
      {"another tracer count", replaced(text, "0 (number of tracers)", "1 (number of tracers)"), 71,
       "error in storage file content reading number of tracers:"},
      {"another maxzeit", replaced(text, "1 1 (zone 1", "1 2 (zone 1"), 71,
       "error in storage file content reading maxzeit of actual subbasin:"},
      {"four fields", four_fields, 71,
       "number of fields for zonal statistics QD:\nvalue in actual control is:   5\nbut value in "
       "storage file is: 4"},
      {"truncated", text.substr(0, text.find("(QDd[0][1])")), 71,
       "error reading the section [unsatzon_model] of the storage content file state.txt_0: the "
       "file ends at line"},
      {"no section", "[routing_model]\n\n", 71,
       "error locking for the section [unsatzon_model] in state.txt_0"},
      {"no file", "", 64, "error opening storage content file state.txt_0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new run for each row, so a failed row leaves no state or file behind for the next one.
    setup_run run({.readgrid = "1", .stack_levels = L});
    ASSERT_EQ(run.status, 0) << run.f.console();
    // Only the no-file row has empty text; writing nothing leaves init with no file to open.
    if (!r.text.empty()) run.f.cd.dir.write("state.txt_0", r.text);
    EXPECT_EQ(init(run), r.status) << run.f.console();
    EXPECT_NE(run.f.console().find(r.message), std::string::npos) << run.f.console();
  }
}

TEST(UnsatzonStateFile, AppendsBehindAnEarlierSectionAndWarnsWhenTheFileCannotBeOpened) {
  setup_run run({});
  ASSERT_EQ(run.status, 0) << run.f.console();
  ASSERT_EQ(init(run), 0) << run.f.console();
  // The earlier section is written after init and before write_state, so the write must append to
  // it rather than replace it.
  run.f.cd.dir.write("state.txt_0", "[routing_model]\n\n\n\n");
  run.module->write_state(1);
  const std::string text = read_file(run.f.cd.dir.file("state.txt_0"));
  // rfind with position 0 can only match at the start. The file must begin with the routing
  // section, its three empty lines kept, and then the unsatzon header.
  EXPECT_EQ(text.rfind("[routing_model]\n\n\n\n[unsatzon_model]\n", 0), 0U) << text;

  setup_run blocked({});
  ASSERT_EQ(blocked.status, 0) << blocked.f.console();
  ASSERT_EQ(init(blocked), 0) << blocked.f.console();
  // A directory of that name: the file cannot be opened for writing.
  std::filesystem::create_directory(blocked.f.cd.dir.file("state.txt_0"));
  // A failed open is only a warning: write_state returns, no exception escapes, and the flag stays
  // false.
  EXPECT_NO_THROW(blocked.module->write_state(0));
  EXPECT_FALSE(blocked.module->storage_section_written());
  EXPECT_NE(blocked.f.console().find("the storage content file state.txt_0 could not be opened: "
                                     "the section [unsatzon_model] is not written"),
            std::string::npos)
      << blocked.f.console();
}

TEST(UnsatzonEndRun, ControlCellRowsAreWrittenOnceWithTheirRange) {
  setup_run run({});
  ASSERT_EQ(run.status, 0) << run.f.console();
  // The layer count sets the widths of the etr and theta rows.
  const int layers = run.module->get_layer_count();
  struct row {
    const char* name;
    // first is the first value index written. The etr row writes indexes 0..layers, theta
    // 1..layers and otherdata 1..24.
    int first, last;  // value range; last 0: the layer count
    int values;       // per line
  } rows[] = {{"etr", 0, 0, layers + 1}, {"theta", 1, 0, layers}, {"otherdata", 1, 24, 24}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    control_cell_buffer b;
    // Capacity 3 with four date slots and four rows of 25 values. Rows are filled from slot 1, so
    // slot 0 is never written.
    b.values_per_row = 25;
    b.capacity = 3;
    b.dates.resize(4);
    b.values.assign(4 * 25, 0.0);
    b.file_name = run.f.cd.dir.file(std::string(r.name) + ".txt");
    b.first_value = r.first;
    b.last_value = r.last;
    for (int k = 1; k <= 2; ++k) {
      ++b.fill;
      // year, month, day and hour; the hour k tells the two rows apart in the file.
      b.dates[static_cast<size_t>(k)] = model_date{2001, 2, 3, k};
      // Value v of row k is k + 0.5 v: row 2, value 3 gives 3.5, so each printed number shows its
      // row and index.
      for (int v = 0; v < 25; ++v) b.values[static_cast<size_t>(k * 25 + v)] = k + 0.5 * v;
    }
    run.module->write_control_cell_rows_of(b);
    // The first call wrote both rows and reset fill to 0, so this call finds nothing to write.
    run.module->write_control_cell_rows_of(b);  // nothing left: writes nothing
    EXPECT_EQ(b.fill, 0);
    const std::string text = read_file(b.file_name);
    std::string expected;
    for (int k = 1; k <= 2; ++k) {
      expected += "2001\t2\t3\t" + std::to_string(k);
      for (int v = r.first; v < r.first + r.values; ++v) {
        char value[32];
        // %g prints 2.5 as "2.5" and 3 as "3", the same format the writer is expected to use.
        std::snprintf(value, sizeof value, "\t%g", k + 0.5 * v);
        expected += value;
      }
      expected += "\n";
    }
    EXPECT_EQ(text, expected);
    // Exactly one "write" message, so the second, empty call logs nothing.
    EXPECT_EQ(count_of(run.f.console(), "write " + b.file_name), 1);
    // The same byte count, (8 × layers + 32) × 2, is expected for each of the three files.
    EXPECT_NE(run.f.console().find("(" + std::to_string((8 * layers + 32) * 2) +
                                   " of 2097152 buffer-bytes)"),
              std::string::npos)
        << run.f.console();
  }
  control_cell_buffer nowhere;
  nowhere.values_per_row = 2;
  nowhere.capacity = 1;
  nowhere.fill = 1;
  nowhere.dates.resize(2);
  nowhere.values.assign(4, 0.0);
  // One filled row aimed at a folder that does not exist.
  nowhere.file_name = run.f.cd.dir.file("no/such/dir/file.txt");
  int code = 0;
  try {
    run.module->write_control_cell_rows_of(nowhere);
  } catch (int c) {
    code = c;
  }
  // The open failure is thrown as the int 65 after a console message naming the file. code stays 0
  // if nothing is thrown.
  EXPECT_EQ(code, 65);
  EXPECT_NE(run.f.console().find("error opening file " + nowhere.file_name), std::string::npos);
}

TEST(UnsatzonEndRun, EndOfRunWritesTheStateAndTheSoilWaterReport) {
  struct row {
    const char* name;
    int initialised;
    bool section;  // the state section written
  } rows[] = {{"initialised", 1, true}, {"set-up not finished", 0, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Control cell row 1, column 2, which the model-end line below names as r=1 c=2.
    setup_run run({.control_cell = "1 2"});
    ASSERT_EQ(run.status, 0) << run.f.console();
    ASSERT_EQ(init(run), 0) << run.f.console();
    // With 0 the set-up counts as unfinished, and end_run writes neither the state section nor any
    // model-end line.
    run.module->set_initialized(r.initialised);
    run.module->flush_outputs();
    run.module->flush_outputs();
    run.module->end_run(0);
    EXPECT_EQ(std::filesystem::exists(run.f.cd.dir.file("state.txt_0")), r.section);
    const std::string log = read_file(run.f.cd.dir.file("modell_0.log"));
    if (!r.section) {
      EXPECT_EQ(log.find("model-end"), std::string::npos);
      continue;
    }
    // No glaciers: the glacierized mean is 0 and the mean of all cells that
    // of the others; nothing moved, so the end equals the start.
    auto value_after = [&log](const std::string& label) {
      // A missing label fails the check and yields -1, so stod never sees a bad substring and the
      // comparisons below fail instead.
      const size_t at = log.find(label);
      EXPECT_NE(at, std::string::npos) << label << "\n" << log;
      return at == std::string::npos ? -1.0 : std::stod(log.substr(at + label.size()));
    };
    const double all_end = value_after("mean soil water content for all cells at model-end: ");
    const double free_end = value_after(
        "mean soil water content for unglacierized or only partly unglacierized cells at "
        "model-end: ");
    const double glacier_end = value_after(
        "mean soil water content for partly or completely glacierized cells at model-end: ");
    const double all_start = value_after("mean soil water content for all cells at model-start: ");
    EXPECT_EQ(glacier_end, 0);
    EXPECT_EQ(all_end, free_end);
    EXPECT_GT(all_end, 0);
    // Exact equality holds only because no sub-step ran between model start and end_run.
    EXPECT_EQ(all_end, all_start);
    EXPECT_NE(log.find("(mpi_rank 0) soil water content (control point r=1 c=2) at model-end: "),
              std::string::npos)
        << log;
  }
}

}  // namespace

}  // namespace test_unsatzon_state_file

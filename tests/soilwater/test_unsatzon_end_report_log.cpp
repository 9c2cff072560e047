// The soil-water report at model end goes to "modell_0.log" (the control
// cell's line and the three mean lines, on the set-up fixture's row of three
// cells): a log that takes none of it, a link to a full device, ends the run
// with the write error naming the file instead of a report that passes for
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "soilwater/unsatzon_setup_fixture.h"
#include "support/thrown_code.h"

namespace test_unsatzon_end_report_log {

namespace {

using namespace unsatzon_setup;

TEST(UnsatzonEndRun, AnEndReportOnAFullDeviceIsAWriteError) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* control_cell : {"1 2", "0 0"}) {
    SCOPED_TRACE(control_cell);
    setup_run run({.control_cell = control_cell});
    ASSERT_EQ(run.status, 0) << run.f.console();
    int status = -1;
    run.module->init_tracers(status, 0, nullptr, nullptr, 0);
    ASSERT_EQ(status, 0) << run.f.console();
    run.module->set_initialized(1);
    const std::string log = run.f.cd.dir.file("modell_0.log");
    std::filesystem::remove(log);
    std::filesystem::create_symlink("/dev/full", log);
    testing::internal::CaptureStderr();
    EXPECT_EQ(thrown_code([&] { run.module->end_run(0); }), 18);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(run.f.console().find("write error modell_0.log: No space left on device ! (18)"),
              std::string::npos)
        << run.f.console();
  }
}

}  // namespace

}  // namespace test_unsatzon_end_report_log

// Inputs that hold no weather: a station file without a station and a nodata
// bound that leaves no value valid are refused at set-up; a step in which no
// station holds a valid value is run by the replacement rules as before, but
// no longer silently.
#include <gtest/gtest.h>

#include <string>

#include "meteo/step_fixture.h"

namespace test_meteoint_no_weather {

namespace {

const std::string FOUR_STATIONS_HEADER_ONLY =
    "station data\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\n2001 1 1 0\n";

std::string four_stations(const std::string& rows) {
  return station_file_text("400 600 500 550", "1000 1200 1000 1200", "2000 2000 2100 2100",
                           rows);
}

TEST(MeteoNoWeather, SetUpRefusesInputsWithoutAnyValidValue) {
  struct row {
    const char* what;
    int method;
    double nodata;
    bool without_stations;
    std::string entry;  // "{file}" stands for the station file, "{control}" the control file
  } rows[] = {
      {"station file without a station, IDW", 1, 9999, true,
       "no station in {file} for interpolation method 1 of temperature"},
      {"station file without a station, Thiessen", 4, 9999, true,
       "no station in {file} for interpolation method 4 of temperature"},
      {"nodata bound 0", 1, 0, false,
       "nodata value in [temperature] of {control} is 0, but it must be above 0 (station values "
       "are valid from -nodata to nodata)"},
      {"nodata bound written as in grid files", 1, -9999, false,
       "nodata value in [temperature] of {control} is -9999, but it must be above 0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    step_fixture f;
    f.write("st.txt", r.without_stations ? FOUR_STATIONS_HEADER_ONLY
                                         : four_stations("2001 1 1 0 1 2 3 4\n"));
    step_section s;
    s.method = r.method;
    s.nodata = r.nodata;
    f.write_control("[temperature]\n" + with_dir(f, s.text()));
    int status = -1;
    input_ptr in = f.build("temperature", status);
    EXPECT_EQ(status, 49);
    std::string entry = r.entry;
    if (entry.find("{file}") != std::string::npos)
      entry.replace(entry.find("{file}"), 6, f.path("st.txt"));
    if (entry.find("{control}") != std::string::npos)
      entry.replace(entry.find("{control}"), 9, f.path("control.$$$"));
    EXPECT_NE(f.console().find(entry), std::string::npos) << f.console();
  }
}

TEST(MeteoNoWeather, StepsWithoutAValidStationWarnOncePerRunOfSuchSteps) {
  // Hours 0, 1 and 3 to 4 hold no valid value (beyond +-9999); hours 2 and 5
  // hold valid ones.
  step_fixture f;
  f.write("st.txt", four_stations("2001 1 1 0 -99999 -99999 -99999 -99999\n"
                                  "2001 1 1 1 99999 -99999 99999 -99999\n"
                                  "2001 1 1 2 10 20 30 40\n"
                                  "2001 1 1 3 -99999 -99999 -99999 -99999\n"
                                  "2001 1 1 4 -99999 -99999 -99999 -99999\n"
                                  "2001 1 1 5 10 -99999 -99999 -99999\n"));
  step_section s;
  f.write_control("[temperature]\n" + with_dir(f, s.text()));
  int status = -1;
  input_ptr in = f.build("temperature", status);
  ASSERT_EQ(status, 0) << f.console();
  for (int hour = 0; hour <= 5; ++hour) {
    in->interpolate(hour, 1, 1, 2001);
    // The replacement rules stand: the invalid marker -10000 lies below the
    // lower limit -100 and becomes the lower replacement -90 in every cell.
    const bool without = hour <= 1 || hour == 3 || hour == 4;
    if (without)
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(in->result()[r][c], -90) << hour;
    else
      EXPECT_NE(in->result()[1][1], -90) << hour;
    in->read_next_record();
  }
  const std::string warning = "no station of temperature holds a valid value on ";
  const std::string log = f.console();
  EXPECT_EQ(count_of(log, warning), 2) << log;
  EXPECT_NE(log.find(warning + "1.1.2001 0 h (file " + f.path("st.txt") + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(warning + "1.1.2001 3 h (file "), std::string::npos) << log;
  EXPECT_EQ(f.level_of_entry(warning + "1.1.2001 3 h"), 2);
}

}  // namespace

}  // namespace test_meteoint_no_weather

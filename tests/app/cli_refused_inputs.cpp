// Inputs that describe no soil and no weather, run as a user would
// on the example basin with one process and with three: each is refused
// before the time loop with its code and an entry naming the value and the
// rule; a meteorological input whose stations hold no valid value for some
// steps runs as before but says so once per run of such steps.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/text_files.h"

namespace cli_refused_inputs {

namespace {

// The control file with the two lines behind section replaced by text.
std::string with_section(std::string control, const std::string& section,
                         const std::string& text) {
  const size_t start = control.find(section + "\n");
  EXPECT_NE(start, std::string::npos) << section;
  const size_t end = control.find("\n[", start + 1);
  return control.substr(0, start) + text + control.substr(end + 1);
}

std::string station_table(const std::string& rows) {
  return "stations of the example\nYY MM DD HH 780 700 690 650\n"
         "YY MM DD HH 600350 601550 600450 601750\n"
         "YY MM DD HH 201150 201250 200350 200450\n"
         "YY MM DD HH north east west outlet\n" +
         rows;
}

// One input "temperature" by inverse distances over temperature.txt.
std::string with_temperature(const std::string& control, const std::string& nodata) {
  std::string c = with_section(control, "[meteo_data_count]", "[meteo_data_count]\n1\n\n");
  c = with_section(c, "[meteo_names]", "[meteo_names]\ntemperature\n\n");
  return c + "\n[temperature]\n1 method\ntemperature.txt\nnone.txt name of the regression file "
             "in\ntemperature.asc name of the result grid in\n0 grid write code\n1 scaling "
             "factor\ntemperature.sta 0 name of the statistic result file in\n" +
         nodata +
         " nodata value in\n2 idw-weight in\n0.5 fraction\n20000 maximum distance in\n0 "
         "slope\n1 anisotropy b/a\n-100 lower limit\n-90 upper limit\n100 lower replacement\n90 "
         "upper replacement\n0 SzenUse in\n\n";
}

struct refusal {
  const char* what;
  std::string control;  // from the example's control file
  std::string stations;  // temperature.txt (empty: none)
  int code;
  std::string entry;  // as the diagnostics file holds it, escaped
  std::string then;   // the whole entry after it (empty: any)
};

std::vector<refusal> refusals(const std::string& example) {
  return {
      {"soil water content above 1",
       with_section(example, "[soil_table]",
                    "[soil_table]\n1\n1 loam method MultipleHorizons {\n  layers = 2;\n  ksat = "
                    "1e-5; theta_sat = 1.5; theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness "
                    "= 0.2;\n}\n\n"),
       "", 29,
       "soil table code 1: theta_sat of layer 1 is 1.5, but 0 &lt;= theta_res &lt; theta_sat "
       "&lt;= 1 must hold (theta_res is 0.05)",
       ""},
      {"saturated conductivity beyond any soil",
       with_section(example, "[soil_table]",
                    "[soil_table]\n1\n1 loam method MultipleHorizons {\n  layers = 2;\n  ksat = "
                    "1e300; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness "
                    "= 0.2;\n}\n\n"),
       "", 29,
       "soil table code 1: ksat of layer 1 is 1e+300, but the saturated conductivity must be at "
       "most 10 m/s",
       ""},
      {"van Genuchten n beyond any soil, old one-line form",
       with_section(example, "[soil_table]",
                    "[soil_table]\n1\n1 loam 25 35 1e-5 300 1 0.4 0.05 2 50 5 1.0 1000 0.5\n\n"),
       "", 30, "soil table code 1: Par_n of layer 1 is 50, but van Genuchten n must be at most 20",
       ""},
      {"nodata bound written as in grid files", with_temperature(example, "-9999"),
       station_table("2001 1 1 0 -3.5 -1.0 2.5 4.0\n"), 49,
       "nodata value in [temperature] of ", ""},
      {"station file without a station", with_temperature(example, "9999"),
       "stations\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\n2001 1 1 0\n", 49,
       "no station in temperature.txt for interpolation method 1 of temperature", ""},
      // The line of the replacement below is read with the key text of an
      // upper limit: the entry after it says what the line holds.
      {"-inf as the replacement below",
       replaced(with_temperature(example, "9999"), "-90 upper limit", "-inf upper limit"),
       station_table("2001 1 1 0 -3.5 -1.0 2.5 4.0\n"), 17,
       "error in control file, upper limit of results in ; [temperature]: the value "
       "&quot;-inf&quot; is infinite",
       "the line read as &quot;upper limit of results in &quot; holds the replacement below: the "
       "value that replaces results below the lower limit"},
  };
}

TEST(RefusedInputs, EveryProcessCountStopsBeforeTheTimeLoopWithCodeAndEntry) {
  for (int np : {0, 3}) {
    cli_workdir probe;
    copy_example_basin(probe);
    const std::string example = probe.read("basin.ctl");
    for (const refusal& r : refusals(example)) {
      SCOPED_TRACE(std::string(r.what) + ", processes " + std::to_string(np));
      cli_workdir dir;
      copy_example_basin(dir);
      dir.write("basin.ctl", r.control);
      if (!r.stations.empty()) dir.write("temperature.txt", r.stations);
      const std::map<std::string, std::string> inputs = files_in(dir.path());
      const run_result run = dir.run_velmo(np, {"basin.ctl"});
      EXPECT_EQ(run.status, r.code) << run.output;
      EXPECT_EQ(files_now(dir.path(), inputs), inputs);
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      const size_t at = xml.find("description= \"" + r.entry);
      EXPECT_NE(at, std::string::npos) << xml;
      if (!r.then.empty() && at != std::string::npos) {
        const size_t next = xml.find('\n', at) + 1;
        EXPECT_TRUE(xml.substr(next).starts_with("\t<line level=\"0\" description= \"" + r.then +
                                                 "\"/>\n"))
            << xml;
      }
      EXPECT_EQ(xml.find("end of initialization reached..."), std::string::npos);
    }
  }
}

TEST(RefusedInputs, StepsWithoutAValidStationRunWithOneWarningPerRunOfSuchSteps) {
  // Days 2 and 3 hold no valid value, day 4 does, day 5 again none.
  for (int np : {0, 3}) {
    SCOPED_TRACE(np);
    cli_workdir dir;
    copy_example_basin(dir);
    dir.write("basin.ctl", with_temperature(dir.read("basin.ctl"), "9999"));
    dir.write("temperature.txt",
              station_table("2001 1 1 0 -3.5 -1.0 2.5 4.0\n"
                            "2001 1 2 0 -99999 -99999 -99999 -99999\n"
                            "2001 1 3 0 -99999 -99999 -99999 -99999\n"
                            "2001 1 4 0 1 2 3 4\n"
                            "2001 1 5 0 -99999 -99999 -99999 -99999\n"));
    const run_result run = dir.run_velmo(np, {"basin.ctl"});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    const std::string warning = "no station of temperature holds a valid value on ";
    int count = 0;
    for (size_t at = xml.find(warning); at != std::string::npos; at = xml.find(warning, at + 1))
      ++count;
    EXPECT_EQ(count, 2) << xml;
    EXPECT_NE(xml.find(warning + "2.1.2001 0 h (file temperature.txt)"), std::string::npos) << xml;
    EXPECT_NE(xml.find(warning + "5.1.2001 0 h (file temperature.txt)"), std::string::npos) << xml;
  }
}

}  // namespace

}  // namespace cli_refused_inputs

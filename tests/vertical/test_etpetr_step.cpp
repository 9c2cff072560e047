// One step of potential evapotranspiration on a one-row grid. Oracles:
// Hamon 2.852 mm per daylight share 0.5 at 20 degC and PEC 1 (Lu et al.
// 2005), Wendling 3.188 mm (Wendling 1995, Rg 1728 J cm-2), Haude 3.381 mm
// (DVWK 1996: 3.385); FAO-56 (Allen et al. 1998) Examples 17 (Bangkok,
// April, 5.72 mm d-1), 18 (Brussels, 6 July, 3.9 mm d-1) and 19 (N'Diaye,
// 1 October, 0.63 mm h-1 at 14-15 h, about 0 at 2-3 h) on a grass cell,
// within 0.5 to 1.5 times the published value since the resistances are
// not FAO-56's; the rest worked by hand in each row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "etpetr_fixture.h"

namespace test_etpetr_step {

namespace {

TEST(EtpStep, DailyMethods) {
  struct row {
    const char* what;
    int method;
    std::map<std::string, double> inputs;
    double expected;  // [mm] per daylight share 0.5 for Hamon
  } rows[] = {
      {"Hamon", 2, {{"temperature", 20}, {"[elevation_model]", 0}, {"landuse1", 1}}, 2.852},
      {"Wendling",
       3,
       {{"temperature", 15},
        {"[elevation_model]", 0},
        {"landuse1", 1},
        {"albedo", 0.1},
        {"global_radiation", 4800},
        {"sunshine_duration", 0.5}},
       3.188},
      {"Haude",
       4,
       {{"temperature_14", 20},
        {"[elevation_model]", 0},
        {"landuse1", 1},
        {"air_humidity_14", 0.5}},
       3.381},
      {"Haude, e above es",
       4,
       {{"temperature_14", 20},
        {"[elevation_model]", 0},
        {"landuse1", 1},
        {"vapor_pressure_14", 30}},
       0},
      {"Haude cut at 7",
       4,
       {{"temperature_14", 35}, {"[elevation_model]", 0}, {"landuse1", 1}, {"air_humidity_14", 0}},
       7},
  };
  for (const auto& r : rows) {
    etp_fixture f(r.inputs);
    etp_section s;
    s.method = r.method;
    int status = -1;
    auto m = f.build(s, status);
    ASSERT_EQ(status, 0) << r.what << f.cd.console();
    m->compute_potential_evapotranspiration(24, 15, 6, 2020);
    const double scale = r.method == 2 ? m->get_daylight_share() / 0.5 : 1;
    for (int c = 1; c <= 3; ++c) {
      EXPECT_NEAR(f.named("pot_transpiration0")[1][c], r.expected * scale, 0.001) << r.what;
      EXPECT_EQ(f.named("pot_transpiration1")[1][c], f.named("pot_transpiration0")[1][c]);
      EXPECT_EQ(f.named("potential_InterceptionEvap0")[1][c], f.named("pot_transpiration0")[1][c]);
      EXPECT_EQ(f.named("potential_InterceptionEvap1")[1][c], f.named("pot_transpiration0")[1][c]);
    }
    // Hamon and Haude never compute radiation: the night branch.
    if (r.method != 3) {
      EXPECT_EQ(f.named("AspectCorrectedGlobalRadiation")[1][2], 0) << r.what;
      EXPECT_EQ(f.named("cloudiness")[1][2], 0.5) << r.what;
    } else {
      EXPECT_EQ(f.named("AspectCorrectedGlobalRadiation")[1][2], 4800);
    }
    m->release();
  }
}

// The statistics of layer 1 hold the layer's grid values with every method:
// the daily methods copy layer 0 into layer 1, Penman-Monteith computes it.
TEST(EtpStep, LayerStatisticsHoldTheLayerValuesOfEveryMethod) {
  struct row {
    const char* what;
    int method;
    std::map<std::string, double> inputs;
  } rows[] = {
      {"Penman-Monteith", 1, grass_inputs()},
      {"Hamon", 2, {{"temperature", 20}, {"[elevation_model]", 0}, {"landuse1", 1}}},
      {"Wendling",
       3,
       {{"temperature", 15},
        {"[elevation_model]", 0},
        {"landuse1", 1},
        {"albedo", 0.1},
        {"global_radiation", 4800},
        {"sunshine_duration", 0.5}}},
      {"Haude",
       4,
       {{"temperature_14", 20},
        {"[elevation_model]", 0},
        {"landuse1", 1},
        {"air_humidity_14", 0.5}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    etp_fixture f(r.inputs);
    f.write_outputs_here();
    etp_section s;
    s.method = r.method;
    s.pot_stat = "pot.sta 2001";  // every zone and the total, one row per step
    s.eip_stat = "eip.sta 2001";
    int status = -1;
    auto m = f.build(s, status);
    ASSERT_EQ(status, 0) << f.cd.console();
    m->compute_potential_evapotranspiration(24, 15, 6, 2020);
    m->flush_outputs();
    const struct {
      const char* grid;
      const char* file;
    } layers[] = {{"pot_transpiration1", "pot_Layer_1.sta"},
                  {"potential_InterceptionEvap1", "eip_Layer_1.sta"}};
    for (const auto& layer : layers) {
      const double value = f.named(layer.grid)[1][2];
      EXPECT_GT(value, 0.1) << layer.grid;
      char expected[64];
      std::snprintf(expected, sizeof expected, "2020\t 6\t15\t24\t%.5f\t%.5f", value, value);
      EXPECT_EQ(f.first_row_of(layer.file), expected) << layer.file;
    }
    m->release();
  }
}

TEST(EtpStep, MonthlyParametersOfHamonAndHaude) {
  // PEC of month m is m, interpolated from the middle of one month to the
  // next: 1 June 5 + 16/30, 15 June 6, 16 June 6, 30 June 6 + 14/30 (June
  // has 30 days). Haude's fh of month m is m / 10, not interpolated.
  struct row {
    int day;
    double pec;
  } rows[] = {{1, 5 + 16.0 / 30}, {15, 6}, {16, 6}, {30, 6 + 14.0 / 30}};
  for (const auto& r : rows) {
    etp_fixture f({{"temperature", 20}, {"[elevation_model]", 0}, {"landuse1", 1}});
    etp_section s;
    s.method = 2;
    s.pec = "1 2 3 4 5 6 7 8 9 10 11 12";
    int status = -1;
    auto m = f.build(s, status);
    ASSERT_EQ(status, 0);
    m->compute_potential_evapotranspiration(24, r.day, 6, 2020);
    EXPECT_NEAR(f.named("pot_transpiration0")[1][2], 2.852 * m->get_daylight_share() / 0.5 * r.pec,
                0.001 * r.pec)
        << r.day;
    m->release();
  }
  for (int day : {1, 30}) {
    etp_fixture f({{"temperature_14", 20},
                   {"[elevation_model]", 0},
                   {"landuse1", 1},
                   {"air_humidity_14", 0.5}});
    etp_section s;
    s.method = 4;
    s.fh = "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 1.1 1.2";
    int status = -1;
    auto m = f.build(s, status);
    ASSERT_EQ(status, 0);
    m->compute_potential_evapotranspiration(24, day, 6, 2020);
    EXPECT_NEAR(f.named("pot_transpiration0")[1][2], 3.381 * 0.6 / 0.29, 0.001) << day;
    m->release();
  }
}

TEST(EtpStep, Fao56GrassExamples) {
  struct row {
    const char* what;
    double latitude, longitude, meridian;
    int day, month, hour, interval;
    double t;          // [degC]
    double humidity;   // e [hPa] when above 1, else RH [-]
    double wind;       // [m s-1]
    double z;          // [m]
    double rg;         // [Wh m-2]
    double s;          // [-]
    double published;  // [mm]
  } rows[] = {
      {"Example 17, Bangkok, April", 13.73, 100.5, 105, 15, 4, 24, 1440, 30.2, 28.5, 2, 2,
       22.65 / 0.0036, 8.5 / 12.31, 5.72},
      {"Example 18, Brussels, 6 July", 50.8, 4.35, 15, 6, 7, 24, 1440, 16.9, 14.09, 2.078, 100,
       22.07 / 0.0036, 9.25 / 16.1, 3.9},
      {"Example 19, N'Diaye, 14-15 h", 16.22, -16.25, 0, 1, 10, 15, 60, 38, 0.52, 3.3, 8,
       2.45 / 0.0036, 0.75, 0.63},
  };
  for (const auto& r : rows) {
    auto inputs = grass_inputs();
    inputs["temperature"] = inputs["temperature_night"] = r.t;
    inputs["wind_speed"] = r.wind;
    inputs["[elevation_model]"] = r.z;
    inputs["global_radiation"] = r.rg;
    inputs["sunshine_duration"] = r.s;
    inputs.erase("vapor_pressure");
    inputs[r.humidity > 1 ? "vapor_pressure" : "air_humidity"] = r.humidity;
    etp_fixture f(inputs);
    f.settings.latitude = r.latitude;
    f.settings.longitude = r.longitude;
    f.settings.reference_meridian = r.meridian;
    etp_section s;
    s.interval = r.interval;
    int status = -1;
    auto m = f.build(s, status);
    ASSERT_EQ(status, 0) << r.what << f.cd.console();
    m->compute_potential_evapotranspiration(r.hour, r.day, r.month, 2020);
    const double etp = f.named("pot_transpiration0")[1][2];
    EXPECT_GT(etp, 0.5 * r.published) << r.what;
    EXPECT_LT(etp, 1.5 * r.published) << r.what;
    // Layer 0 is the layer plus the soil below it.
    EXPECT_NEAR(etp, f.named("pot_transpiration1")[1][2] + f.named("potential_evaporation")[1][2],
                1e-12)
        << r.what;
    m->release();
  }
  // Example 19's night hour, 2-3 h: 28 degC, RH 0.9, wind 1.9, no sun.
  auto inputs = grass_inputs();
  inputs.erase("vapor_pressure");
  inputs["air_humidity"] = 0.9;
  inputs["temperature"] = 28;
  inputs["wind_speed"] = 1.9;
  inputs["global_radiation"] = 0;
  inputs["sunshine_duration"] = 0;
  etp_fixture f(inputs);
  f.settings.latitude = 16.22;
  f.settings.longitude = -16.25;
  f.settings.reference_meridian = 0;
  etp_section s;
  s.interval = 60;
  int status = -1;
  auto m = f.build(s, status);
  ASSERT_EQ(status, 0);
  m->compute_potential_evapotranspiration(3, 1, 10, 2020);
  EXPECT_EQ(m->get_night_flag(), 1);
  EXPECT_GE(f.named("pot_transpiration0")[1][2], 0);
  EXPECT_LT(f.named("pot_transpiration0")[1][2], 0.1);
  m->release();
}

TEST(EtpStep, DayAndNightTemperaturesOfADailyStep) {
  // x = 0.25 + 0.5 s + 0.25 s^2 = 0.64 at s = 0.6; with an amplitude of
  // 10 K and half of it by day: T +- 0.64 * 10 / 2 = 3.2 K.
  struct row {
    int interval;
    double day_t, night_t;
  } rows[] = {{1440, 23.2, 16.8}, {720, 20, 20}};
  for (const auto& r : rows) {
    auto inputs = grass_inputs();
    inputs["[elevation_model]"] = 0;
    etp_fixture f(inputs);
    etp_section s;
    s.interval = r.interval;
    s.amplitudes = "10 10 10 10 10 10 10 10 10 10 10 10";
    int status = -1;
    auto m = f.build(s, status);
    ASSERT_EQ(status, 0) << f.cd.console();
    m->compute_potential_evapotranspiration(24, 15, 6, 2020);
    EXPECT_NEAR(f.named("temperature")[1][2], r.day_t, 1e-9) << r.interval;
    EXPECT_NEAR(f.named("temperature_night")[1][2], r.night_t, 1e-9) << r.interval;
    m->release();
  }
}

TEST(EtpStep, CorrectedRadiation) {
  // Radiation and sunshine given: RGc = RG (1 + (1 - a0) s (k - 1)) =
  // 5000 (1 + 0.75 * 0.6 * 1) = 7250 with k = 2, replacing RG; without a
  // correction RG itself; above 1260 Wh m-2 per daylight hour cut.
  struct row {
    const char* what;
    double rg, factor;
    bool corrected;
    double expected;  // [Wh m-2], 0: the cap
  } rows[] = {{"no correction", 5000, 0, false, 5000},
              {"factor 2", 5000, 2, true, 7250},
              {"cut", 40000, 0, false, 0}};
  for (const auto& r : rows) {
    auto inputs = grass_inputs();
    inputs["global_radiation"] = r.rg;
    etp_fixture f(inputs);
    int status = -1;
    auto m = f.build(etp_section{}, status);
    ASSERT_EQ(status, 0);
    grid_matrix factor = f.memory.matrix(0, 2, 0, 3, 1);
    for (int c = 0; c <= 3; ++c) factor[1][c] = r.factor;
    if (r.corrected) m->set_radiation_correction(&factor);
    m->compute_potential_evapotranspiration(24, 15, 6, 2020);
    const double cap = 1260 * 24 * m->get_daylight_share();
    const double expected = r.expected > 0 ? r.expected : cap;
    EXPECT_NEAR(f.named("AspectCorrectedGlobalRadiation")[1][2], expected, 1e-9) << r.what;
    EXPECT_NEAR(f.named("global_radiation")[1][2], r.corrected ? r.expected : r.rg, 1e-9) << r.what;
    m->release();
  }
}

TEST(EtpStep, SunshineOfTheDayKeptForTheNight) {
  // Hourly steps of 21 June at 47 N: "SSDTemp" sums s over the daylight
  // steps and holds their mean from the first night step on; a night step
  // has no radiation and cloudiness 0.5.
  auto inputs = grass_inputs();
  inputs.erase("global_radiation");
  etp_fixture f(inputs);
  etp_section s;
  s.interval = 60;
  int status = -1;
  auto m = f.build(s, status);
  ASSERT_EQ(status, 0) << f.cd.console();
  double sum = 0;
  int count = 0;
  for (int hour = 1; hour <= 23; ++hour) {
    const double sun = hour / 24.0;
    f.named("sunshine_duration")[1][2] = sun;
    m->compute_potential_evapotranspiration(hour, 21, 6, 2020);
    if (m->get_daylight_share() > 0.05 && m->get_night_flag() == 0) {
      sum += sun;
      ++count;
      EXPECT_GT(f.named("AspectCorrectedGlobalRadiation")[1][2], 0) << hour;
    }
  }
  ASSERT_GT(count, 10);
  EXPECT_NEAR(f.named("SSDTemp")[1][2], sum / count, 1e-12);
  EXPECT_EQ(f.named("AspectCorrectedGlobalRadiation")[1][2], 0);
  EXPECT_EQ(f.named("cloudiness")[1][2], 0.5);
  m->release();
}

TEST(EtpStep, StepsOfSeveralDaysSampleTheSunOverAllTheirHours) {
  // Two days in June at 47 N: about 2 * 15.5 daylight hours, more than 24
  // sub-intervals.
  auto inputs = grass_inputs();
  inputs.erase("sunshine_duration");
  etp_fixture f(inputs);
  etp_section s;
  s.method = 3;
  s.interval = 2880;
  int status = -1;
  auto m = f.build(s, status);
  ASSERT_EQ(status, 0) << f.cd.console();
  m->compute_potential_evapotranspiration(24, 21, 6, 2020);
  const int expected = static_cast<int>(std::ceil(48 * m->get_daylight_share() - 0.001));
  EXPECT_GT(expected, 24);
  EXPECT_EQ(m->get_sampled_subintervals(), expected);
  const double rgc = f.named("AspectCorrectedGlobalRadiation")[1][2];
  EXPECT_GT(rgc, 0);
  EXPECT_LE(rgc, 5000);
  m->release();
}

TEST(EtpStep, SoilEvaporationOncePerCell) {
  // Two layers; cell 1 has only layer 1 in both grids, cell 2 has a land
  // use for layer 2 but no leaf-area index, cell 3 both layers. Cells 1 and
  // 2 are one-layer cells alike, and layer 0 is the layers plus the soil.
  auto inputs = grass_inputs();
  for (const char* name :
       {"landuse", "landuse2", "leaf_area_index2", "root_depth2", "vegetation_coverage_degree2",
        "SurfaceCanopyResistance2", "SurfaceIntercepResistance2", "RoughnessLength2"})
    inputs[name] = 1;
  inputs["leaf_area_index2"] = 1.5;
  etp_fixture f(inputs);
  f.use_layers(2);
  f.named("landuse2")[1][1] = -9999;
  f.named("leaf_area_index2")[1][1] = -9999;
  f.named("leaf_area_index2")[1][2] = -9999;
  int status = -1;
  auto m = f.build(etp_section{}, status);
  ASSERT_EQ(status, 0) << f.cd.console();
  m->compute_potential_evapotranspiration(24, 15, 6, 2020);
  const grid_matrix& etp0 = f.named("pot_transpiration0");
  const grid_matrix& etp1 = f.named("pot_transpiration1");
  const grid_matrix& etp2 = f.named("pot_transpiration2");
  const grid_matrix& soil = f.named("potential_evaporation");
  for (int c = 1; c <= 3; ++c) {
    EXPECT_GT(soil[1][c], 0) << c;
    EXPECT_NEAR(etp0[1][c], etp1[1][c] + etp2[1][c] + soil[1][c], 1e-12) << c;
  }
  EXPECT_EQ(etp2[1][1], 0);
  EXPECT_EQ(etp2[1][2], 0);
  EXPECT_EQ(etp0[1][2], etp0[1][1]);
  EXPECT_EQ(soil[1][2], soil[1][1]);
  // Layer 2 takes energy and leaves less for the soil.
  EXPECT_GT(etp2[1][3], 0);
  EXPECT_LT(soil[1][3], soil[1][1]);
  m->release();
}

TEST(EtpStep, OpenWaterOfALakeCell) {
  // A lake cell evaporates as open water: no interception, no soil
  // evaporation, albedo 0.08 instead of 0.23.
  etp_fixture f(grass_inputs());
  f.add("lake_codes", 0)[1][2] = 1;
  f.add("ponding_storage", 0.5);
  etp_section s;
  f.cd.dir.write("control.$$$", s.text() + "[lake_model]\n1\n1\n0.08\n0.001\n");
  int status = -1;
  auto m = std::make_unique<verdunstungsmodellklasse>(status, f.cd.diag.get(), &f.registry, 200,
                                                      "evapotranspiration", &f.store, f.settings);
  ASSERT_EQ(status, 0) << f.cd.console();
  m->read_lake_parameters("[lake_model]");
  m->compute_potential_evapotranspiration(24, 15, 6, 2020);
  EXPECT_EQ(f.named("potential_InterceptionEvap1")[1][2], 0);
  EXPECT_EQ(f.named("potential_evaporation")[1][2], 0);
  EXPECT_GT(f.named("pot_transpiration1")[1][2], f.named("pot_transpiration1")[1][1]);
  EXPECT_GT(f.named("potential_InterceptionEvap1")[1][1], 0);
  m->release();
}

}  // namespace

}  // namespace test_etpetr_step

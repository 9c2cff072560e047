// Reading "[soil_table]": old one-line entries, "MultipleHorizons" blocks,
// their defaults, the recession of ksat with depth, and the failure entries
// of malformed tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tables/soiltable.h"
#include "tests/tables/table_test_support.h"

namespace test_soil_table {

namespace {

// code name FCap mSB ksat_topmodel suction method theta_sat theta_res alpha
// Par_n layers d maxratio k_reduction
const std::string OLD_LINE = "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 1.0 1000 0.5\n";

// Each key lists one value per horizon, for the two-horizon layout "layers = 2 3"; with "layers =
// 2" alone only the first values are used, e.g. thickness 0.1 scaled by 2 gives 0.2 per layer.
const std::string HORIZON_KEYS =
    "  ksat = 1e-5 1e-6;\n"
    "  theta_sat = 0.43 0.40;\n"
    "  theta_res = 0.078 0.07;\n"
    "  alpha = 3.6 2.0;\n"
    "  Par_n = 1.56 1.41;\n"
    "  thickness = 0.1 0.2;\n";

// Builds a block entry named "layered" with method MultipleHorizons; keys are pasted in as they
// are, so they must end with a newline before the closing "}".
std::string block(int code, const std::string& keys) {
  return std::to_string(code) + " layered method MultipleHorizons {\n" + keys + "}\n";
}

// Puts the section header and the count line before the entries; the count need not match the
// entries, which the failure cases use.
std::string section(int count, const std::string& entries) {
  return "[soil_table]\n" + std::to_string(count) + "\n" + entries;
}

// Mode 2 reads the whole entry, and mode 1 stops after the topmodel values; the reader and its
// diagnostics are dropped on return, so tests that check records build their own
// control_file_reader.
soil_table_t read_table(const std::string& control, int mode = 2) {
  control_file_reader f(control);
  soil_table_t table;
  read_soil_table(f.reader(), mode, table);
  return table;
}

// An empty table still holds one entry at index 0 with code 0, so soil types are stored from index
// 1 on and size() is the count plus one.
TEST(SoilTable, EmptyTableHasTheHeaderOnly) {
  const soil_table_t t = read_table(section(0, ""));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].code, 0);
}

TEST(SoilTable, OldLineInModeTwo) {
  const soil_table_t t = read_table(section(1, OLD_LINE));
  // The single old line lands at index 1 because index 0 is the header entry.
  const soil_entry& e = t[1];
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.name, "loam");
  EXPECT_EQ(e.method, 1);
  EXPECT_NEAR(e.msb_minus_fcap, 0.1, 1e-15);  // (35 - 25) * 0.01
  EXPECT_EQ(e.layer_count, 5);
  EXPECT_EQ(e.table_steps, 30);
  EXPECT_EQ(e.suction_steps, 30);
  // Six slots: index 0 plus layers 1..5, all filled from the one theta_sat of the line.
  EXPECT_EQ(e.theta_sat, std::vector<double>(6, 0.43));
  // m is derived from n as 1 - 1/n, so for n = 1.56 it is about 0.359; index 3 stands for any
  // layer.
  EXPECT_NEAR(e.Par_m[3], 1 - 1 / 1.56, 1e-15);
  // The last field of the line is k_reduction, 0.5, yet Par_tau also holds 0.5 in every slot; the
  // default block case gives the same 0.5.
  EXPECT_EQ(e.Par_tau, std::vector<double>(6, 0.5));
  // Top layer 0.05 m, then d - 0.05, then d; index 0 keeps d.
  EXPECT_EQ(e.thickness, (std::vector<double>{1.0, 0.05, 0.95, 1.0, 1.0, 1.0}));
  // ksat_topmodel * 0.5^z with z = 0.025, 0.05 + (0.95 - 0.05)/2 = 0.5,
  // (3 - 1.5) * 1.0 = 1.5; z = 2.5 and 3.5 lie below 2 m and repeat layer 3.
  const std::vector<double> z = {0.025, 0.5, 1.5, 1.5, 1.5};
  // z has five entries for layers 1..5, hence z[i - 1]; the 1e-20 tolerance is tight because the
  // values are near 1e-5.
  for (int i = 1; i <= 5; ++i)
    EXPECT_NEAR(e.ksat[i], 1e-5 * std::pow(0.5, z[i - 1]), 1e-20) << "layer " << i;
  // Each per-layer table has layer_count + 1 rows, matching the other vectors.
  ASSERT_EQ(e.unfrozen_fraction_table.size(), 6u);
  EXPECT_EQ(e.unfrozen_fraction_table[1].size(), 1001u);
  ASSERT_EQ(e.theta_table.size(), 6u);
  // The first value of row 0 equals theta_sat, 0.43.
  EXPECT_EQ(e.theta_table[0][0], 0.43);
}

// In mode 1 the line needs only its first six fields; reading stops after suction, so no layer
// data is built and layer_count stays 0.
TEST(SoilTable, OldLineOutsideModeTwoStopsAfterTheTopmodelValues) {
  const soil_table_t t = read_table(section(1, "4 sand 20 40 2e-5 250\n"), 1);
  const soil_entry& e = t[1];
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(e.FCap, 20);
  EXPECT_EQ(e.mSB, 40);
  EXPECT_EQ(e.ksat_topmodel, 2e-5);
  EXPECT_EQ(e.suction, 250);
  // (40 - 20) * 0.01 = 0.2.
  EXPECT_NEAR(e.msb_minus_fcap, 0.2, 1e-15);
  EXPECT_EQ(e.layer_count, 0);
  EXPECT_TRUE(e.theta_table.empty());
}

// d = 0.1 is the smallest accepted thickness, twice the 0.05 m top layer; the failure cases show
// that 0.09 is refused.
TEST(SoilTable, OldLineOfTheSmallestLayerThickness) {
  const soil_table_t t =
      read_table(section(1, "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 3 0.1 1000 1\n"));
  // Three layers give 0.05, then d - 0.05 = 0.05, then d; 0.1 - 0.05 is written out so that the
  // floating result matches exactly.
  EXPECT_EQ(t[1].thickness, (std::vector<double>{0.1, 0.05, 0.1 - 0.05, 0.1}));
}

// Omits every optional key, so the fields after ksat_topmodel show the defaults a block receives.
TEST(SoilTable, BlockWithHorizonsAndDefaults) {
  const soil_table_t t = read_table(
      section(1, block(2, "  layers = 2 3;\n" + HORIZON_KEYS + "  ksat_topmodel = 2e-5;\n")));
  const soil_entry& e = t[1];
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.name, "layered");
  EXPECT_EQ(e.horizon_count, 2);
  // Index 0 holds the total of 2 + 3 = 5 layers, followed by the layer count of each horizon.
  EXPECT_EQ(e.horizon_layers, (std::vector<int>{5, 2, 3}));
  EXPECT_EQ(e.layer_count, 5);
  // One value per horizon, index 0 repeating layer 1; no recession (k = 1).
  EXPECT_EQ(e.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 1e-6, 1e-6, 1e-6}));
  // "ksat" is not found inside "ksat_topmodel".
  EXPECT_EQ(e.ksat_topmodel, 2e-5);
  // Index 0 repeats layer 1, as with ksat above.
  EXPECT_EQ(e.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
  // 2 * 0.1 + 3 * 0.2 = 0.8 m, summed in floating point, hence EXPECT_NEAR.
  EXPECT_NEAR(e.total_depth, 0.8, 1e-15);
  EXPECT_EQ(e.EvapMaxDepth, 0.1);
  // Layer 4 belongs to the second horizon, so m comes from n = 1.41.
  EXPECT_NEAR(e.Par_m[4], 1 - 1 / 1.41, 1e-15);
  EXPECT_EQ(e.Par_tau, std::vector<double>(6, 0.5));
  // 1000 mm/h is 1 m per 3600 s, that is 1000 / 3600000, about 2.78e-4 m/s.
  EXPECT_EQ(e.PMacroThresh, 1000 / 3600000.0);  // mm/h to m/s
  EXPECT_EQ(e.MacroCapacity, 0);
  EXPECT_EQ(e.CapacityRedu, 1.0);
  EXPECT_EQ(e.MacroDepth, 1.0);
  EXPECT_EQ(e.maxratio, 1000);
  EXPECT_EQ(e.FCap, 25);
  EXPECT_EQ(e.mSB, 35);
  EXPECT_EQ(e.suction, 300);
  EXPECT_EQ(e.MaxInterflowDepth, 2.0);
  EXPECT_EQ(e.sand, 0.3333);
  EXPECT_EQ(e.clay, 0.3334);
  // Without SU_PARnn keys all 11 values are zero.
  EXPECT_EQ(e.SU_PAR, (std::array<double, 11>{}));
  // DryDensity is -1 in all six slots when the key is absent.
  EXPECT_EQ(e.DryDensity, std::vector<double>(6, -1.0));
  EXPECT_EQ(e.KMinFrozenSoil, -1);
  // With the default KMinFrozenSoil of -1 the log field holds -20; a KMinFrozenSoil of 0 gives
  // -27.631 and a positive value gives its natural log.
  EXPECT_EQ(e.ln_KMinFrozenSoil, -20);
}

// Builds the reader directly so that the INFO record of the thickness scaling can be checked.
TEST(SoilTable, OptionalBlockValues) {
  control_file_reader f(section(
      1, block(2, "  layers = 2;\n" + HORIZON_KEYS +
                      "  ThicknessScaling = 2; EvapMaxDepth = 0.3; KMinFrozenSoil = 0;\n"
                      "  GrainSizeDist = 0.5 0.2 0.29995 0 0 0 0; SU_PAR03 = 7; SU_PAR10 = 9;\n"
                      "  Par_m = 0.4; PMacroThresh = 36; MacroCapacity = 3.6;\n"
                      "  DryDensity = 1500; DryHeatCapacity = 800;\n")));
  soil_table_t t;
  read_soil_table(f.reader(), 2, t);
  const soil_entry& e = t[1];
  // One horizon of two layers: 0.1 m times a ThicknessScaling of 2 is 0.2, and index 0 repeats
  // layer 1.
  EXPECT_EQ(e.thickness, (std::vector<double>{0.2, 0.2, 0.2}));
  // 2 * 0.2 = 0.4 m.
  EXPECT_NEAR(e.total_depth, 0.4, 1e-15);
  EXPECT_EQ(e.EvapMaxDepth, 0.3);
  EXPECT_EQ(e.KMinFrozenSoil, 0);
  // A KMinFrozenSoil of 0 has no logarithm, so the field holds the fixed -27.631.
  EXPECT_EQ(e.ln_KMinFrozenSoil, -27.631);
  EXPECT_EQ(e.clay, 0.29995);  // sum 0.99995, within 1e-4 of 1
  // SU_PARnn fills index nn; the other indices stay 0.
  EXPECT_EQ(e.SU_PAR[3], 7);
  EXPECT_EQ(e.SU_PAR[10], 9);
  // A given Par_m replaces 1 - 1/n in every slot, index 0 included.
  EXPECT_EQ(e.Par_m, std::vector<double>(3, 0.4));
  // 36 / 3600000 = 1e-5 m/s, and 3.6 / 3600000 = 1e-6 m/s below.
  EXPECT_NEAR(e.PMacroThresh, 1e-5, 1e-20);   // 36 mm/h
  EXPECT_NEAR(e.MacroCapacity, 1e-6, 1e-20);  // 3.6 mm/h
  EXPECT_EQ(e.DryDensity, std::vector<double>(3, 1500.0));
  // Setting DryDensity alone leaves DryThermalConduct at -1.
  EXPECT_EQ(e.DryThermalConduct, std::vector<double>(3, -1.0));
  // The whole record list is compared, so the INFO line is the only diagnostic of this entry; its
  // text says "landuse" although a soil type is read.
  EXPECT_EQ(f.records(),
            (std::vector<diag_record>{
                {INFO_LEVEL, "Soil layers for landuse 2 will be scaled by a factor of 2"}}));

  // A scaling of 1.0 keeps the thicknesses, and a positive KMinFrozenSoil is logged: ln(1e-9) is
  // about -20.72.
  const soil_table_t unscaled =
      read_table(section(1, block(2, "  layers = 1;\n" + HORIZON_KEYS +
                                         "  ThicknessScaling = 1.0; KMinFrozenSoil = 1e-9;\n")));
  EXPECT_NEAR(unscaled[1].ln_KMinFrozenSoil, std::log(1e-9), 1e-12);
}

// Each layer's ksat is its horizon's value times k_recession^w, where w is the depth of the
// layer's middle below the top of its own horizon.
TEST(SoilTable, KsatRecedesWithinEachHorizon) {
  struct row {
    std::string keys;
    std::vector<double> factors;  // ksat of each layer over its horizon's value
  };
  const std::vector<row> rows = {
      // One horizon of 0.1 m layers: w = 0.05, 0.15, 0.25.
      {"layers = 3; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
       "thickness = 0.1; k_recession = 0.5;",
       {std::pow(0.5, 0.05), std::pow(0.5, 0.15), std::pow(0.5, 0.25)}},
      // The same down to 0.2 m: the third layer's middle lies at 0.25 m.
      {"layers = 3; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
       "thickness = 0.1; k_recession = 0.5; MaxInterflowDepth = 0.2;",
       {std::pow(0.5, 0.05), std::pow(0.5, 0.15), 1.0}},
      // Two horizons: w restarts at the top of the second (0.15, then 0.45).
      {"layers = 2 2; ksat = 1e-5 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2;"
       "Par_n = 1.5; thickness = 0.1 0.3; k_recession = 0.5 0.8;",
       {std::pow(0.5, 0.05), std::pow(0.5, 0.15), std::pow(0.8, 0.15), std::pow(0.8, 0.45)}},
  };
  // Every row is read as its own block of code 3 in a table of one entry.
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    // The newline is added because block() puts "}" straight after the keys.
    const soil_table_t t = read_table(section(1, block(3, r.keys + "\n")));
    // factors has one entry per layer, starting at layer 1, hence ksat[i + 1].
    for (size_t i = 0; i < r.factors.size(); ++i)
      EXPECT_NEAR(t[1].ksat[i + 1], 1e-5 * r.factors[i], 1e-18) << "layer " << i + 1;
  }
}

// An old line of 5 layers and a block of 2 + 3 layers may share a table because the counts match;
// a mismatch fails among the malformed cases.
TEST(SoilTable, MixedTableWithEqualLayerCounts) {
  const std::string five = "  layers = 2 3;\n" + HORIZON_KEYS;
  const soil_table_t t = read_table(section(2, OLD_LINE + block(2, five)));
  EXPECT_EQ(t[1].layer_count, 5);
  EXPECT_EQ(t[2].layer_count, 5);
}

// ---- malformed tables ----

struct failure_case {
  // Label shown by SCOPED_TRACE.
  const char* what;
  // Full control file text, section header included.
  std::string control;
  // Code that thrown_code must return.
  int code;
  // Exact, ordered list of diagnostics expected from the reader.
  std::vector<diag_record> entries;
};

// Returns the text from the first "{" to its end; the text must contain "{", or substr throws
// std::out_of_range.
std::string body_of(const std::string& text) { return text.substr(text.find('{')); }

// General failure entry of a block, quoting the block from "{" on; it starts with a capital
// "Soil", unlike the line form.
std::string block_general(int code, const std::string& text) {
  return "Soil table code " + std::to_string(code) + ": some values could not be read\n" +
         body_of(text);
}

// General failure entry of an old line, quoting the whole line with its newline.
std::string line_general(int code, const std::string& line) {
  return "soil table code " + std::to_string(code) + ": some values could not be read\n" + line;
}

// Old lines and failures of the table as a whole expect code 30, block contents code 29; most
// cases expect a specific entry followed by the general one.
std::vector<failure_case> failure_cases() {
  std::vector<failure_case> cases;
  {
    // The layer thickness 0.09 is below 0.1, twice the 0.05 m top layer.
    const std::string line = "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 0.09 1000 0.5\n";
    cases.push_back({"old line thinner than 0.1 m",
                     section(1, line),
                     30,
                     {{FATAL_LEVEL,
                       "\nerror soil type 1:\nthickness of single layers (here 0.09 m)\n"
                       "has to be at minimum twice as thick as the\nthickness of the top "
                       "layer (here 0.05 m)"},
                      {FATAL_LEVEL, line_general(1, line)}}});
  }
  {
    // The seventh field, the method, is 2, and only method 1 is read from a line.
    const std::string line = "1 loam 25 35 1e-5 300 2 0.43 0.078 3.6 1.56 5 0.2 1000 0.5\n";
    cases.push_back({"old line of method 2",
                     section(1, line),
                     30,
                     {{FATAL_LEVEL,
                       "error reading soil parameters for soil type 1: only old method 1 "
                       "(van-Genuchten Parameter) is supported in Velmo newer than 6.4.\n"
                       "Use the new soil type table format instead."},
                      {FATAL_LEVEL, line_general(1, line)}}});
  }
  {
    // The layer count field is 1.
    const std::string line = "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 1 0.2 1000 0.5\n";
    cases.push_back(
        {"old line of one layer",
         section(1, line),
         30,
         {{FATAL_LEVEL, "soil table code 1: the one-line soil type needs 2 layers or more, not 1"},
          {FATAL_LEVEL, line_general(1, line)}}});
  }
  {
    // theta_res is "x", so the entry names that key.
    const std::string line = "1 loam 25 35 1e-5 300 1 0.43 x 3.6 1.56 5 0.2 1000 0.5\n";
    cases.push_back({"old line value not a number",
                     section(1, line),
                     30,
                     {{FATAL_LEVEL,
                       "soil table code 1: value \"theta_res\" of the one-line soil type "
                       "could not be read"},
                      {FATAL_LEVEL, line_general(1, line)}}});
  }
  {
    // Only the general entry is expected here: a missing key gets no message of its own.
    std::string keys = HORIZON_KEYS;
    // Erases exactly the theta_sat line, whose length is that of the literal.
    keys.erase(keys.find("  theta_sat"), std::string("  theta_sat = 0.43 0.40;\n").size());
    const std::string b = block(2, "  layers = 2 3;\n" + keys);
    cases.push_back(
        {"block without theta_sat", section(1, b), 29, {{FATAL_LEVEL, block_general(2, b)}}});
  }
  {
    std::string keys = HORIZON_KEYS;
    // The 9 characters "1e-5 1e-6" occur only in the ksat line, so only ksat gets the comma.
    keys.replace(keys.find("1e-5 1e-6"), 9, "1e-5,1e-6");
    const std::string b = block(2, "  layers = 2 3;\n" + keys);
    cases.push_back({"per-horizon list with a comma",
                     section(1, b),
                     29,
                     {{FATAL_LEVEL,
                       "soil table code 2: key \"ksat\" must list one number per horizon, "
                       "separated by blanks"},
                      {FATAL_LEVEL, block_general(2, b)}}});
  }
  // Read as 1 before; the block text in the entry shows the key and value.
  for (const char* value : {"1,0", "1mm"}) {
    // Only the general entry is expected; the quoted block carries the bad MacroDepth value.
    const std::string b =
        block(2, "  layers = 2 3;\n" + HORIZON_KEYS + "  MacroDepth = " + value + ";\n");
    cases.push_back({"single value with text glued to it",
                     section(1, b),
                     29,
                     {{FATAL_LEVEL, block_general(2, b)}}});
  }
  {
    // "2,3" is refused as a whole rather than read as the number 2.
    const std::string b = block(2, "  layers = 2,3;\n" + HORIZON_KEYS);
    cases.push_back({"layers separated by a comma",
                     section(1, b),
                     29,
                     {{FATAL_LEVEL,
                       "soil table code 2: key \"layers\" must list the number of layers "
                       "(1 or more) of each horizon, separated by blanks"},
                      {FATAL_LEVEL, block_general(2, b)}}});
  }
  {
    // 0.5 + 0.2 + 0.2 = 0.9, which lies outside 1e-4 of 1, unlike the 0.99995 accepted above.
    const std::string b =
        block(2, "  layers = 2;\n" + HORIZON_KEYS + "  GrainSizeDist = 0.5 0.2 0.2 0 0 0 0;\n");
    cases.push_back({"grain sizes summing to 0.9",
                     section(1, b),
                     29,
                     {{FATAL_LEVEL,
                       "Grainsize distribution: sum of all fractions (sand, silt, clay, "
                       "stones1..4) must be 1.0\n soil type: 2\n" +
                           body_of(b)},
                      {FATAL_LEVEL, block_general(2, b)}}});
  }
  {
    // The sum is exactly 1, so only the rule on sand fires.
    const std::string b =
        block(2, "  layers = 2;\n" + HORIZON_KEYS + "  GrainSizeDist = 0 0.5 0.5 0 0 0 0;\n");
    cases.push_back(
        {"no sand",
         section(1, b),
         29,
         {{FATAL_LEVEL,
           "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 2\n" + body_of(b)},
          {FATAL_LEVEL, block_general(2, b)}}});
  }
  {
    // 0.6 - 0.1 + 0.5 = 1.0, so only the sign rule fires.
    const std::string b =
        block(2, "  layers = 2;\n" + HORIZON_KEYS + "  GrainSizeDist = 0.6 -0.1 0.5 0 0 0 0;\n");
    cases.push_back({"negative silt",
                     section(1, b),
                     29,
                     {{FATAL_LEVEL,
                       "Grainsize distribution: all grain size fractions must be >= 0 (sand "
                       "must be >0)\nsoil type: 2\n" +
                           body_of(b)},
                      {FATAL_LEVEL, block_general(2, b)}}});
  }
  {
    // A single entry quotes the block from its code on, with no general entry after it.
    const std::string b = "3 other method Unknown {\n" + HORIZON_KEYS + "}\n";
    cases.push_back({"block without MultipleHorizons",
                     section(1, b),
                     29,
                     {{FATAL_LEVEL, "soil table definition method unknown " + b}}});
  }
  // The old line has 5 layers and the block 4; one entry, ending in two newlines, names both
  // counts.
  cases.push_back({"unequal layer counts",
                   section(2, OLD_LINE + block(2, "  layers = 4;\n" + HORIZON_KEYS)),
                   30,
                   {{FATAL_LEVEL,
                     "the numbers of soil layers has to be equal for all soil types\n"
                     "(here: soil type 2: 4 layers, but soil type 1: 5 layers)\n\n"}}});
  // The count line is not a whole number, so no entry is read.
  cases.push_back(
      {"count not a number",
       "[soil_table]\nmany\n",
       30,
       {{FATAL_LEVEL, "soil table: the number of soil types \"many\" is not a whole number"}}});
  // A negative count fails before any entry is read.
  cases.push_back({"count negative",
                   "[soil_table]\n-1\n",
                   30,
                   {{FATAL_LEVEL, "soil table: the number of soil types -1 is negative"}}});
  // Not an entry is made for classes the file cannot hold.
  cases.push_back({"count beyond the file",
                   "[soil_table]\n2000000000\n",
                   30,
                   {{FATAL_LEVEL,
                     "soil table: the control file ends after 0 of 2000000000 soil types"}}});
  // A count of 1 with no entry text reaches the end of the file at once.
  cases.push_back({"file ends before the entry",
                   section(1, ""),
                   30,
                   {{FATAL_LEVEL, "soil table: the control file ends after 0 of 1 soil types"}}});
  {
    // The block has no "}", and the entry quotes the text read so far.
    const std::string partial = "2 layered method MultipleHorizons {\n  layers = 2;\n";
    cases.push_back(
        {"file ends inside a block",
         section(1, partial),
         30,
         {{FATAL_LEVEL,
           "soil table code 2: the control file ends inside the block (no \"}\")\n" + partial}}});
  }
  return cases;
}

// Runs every case on a fresh reader and table, then compares the code and every record.
TEST(SoilTable, MalformedTablesEndWithTheirEntriesAndCode) {
  for (const failure_case& c : failure_cases()) {
    SCOPED_TRACE(c.what);
    control_file_reader f(c.control);
    soil_table_t t;
    // t is captured by reference so that the lambda fills the table declared just above.
    EXPECT_EQ(thrown_code([&] { read_soil_table(f.reader(), 2, t); }), c.code);
    EXPECT_EQ(f.records(), c.entries);
  }
}

// ---- values no real soil can have ----

struct range_case {
  // Label shown by SCOPED_TRACE.
  const char* what;
  // One entry, placed in a table with a count of 1.
  std::string entry;  // one old line or one block
  // 29 marks a block with code 2 and 30 an old line with code 1, which the test uses to choose the
  // general entry.
  int code;
  std::string message;  // the first FATAL entry; the general failure follows
};

// Replaces the values of one key in HORIZON_KEYS, from "  key =" up to its ";", and wraps the keys
// in a block with layers 2 and 3; e.g. ("ksat", "1e-5 -3e-6") makes layer 3, the first of the
// second horizon, negative.
std::string with_key(const std::string& key, const std::string& values) {
  std::string keys = HORIZON_KEYS;
  const size_t at = keys.find("  " + key + " =");
  const size_t end = keys.find(";\n", at);
  keys.replace(at, end - at, "  " + key + " = " + values);
  return block(2, "  layers = 2 3;\n" + keys);
}

// Builds an old line of code 1 with 5 layers, d = 1.0 and maxratio 1000; ksat_topmodel and
// k_reduction default to 1e-5 and 0.5.
std::string old_line(const std::string& theta_sat, const std::string& theta_res,
                     const std::string& alpha, const std::string& n,
                     const std::string& ksat = "1e-5", const std::string& k_reduction = "0.5") {
  return "1 loam 25 35 " + ksat + " 300 1 " + theta_sat + " " + theta_res + " " + alpha + " " +
         n + " 5 1.0 1000 " + k_reduction + "\n";
}

// Each message names the code, the parameter, the layer counted across horizons, and the value as
// it was written.
std::vector<range_case> range_cases() {
  // Shared wording of the retention rule, reused by several messages.
  const std::string retention = "0 <= theta_res < theta_sat <= 1 must hold";
  // A single value where two horizons are declared still fails at layer 1, so the check for that
  // layer comes first.
  return {
      {"block: thickness 0 in the second horizon", with_key("thickness", "0.1 0"), 29,
       "soil table code 2: thickness of layer 3 is 0, but a layer must be thicker than 0 m"},
      {"block: negative thickness", with_key("thickness", "-0.1"), 29,
       "soil table code 2: thickness of layer 1 is -0.1, but a layer must be thicker than 0 m"},
      {"block: negative ksat", with_key("ksat", "1e-5 -3e-6"), 29,
       "soil table code 2: ksat of layer 3 is -3e-06, but the saturated conductivity must be 0 "
       "or more"},
      {"block: theta_sat below theta_res", with_key("theta_sat", "0.05 0.40"), 29,
       "soil table code 2: theta_sat of layer 1 is 0.05, but " + retention +
           " (theta_res is 0.078)"},
      {"block: theta_sat equal to theta_res", with_key("theta_sat", "0.43 0.07"), 29,
       "soil table code 2: theta_sat of layer 3 is 0.07, but " + retention +
           " (theta_res is 0.07)"},
      {"block: theta_sat above 1", with_key("theta_sat", "1.5"), 29,
       "soil table code 2: theta_sat of layer 1 is 1.5, but " + retention +
           " (theta_res is 0.078)"},
      {"block: negative theta_res", with_key("theta_res", "0.078 -0.01"), 29,
       "soil table code 2: theta_res of layer 3 is -0.01, but " + retention},
      {"block: n of 1", with_key("Par_n", "1.0"), 29,
       "soil table code 2: Par_n of layer 1 is 1, but van Genuchten n must be above 1"},
      {"block: n of 0.5", with_key("Par_n", "1.56 0.5"), 29,
       "soil table code 2: Par_n of layer 3 is 0.5, but van Genuchten n must be above 1"},
      {"block: alpha 0", with_key("alpha", "0"), 29,
       "soil table code 2: alpha of layer 1 is 0, but alpha must be above 0"},
      {"block: thicknesses scaled to 0",
       block(2, "  layers = 2 3;\n" + HORIZON_KEYS + "  ThicknessScaling = 0;\n"), 29,
       "soil table code 2: thickness of layer 1 is 0, but a layer must be thicker than 0 m"},
      {"old line: theta_sat below theta_res", old_line("0.05", "0.45", "3.6", "1.56"), 30,
       "soil table code 1: theta_sat of layer 1 is 0.05, but " + retention +
           " (theta_res is 0.45)"},
      {"old line: theta_sat above 1", old_line("1.5", "0.078", "3.6", "1.56"), 30,
       "soil table code 1: theta_sat of layer 1 is 1.5, but " + retention +
           " (theta_res is 0.078)"},
      {"old line: n of 0.5", old_line("0.43", "0.078", "3.6", "0.5"), 30,
       "soil table code 1: Par_n of layer 1 is 0.5, but van Genuchten n must be above 1"},
      {"old line: alpha 0", old_line("0.43", "0.078", "0", "1.56"), 30,
       "soil table code 1: alpha of layer 1 is 0, but alpha must be above 0"},
      {"old line: negative ksat", old_line("0.43", "0.078", "3.6", "1.56", "-3e-6"), 30,
       "soil table code 1: ksat_topmodel of layer 1 is -3e-06, but the saturated conductivity "
       "must be 0 or more"},
      // Upper bounds: values beyond any soil, which overflow the column.
      {"block: ksat of 1e300", with_key("ksat", "1e-5 1e300"), 29,
       "soil table code 2: ksat of layer 3 is 1e+300, but the saturated conductivity must be at "
       "most 10 m/s"},
      // Layer 1 recedes with w = 0.05 m: 9 x (2^20)^0.05 = 9 x 2 = 18.
      {"block: recession factor raising ksat above the bound",
       block(2, "  layers = 2 3;\n" + HORIZON_KEYS +
                    "  ksat = 9 1e-6;\n  k_recession = 1048576;\n"),
       29,
       "soil table code 2: ksat of layer 1 is 18, but the saturated conductivity must be at "
       "most 10 m/s"},
      // A value just above a bound is shown as written, never as the bound.
      {"block: ksat just above 10 m/s", with_key("ksat", "1e-5 10.0000001"), 29,
       "soil table code 2: ksat of layer 3 is 10.0000001, but the saturated conductivity must be "
       "at most 10 m/s"},
      {"old line: n just above 20", old_line("0.43", "0.078", "3.6", "20.0000004"), 30,
       "soil table code 1: Par_n of layer 1 is 20.0000004, but van Genuchten n must be at most "
       "20"},
      {"block: alpha above 1000 1/m", with_key("alpha", "3.6 1500"), 29,
       "soil table code 2: alpha of layer 3 is 1500, but alpha must be at most 1000 1/m"},
      {"block: n above 20", with_key("Par_n", "25"), 29,
       "soil table code 2: Par_n of layer 1 is 25, but van Genuchten n must be at most 20"},
      {"block: layer thicker than 1000 m", with_key("thickness", "0.1 1e6"), 29,
       "soil table code 2: thickness of layer 3 is 1e+06, but a layer must be at most 1000 m "
       "thick"},
      {"block: thicknesses scaled beyond 1000 m",
       block(2, "  layers = 2 3;\n" + HORIZON_KEYS + "  ThicknessScaling = 1e5;\n"), 29,
       "soil table code 2: thickness of layer 1 is 10000, but a layer must be at most 1000 m "
       "thick"},
      {"old line: ksat_topmodel of 1e300", old_line("0.43", "0.078", "3.6", "1.56", "1e300"), 30,
       "soil table code 1: ksat_topmodel of layer 1 is 1e+300, but the saturated conductivity "
       "must be at most 10 m/s"},
      {"old line: n above 20", old_line("0.43", "0.078", "3.6", "21"), 30,
       "soil table code 1: Par_n of layer 1 is 21, but van Genuchten n must be at most 20"},
      {"old line: alpha above 1000 1/m", old_line("0.43", "0.078", "1e4", "1.56"), 30,
       "soil table code 1: alpha of layer 1 is 10000, but alpha must be at most 1000 1/m"},
  };
}

// Every entry must fail with its code and produce exactly one specific FATAL entry followed by the
// general one.
TEST(SoilTable, ValuesNoSoilCanHaveAreRefusedWithCodeParameterAndValue) {
  for (const range_case& c : range_cases()) {
    SCOPED_TRACE(c.what);
    control_file_reader f(section(1, c.entry));
    soil_table_t t;
    EXPECT_EQ(thrown_code([&] { read_soil_table(f.reader(), 2, t); }), c.code);
    // Chooses the general entry by the expected code, because blocks and old lines word it
    // differently.
    const std::string general =
        c.code == 29 ? block_general(2, c.entry) : line_general(1, c.entry);
    // Only an INFO entry (a thickness scaling) may stand before them.
    std::vector<diag_record> records = f.records();
    // Drops one leading non-FATAL record, such as the INFO line of a ThicknessScaling, before the
    // exact comparison.
    if (!records.empty() && records.front().level != FATAL_LEVEL) records.erase(records.begin());
    EXPECT_EQ(records, (std::vector<diag_record>{{FATAL_LEVEL, c.message},
                                                 {FATAL_LEVEL, general}}));
  }
}

// A conductivity of 0 is an impervious layer, such as a base of rock: the
// fluxes take it (no water crosses a boundary of conductivity 0).
TEST(SoilTable, ImperviousLayersAreKept) {
  // Label shown by SCOPED_TRACE.
  struct row {
    const char* what;
    // One entry, placed in a table with a count of 1.
    std::string entry;  // one old line or one block
    std::vector<double> ksat;  // layers 1..n [m s-1]
  } rows[] = {
      {"block: ksat 0 in the second horizon", with_key("ksat", "1e-5 0"),
       {1e-5, 1e-5, 0, 0, 0}},
      {"block: ksat 0 in every layer", with_key("ksat", "0"), {0, 0, 0, 0, 0}},
      // 0^w = 0 for every layer of the horizon.
      {"block: recession factor 0",
       block(2, "  layers = 2 3;\n" + HORIZON_KEYS + "  k_recession = 0;\n"), {0, 0, 0, 0, 0}},
      {"old line: ksat_topmodel 0", old_line("0.43", "0.078", "3.6", "1.56", "0"),
       {0, 0, 0, 0, 0}},
      {"old line: recession factor 0", old_line("0.43", "0.078", "3.6", "1.56", "1e-5", "0"),
       {0, 0, 0, 0, 0}},
  };
  // Each row must read without any record and keep the zero conductivities.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    control_file_reader f(section(1, r.entry));
    soil_table_t t;
    // The expected code is 0, and the record list must be empty: no warning either.
    EXPECT_EQ(thrown_code([&] { read_soil_table(f.reader(), 2, t); }, 0), 0);
    EXPECT_EQ(f.records(), std::vector<diag_record>{});
    // Checks the size first, so that the indexing below stays in range; ksat holds index 0 plus
    // one slot per layer.
    if (t.size() != 2u || t[1].ksat.size() != r.ksat.size() + 1) {
      ADD_FAILURE() << "no soil type of " << r.ksat.size() << " layers";
      continue;
    }
    // r.ksat starts at layer 1, hence l - 1.
    for (size_t l = 1; l <= r.ksat.size(); ++l) EXPECT_EQ(t[1].ksat[l], r.ksat[l - 1]) << l;
  }
}

// Values exactly at each bound, or just inside it, must be accepted.
TEST(SoilTable, BoundaryValuesOfRealSoilsAreKept) {
  // theta_res 0 and theta_sat 1 are the limits themselves; n just above 1
  // and a tiny conductivity are unusual, not impossible.
  const soil_table_t t = read_table(section(
      2, old_line("1", "0", "0.01", "1.001", "1e-12") +
             block(2, "  layers = 5;\n  ksat = 1e-12; theta_sat = 1; theta_res = 0;\n"
                      "  alpha = 0.001; Par_n = 1.0001; thickness = 0.001;\n")));
  // theta_sat 1 of the old line, copied into layer 1.
  EXPECT_EQ(t[1].theta_sat[1], 1.0);
  // theta_res 0 and n = 1.0001 of the block's last layer.
  EXPECT_EQ(t[2].theta_res[5], 0.0);
  EXPECT_EQ(t[2].Par_n[5], 1.0001);
  // A 0.001 m layer is accepted because only thicknesses of 0 or less are refused.
  EXPECT_EQ(t[2].thickness[5], 0.001);
  // The upper bounds themselves: the most permeable and coarsest soils.
  const soil_table_t top = read_table(section(
      2, old_line("0.4", "0.01", "1000", "20", "10", "1") +
             block(2, "  layers = 5;\n  ksat = 10; theta_sat = 0.4; theta_res = 0.01;\n"
                      "  alpha = 1000; Par_n = 20; thickness = 1000;\n")));
  // k_reduction is 1 on this line, so 1^z = 1 keeps every layer at exactly 10 m/s, the bound
  // itself.
  EXPECT_EQ(top[1].ksat_topmodel, 10.0);
  EXPECT_EQ(top[1].alpha[1], 1000.0);
  // The block uses no recession, so layer 2 keeps ksat = 10.
  EXPECT_EQ(top[2].ksat[2], 10.0);
  EXPECT_EQ(top[2].Par_n[2], 20.0);
  // 1000 m, the largest thickness allowed.
  EXPECT_EQ(top[2].thickness[2], 1000.0);
}

}  // namespace

}  // namespace test_soil_table

// Reader of "[landuse_table]": the class count, then per class either one line
// (method 1) or a block "code name method <keyword> { key = value; ... }".
// Every failure of a class ends in the entry "landuse table code <code>: some
// values could not be read" with the class text and code 29; checks that can
// say more write an entry of their own first.
#include "tables/landuse.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <utility>

#include "modelbase/diagstream.h"
#include "modelbase/modelobject.h"
#include "modelbase/textutil.h"
#include "tables/landuse_year.h"
#include "tables/table_text.h"

namespace {

using table_text::key_status;
using table_text::occurrence;

// Reads the land-use classes of "[landuse_table]" into a table whose entry 0 is a header.
// read_landuse_table reads the class count and then each class, either from one line through
// parse_landuse_line or from a brace block through parse_landuse_block, which passes the block's
// keys to block_reader. Any failure inside a class throws class_failure, and both parse functions
// turn it into one fatal entry that quotes the class text. Once every class is read, the days of
// the year are checked against the calendar of the station rows, and the header takes the first
// reset and write days of the vegetation-period balance. Keyword i maps to method
// LANDUSE_VARIABLE_DAY_COUNT + i.
constexpr const char* METHOD_KEYWORDS[] = {"VariableDayCount", "DynamicPhenology_1",
                                           "DynamicPhenology_2", "DynamicPhenology_3",
                                           "DynamicPhenology_4"};

// Block-form defaults that the one-line form takes over as well.
constexpr double RS_INTERCEPTION_DEFAULT = 20;  // [s m-1]
constexpr double RS_EVAPORATION_DEFAULT = 200;  // [s m-1]
constexpr double SR_SERIES_DEFAULT = 0.01;      // stem diameter [m], residue cover [-]
constexpr double SR_CROP_DIST_DEFAULT = 0.3;    // [m]
constexpr double SR_K_ST_DEFAULT = 10.0;
constexpr double SR_C_WR_DEFAULT = 1.5;
constexpr std::array<double, 4> SR_ROUGH_DEFAULT = {0, 0.0198, 0.712, 0.142};
constexpr double N_FACTOR_DEFAULT = -9999.9;
constexpr int SR_CULTIVATION_OTHER = 3;
constexpr int NO_TILLAGE_DAY = -9999;
constexpr double DP2_OFFSET_1_DEFAULT = -3.4;  // [degC]
constexpr double DP2_OFFSET_2_DEFAULT = 12;    // [degC]
constexpr int HEADER_WRITE_DAY_DEFAULT = 365;

// Unwinds a class parse to its general failure entry.
struct class_failure {};

// Every series is sized to n_sample_days + 1, so n_sample_days must be set before this runs;
// read_one_line sets it to 4 first.
void fill_defaults_beyond_one_line(landuse_entry& e) {
  const size_t n = static_cast<size_t>(e.n_sample_days) + 1;
  e.SR_cultivation = SR_CULTIVATION_OTHER;
  e.SR_StemDiameter.assign(n, SR_SERIES_DEFAULT);
  e.SR_ResidCovrg.assign(n, SR_SERIES_DEFAULT);
  e.SR_CropDistX = SR_CROP_DIST_DEFAULT;
  e.SR_CropDistY = SR_CROP_DIST_DEFAULT;
  e.SR_K_ST = SR_K_ST_DEFAULT;
  e.SR_C_WR = SR_C_WR_DEFAULT;
  e.SR_rough_coeff1 = SR_ROUGH_DEFAULT;
  e.SR_rough_coeff2 = SR_ROUGH_DEFAULT;
  e.n_factor.assign(n, N_FACTOR_DEFAULT);
  e.nf_freezing = N_FACTOR_DEFAULT;
  e.nf_thawing = N_FACTOR_DEFAULT;
  e.soil_tillage_days.assign(1, NO_TILLAGE_DAY);
  e.n_soil_tillage = 0;
}

// The keys of one block, read in the fixed order of the table.
class block_reader {
 public:
  // Keeps references only, so entry and body must outlive the reader.
  block_reader(DiagStream& diag, landuse_entry& entry, const std::string& body)
      : diag_(diag), e_(entry), body_(body) {}

  void read();

 private:
  // An absent key is left for the caller to decide. An unterminated value fails the class at once,
  // whether the key is required or not.
  bool value_of(const char* key, std::string& value) const {
    switch (table_text::find_value(body_, key, occurrence::first, value)) {
      case key_status::absent:
        return false;
      case key_status::unterminated:
        throw class_failure{};
      case key_status::value:
        break;
    }
    return true;
  }
  // A single value: text after its number is ignored ("3.45m" is 3.45), but a
  // decimal comma is named with its key before the class fails.
  template <class T>
  void convert(const char* key, const std::string& value, T& target) const {
    table_text::leading_number got;
    if constexpr (std::is_same_v<T, int>)
      got = table_text::parse_leading_int(value, target);
    else
      got = table_text::parse_leading_double(value, target);
    if (got == table_text::leading_number::decimal_comma) {
      std::string word;
      std::istringstream(value) >> word;
      diag_entry(diag_, "FATAL: ",
                 decimal_comma_text(key, "[landuse_table] code " + std::to_string(e_.code),
                                    word));
    }
    // A number missing or a decimal comma both end the class; only the comma case writes its own
    // entry first.
    if (got != table_text::leading_number::read) throw class_failure{};
  }
  template <class T>
  void required(const char* key, T& target) const {
    std::string value;
    // A missing required key writes no entry of its own, only the general entry of the class.
    if (!value_of(key, value)) throw class_failure{};
    convert(key, value, target);
  }
  template <class T>
  void optional(const char* key, T& target, T fallback) const {
    std::string value;
    if (value_of(key, value))
      convert(key, value, target);
    else
      target = fallback;
  }
  // A required key of the phenology methods reports itself when missing.
  template <class T>
  void phenology_key(const char* key, T& target) const {
    std::string value;
    if (!value_of(key, value)) {
      diag_entry(diag_, "FATAL: parameter \"", key, "\" not found for land use ", e_.code);
      throw class_failure{};
    }
    convert(key, value, target);
  }
  void offset_key(const char* key, double& target, double fallback) const {
    std::string value;
    if (value_of(key, value)) {
      convert(key, value, target);
      return;
    }
    target = fallback;
    // A missing offset is not an error, but its default is reported as INFO.
    diag_entry(diag_, "INFO: parameter \"", key, "\" not found for land use ", e_.code,
               "; Using default of ", fallback);
  }
  void short_list(const char* key, int needed, int got) const {
    diag_entry(diag_, "FATAL: landuse table code ", e_.code, ": key \"", key, "\" needs ", needed,
               " numbers but only ", got, " could be read");
    throw class_failure{};
  }
  // count numbers of key into series[1..count], series[0] = series[count].
  void value_list(const char* key, landuse_series& series, int count) const {
    std::string value;
    if (!value_of(key, value)) throw class_failure{};
    // Resizing before parsing leaves zeros behind any numbers that could not be read, but
    // short_list then fails the class anyway.
    series.assign(static_cast<size_t>(count) + 1, 0.0);
    const int got = table_text::parse_doubles(value, count, series.data() + 1);
    if (got < count) short_list(key, count, got);
    series[0] = series[static_cast<size_t>(count)];
  }
  // Relies on n_sample_days, so it must run after jul_days.
  void optional_series(const char* key, landuse_series& series, double fallback) const {
    std::string value;
    if (value_of(key, value))
      value_list(key, series, e_.n_sample_days);
    else
      series.assign(static_cast<size_t>(e_.n_sample_days) + 1, fallback);
  }
  void use_internal_parameters();
  void jul_days();
  void phenology_parameters();
  void soil_tillage();
  void sr_cultivation();
  void rough_coefficients(const char* key, std::array<double, 4>& target) const;

  DiagStream& diag_;
  landuse_entry& e_;
  const std::string& body_;
};

void block_reader::use_internal_parameters() {
  std::string value;
  if (!value_of("useInternalParameters", value)) {
    // Without the key, all eight flags are set.
    e_.useInternalParameters = "11111111";
    e_.internal_flags = 255;
    return;
  }
  // Reading starts at the first 0 or 1 and trailing whitespace is cut off; if no such digit
  // appears, the class fails.
  const size_t first = value.find_first_of("01");
  if (first == std::string::npos) throw class_failure{};
  std::string digits = value.substr(first);
  digits.erase(digits.find_last_not_of(" \t\r\n") + 1);
  e_.useInternalParameters = digits;
  e_.internal_flags = 0;
  // The first digit maps to the highest of eight bits; "10100000" gives 128 | 32 = 160. Digits
  // after the eighth are kept in the text but ignored here.
  for (size_t k = 0; k < 8 && k < digits.size(); ++k)
    if (digits[k] == '1') e_.internal_flags |= 128 >> k;
}

void block_reader::jul_days() {
  std::string value;
  if (!value_of("JulDays", value)) throw class_failure{};
  // The number of items found sets the sample count for every series read after it.
  const int n = table_text::count_items(value);
  if (n < 1) {
    diag_entry(diag_, "FATAL: landuse table code ", e_.code,
               ": key \"JulDays\" lists no sample day");
    throw class_failure{};
  }
  e_.n_sample_days = n;
  e_.sample_days.assign(static_cast<size_t>(n) + 1, 0);
  const int got = table_text::parse_ints(value, n, e_.sample_days.data() + 1);
  if (got < n) short_list("JulDays", n, got);
  // The last sample day minus 366 puts a copy just before day 1; a last day of 300 gives -66.
  e_.sample_days[0] = e_.sample_days[static_cast<size_t>(n)] - 366;
  e_.sample_days_alt = e_.sample_days;
  // Method DynamicPhenology_3 requires the samples to span the year exactly, from day 1 to day
  // 366.
  if (e_.method == LANDUSE_DYNAMIC_PHENOLOGY_3) {
    if (e_.sample_days[1] != 1) {
      diag_entry(
          diag_, "FATAL: Error in Landuse Table (Code: ", e_.code,
          "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ",
          e_.sample_days[1]);
      throw class_failure{};
    }
    if (e_.sample_days[static_cast<size_t>(n)] != 366) {
      diag_entry(
          diag_, "FATAL: Error in Landuse Table (Code: ", e_.code,
          "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
          e_.sample_days[static_cast<size_t>(n)]);
      throw class_failure{};
    }
  }
}

void block_reader::phenology_parameters() {
  switch (e_.method) {
    case LANDUSE_DYNAMIC_PHENOLOGY_1:
    case LANDUSE_DYNAMIC_PHENOLOGY_2:
    case LANDUSE_DYNAMIC_PHENOLOGY_4: {
      // Stays -1 until a negative sample day is found.
      e_.dyn_start_index = -1;
      phenology_key("F*", e_.F_star);
      phenology_key("DP1_t1_dorm", e_.DP1_t1_dorm);
      phenology_key("DP1_T_Bf", e_.DP1_T_Bf);
      phenology_key("JDReset_TStart", e_.JDReset_TStart);
      phenology_key("maxStartJDforDP1", e_.maxStartJDforDP1);
      // Only the first n - 1 sample days are searched, so a negative last day does not count.
      for (int i = 1; i <= e_.n_sample_days - 1; ++i) {
        if (e_.sample_days[static_cast<size_t>(i)] < 0) {
          e_.dyn_start_index = i;
          break;
        }
      }
      // The queries put the cell's phenological start in place of this
      // sample day; without it they would have nowhere to put it.
      if (e_.dyn_start_index < 0) {
        diag_entry(diag_, "FATAL: landuse table code ", e_.code,
                   ": key \"JulDays\" needs a negative sample day among the first ",
                   e_.n_sample_days - 1,
                   " to mark the phenological start (methods DynamicPhenology_1, _2 and _4)");
        throw class_failure{};
      }
      if (e_.method == LANDUSE_DYNAMIC_PHENOLOGY_2) {
        phenology_key("DP2_t0_dorm", e_.DP2_t0_dorm);
        phenology_key("DP2_t1_dorm", e_.DP2_t1_dorm);
        phenology_key("DP2_T_Bf", e_.DP2_T_Bf);
        phenology_key("DP2_T_Bc", e_.DP2_T_Bc);
        phenology_key("DP2_Par_a", e_.DP2_Par_a);
        phenology_key("DP2_Par_b", e_.DP2_Par_b);
        offset_key("DP2_Offset_1", e_.DP2_Offset_1, DP2_OFFSET_1_DEFAULT);
        offset_key("DP2_Offset_2", e_.DP2_Offset_2, DP2_OFFSET_2_DEFAULT);
      }
      if (e_.method == LANDUSE_DYNAMIC_PHENOLOGY_4) {
        phenology_key("DP4_t0_dorm", e_.DP4_t0_dorm);
        phenology_key("DP4_t1_dorm", e_.DP4_t1_dorm);
        phenology_key("DP4_T0", e_.DP4_T0);
        phenology_key("DP4_T1", e_.DP4_T1);
        phenology_key("DP4_Par_a", e_.DP4_Par_a);
        phenology_key("DP4_Par_b", e_.DP4_Par_b);
        phenology_key("DP4_T_xylstop", e_.DP4_T_xylstop);
        phenology_key("DP4_t_xs1", e_.DP4_t_xs1);
        phenology_key("DP4_SPSLF", e_.DP4_SPSLF);
      }
      break;
    }
    case LANDUSE_DYNAMIC_PHENOLOGY_3:
      // Method DynamicPhenology_3 reads the DP1 keys except F*, and does not use dyn_start_index.
      phenology_key("DP1_t1_dorm", e_.DP1_t1_dorm);
      phenology_key("DP1_T_Bf", e_.DP1_T_Bf);
      phenology_key("JDReset_TStart", e_.JDReset_TStart);
      phenology_key("maxStartJDforDP1", e_.maxStartJDforDP1);
      break;
    default:
      break;
  }
}

void block_reader::soil_tillage() {
  std::string value;
  // A missing key and an empty value both mean no tillage, stored as the single sentinel day.
  const int k = value_of("SoilTillage", value) ? table_text::count_items(value) : 0;
  if (k == 0) {
    e_.soil_tillage_days.assign(1, NO_TILLAGE_DAY);
    e_.n_soil_tillage = 0;
    return;
  }
  e_.n_soil_tillage = k;
  e_.soil_tillage_days.assign(static_cast<size_t>(k) + 1, 0);
  const int got = table_text::parse_ints(value, k, e_.soil_tillage_days.data() + 1);
  if (got < k) short_list("SoilTillage", k, got);
  // Wraps like the sample days: the last tillage day minus 366 goes to index 0.
  e_.soil_tillage_days[0] = e_.soil_tillage_days[static_cast<size_t>(k)] - 366;
}

void block_reader::sr_cultivation() {
  std::string value;
  if (!value_of("SR_cultivation", value)) {
    e_.SR_cultivation = SR_CULTIVATION_OTHER;
    return;
  }
  // "nonconserving" contains "conserving": it must be tried first.
  if (table_text::contains(value, "other"))
    e_.SR_cultivation = 3;
  else if (table_text::contains(value, "nonconserving"))
    e_.SR_cultivation = 2;
  else if (table_text::contains(value, "conserving"))
    e_.SR_cultivation = 1;
  else {
    diag_entry(diag_, "FATAL: no valid value for parameter \"SR_cultivation\" for land use ",
               e_.code);
    throw class_failure{};
  }
}

void block_reader::rough_coefficients(const char* key, std::array<double, 4>& target) const {
  std::string value;
  if (!value_of(key, value)) {
    target = SR_ROUGH_DEFAULT;
    return;
  }
  // Fills indices 1..3; index 0 then repeats index 3.
  const int got = table_text::parse_doubles(value, 3, target.data() + 1);
  if (got < 3) short_list(key, 3, got);
  target[0] = target[3];
}

void block_reader::read() {
  // The order of the keys matters: jul_days must come before phenology_parameters and the series,
  // which use sample_days and n_sample_days.
  required("RootDist", e_.RootDist);
  required("TReduWet", e_.TReduWet);
  use_internal_parameters();
  optional("LimitReduWet", e_.LimitReduWet, 0.0);
  required("HReduDry", e_.HReduDry);
  optional("StartVegetationPeriodForBalance", e_.StartVegetationPeriodForBalance, 0);
  optional("StopVegetationPeriodForBalance", e_.StopVegetationPeriodForBalance, 0);
  optional("JDVegetationResetForBalance", e_.JDVegetationResetForBalance, -1);
  optional("JDVegetationWriteForBalance", e_.JDVegetationWriteForBalance, -1);
  optional("IntercepCap", e_.IntercepCap, -1.0);
  optional("StressFactorDynPhen", e_.StressFactorDynPhen, 0.0);
  jul_days();
  phenology_parameters();

  const int n = e_.n_sample_days;
  // ForcingThreshold is required for method DynamicPhenology_3 only.
  if (e_.method == LANDUSE_DYNAMIC_PHENOLOGY_3)
    value_list("ForcingThreshold", e_.ForcingThreshold, n);
  value_list("Albedo", e_.Albedo, n);
  value_list("rsc", e_.rsc, n);
  value_list("LAI", e_.LAI, n);
  value_list("Z0", e_.Z0, n);
  value_list("VCF", e_.VCF, n);
  value_list("RootDepth", e_.RootDepth, n);
  value_list("AltDep", e_.AltDep, n);

  optional_series("rs_interception", e_.rs_interception, RS_INTERCEPTION_DEFAULT);
  optional_series("rs_evaporation", e_.rs_evaporation, RS_EVAPORATION_DEFAULT);
  soil_tillage();
  sr_cultivation();
  optional("SR_CropDistX", e_.SR_CropDistX, SR_CROP_DIST_DEFAULT);
  optional("SR_CropDistY", e_.SR_CropDistY, SR_CROP_DIST_DEFAULT);
  optional("SR_K_ST", e_.SR_K_ST, SR_K_ST_DEFAULT);
  optional("SR_C_WR", e_.SR_C_WR, SR_C_WR_DEFAULT);
  rough_coefficients("SR_rough_coeff1", e_.SR_rough_coeff1);
  rough_coefficients("SR_rough_coeff2", e_.SR_rough_coeff2);
  optional_series("SR_StemDiameter", e_.SR_StemDiameter, SR_SERIES_DEFAULT);
  optional_series("SR_ResidCovrg", e_.SR_ResidCovrg, SR_SERIES_DEFAULT);
  optional_series("n-factor", e_.n_factor, N_FACTOR_DEFAULT);
  optional("nf_freezing", e_.nf_freezing, N_FACTOR_DEFAULT);
  optional("nf_thawing", e_.nf_thawing, N_FACTOR_DEFAULT);
}

int method_of_keyword(const std::string& keyword) {
  for (int i = 0; i < 5; ++i)
    if (keyword == METHOD_KEYWORDS[i]) return LANDUSE_VARIABLE_DAY_COUNT + i;
  return 0;
}

// The method keyword of a line that opens a block, empty for a one-line class.
std::string block_keyword(const std::string& line) {
  // A line counts as a block only if it has "method", "{" and a known keyword; any other line is
  // parsed as a one-line class.
  if (!table_text::contains(line, "method") || !table_text::contains(line, "{")) return {};
  for (const char* keyword : METHOD_KEYWORDS)
    if (table_text::contains(line, keyword)) return keyword;
  return {};
}

void check_name_length(DiagStream& diag, const landuse_entry& e) {
  // Names longer than the limit fail here rather than being cut short.
  if (e.name.size() <= table_text::MAX_NAME_LENGTH) return;
  diag_entry(diag, "FATAL: landuse table code ", e.code, ": the class name is longer than ",
             static_cast<int>(table_text::MAX_NAME_LENGTH), " characters");
  throw class_failure{};
}

// One-line values after the albedo, each named after its block key.
class line_reader {
 public:
  line_reader(DiagStream& diag, const landuse_entry& e, std::istringstream& in)
      : diag_(diag), e_(e), in_(in) {}
  template <class T>
  void values(const char* key, T* target, int count) {
    for (int i = 0; i < count; ++i) {
      // Reads each number from its own word, naming the key of the block form in the message.
      if (!table_text::read_number_word(in_, target[i])) {
        diag_entry(diag_, "FATAL: landuse table code ", e_.code, ": value \"", key,
                   "\" of the one-line class could not be read");
        throw class_failure{};
      }
    }
  }

 private:
  DiagStream& diag_;
  const landuse_entry& e_;
  std::istringstream& in_;
};

void read_one_line(DiagStream& diag, landuse_entry& e, const std::string& line,
                   int soil_model_mode) {
  std::istringstream in(line);
  double albedo = 0;
  // The code is read first, so later failures of the class report it.
  if (!table_text::read_number_word(in, e.code)) throw class_failure{};
  if (!(in >> e.name) || !table_text::read_number_word(in, albedo)) throw class_failure{};
  check_name_length(diag, e);
  // One-line classes always have four sample days.
  constexpr int n = 4;
  e.n_sample_days = n;
  e.Albedo.assign(n + 1, albedo);

  line_reader values(diag, e, in);
  // Twelve monthly values go to indices 1..12, and indices 0 and 13 wrap around to December and
  // January. rs_interception takes a copy of the same fourteen values.
  e.rsc.assign(14, 0.0);
  values.values("rsc", e.rsc.data() + 1, 12);
  e.rsc[0] = e.rsc[12];
  e.rsc[13] = e.rsc[1];
  e.rs_interception = e.rsc;
  e.rs_evaporation.assign(14, RS_EVAPORATION_DEFAULT);

  e.sample_days.assign(n + 1, 0);
  values.values("JulDays", e.sample_days.data() + 1, n);
  e.sample_days[0] = e.sample_days[n] - 366;
  e.sample_days_alt = e.sample_days;
  for (auto [key, series] : {std::pair<const char*, landuse_series*>{"LAI", &e.LAI},
                             {"Z0", &e.Z0},
                             {"VCF", &e.VCF},
                             {"RootDepth", &e.RootDepth}}) {
    series->assign(n + 1, 0.0);
    values.values(key, series->data() + 1, n);
    (*series)[0] = (*series)[n];
  }
  // Only soil_model_mode 2 expects RootDist and HReduDry on the line; in other modes they are
  // neither read nor set here.
  if (soil_model_mode == 2) {
    values.values("RootDist", &e.RootDist, 1);
    values.values("HReduDry", &e.HReduDry, 1);
  }
  e.TReduWet = 0.95;
  e.LimitReduWet = 0;
  // Five values, one for each of indices 0..4 of the four sample days.
  e.AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
  // Must come last: it sizes its series from n_sample_days and sets the SR, n-factor and tillage
  // values the line does not hold.
  fill_defaults_beyond_one_line(e);
}

void fail_class(DiagStream& diag, const landuse_entry& e, const std::string& text) {
  fail_fatal(diag, LANDUSE_READ_ERROR, "landuse table code ", e.code,
             ": some values could not be read\n", text);
}

// A day of the year of a class that the run would never come to in the
// calendar of the station rows: why, and what would be lost.
[[noreturn]] void fail_day_never_comes(DiagStream& diag, const landuse_entry& e, const char* key,
                                       int day, calendar_kind calendar, const std::string& why,
                                       const char* lost) {
  fail_fatal(diag, LANDUSE_READ_ERROR, "[landuse_table]: land use ", e.code, ": \"", key,
             "\" is day ", day, " of the year, but the station rows follow ",
             calendar_words(calendar), ", ", why, ": ", lost);
}

// The dynamic phenology counts the days of the model time's year, which
// with station rows of 365 or 360 days has no day after its last: a reset
// or a dormancy day after it would never come.
void check_phenology_days(DiagStream& diag, const landuse_entry& e, calendar_kind calendar) {
  // Gregorian runs are not checked.
  if (calendar == calendar_kind::gregorian) return;
  struct named_day {
    const char* key;
    int day;
  };
  std::vector<named_day> days;
  // The range covers all four phenology methods, DynamicPhenology_3 included, so they all check
  // DP1_t1_dorm and JDReset_TStart.
  if (e.method >= LANDUSE_DYNAMIC_PHENOLOGY_1 && e.method <= LANDUSE_DYNAMIC_PHENOLOGY_4)
    days = {{"DP1_t1_dorm", e.DP1_t1_dorm}, {"JDReset_TStart", e.JDReset_TStart}};
  if (e.method == LANDUSE_DYNAMIC_PHENOLOGY_2)
    days.insert(days.end(), {{"DP2_t0_dorm", e.DP2_t0_dorm}, {"DP2_t1_dorm", e.DP2_t1_dorm}});
  if (e.method == LANDUSE_DYNAMIC_PHENOLOGY_4)
    days.insert(days.end(), {{"DP4_t0_dorm", e.DP4_t0_dorm},
                             {"DP4_t1_dorm", e.DP4_t1_dorm},
                             {"DP4_t_xs1", e.DP4_t_xs1}});
  // Any day past the calendar's last day of the year fails the read, naming that year length.
  const int last = days_in_year(calendar);
  for (const named_day& d : days)
    if (d.day > last)
      fail_day_never_comes(diag, e, d.key, d.day, calendar,
                           "whose years have " + std::to_string(last) + " days",
                           "the dynamic phenology would never come to it");
}

// Days of the year that the run's period passes over without its
// vegetation-period balance coming to them (balance_days_of): those between
// two dates that follow each other, and those after the last date of a year
// (to none). Every date the balance stands for in a calendar of 360 days is
// one; in a calendar of 365 days the land-use classes' count of the days
// passes over day 60 in a year with their 29 February and never comes to
// 366 in the others.
struct passed_balance_days {
  int from = 0;
  int to = 0;  // INT_MAX: every later day
  std::string why;
};

std::string date_text(int64_t year, int64_t month, int64_t day) {
  return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
}

std::string balance_days_text(const balance_day_span& span) {
  return span.first == span.last
             ? "day " + std::to_string(span.first)
             : "days " + std::to_string(span.first) + " to " + std::to_string(span.last);
}

std::vector<passed_balance_days> balance_days_passed_over(calendar_kind calendar,
                                                          const model_date& first,
                                                          const model_date& last) {
  std::vector<passed_balance_days> passed;
  const auto key_of = [](int64_t year, int64_t month, int64_t day) {
    // Packs a date into one number that sorts like the date; year 7, month 3, day 5 gives 70305.
    return (year * 100 + month) * 100 + day;
  };
  const int64_t first_key = key_of(first.year, first.month, first.day);
  const int64_t last_key = key_of(last.year, last.month, last.day);
  for (int64_t year = first.year; year <= last.year; ++year) {
    const std::string year_words = "in which the year " + std::to_string(year) + " of the run ";
    bool seen = false;
    balance_day_span before;
    std::string before_date;
    for (int64_t month = 1; month <= 12; ++month) {
      for (int64_t day = 1; day <= days_in_month(calendar, year, month); ++day) {
        const int64_t key = key_of(year, month, day);
        // Only days inside the run's first and last date are counted.
        if (key < first_key || key > last_key) continue;
        const balance_day_span span = balance_days_of(
            calendar,
            landuse_day_of_year(static_cast<int>(day), static_cast<int>(month),
                                static_cast<int>(year)),
            day, month);
        const std::string date = date_text(year, month, day);
        // A jump of more than one between the spans of two days in a row means the days between
        // them are never reached.
        if (seen && span.first > before.last + 1)
          passed.push_back({before.last + 1, span.first - 1,
                            year_words + "never comes to it (it counts " + before_date + " as " +
                                balance_days_text(before) + " and " + date + " as " +
                                balance_days_text(span) + ")"});
        // After the last day of each year, every higher day of that year is passed over; INT_MAX
        // marks this open end.
        if (month == 12 && day == days_in_month(calendar, year, month))
          passed.push_back({span.last + 1, INT_MAX,
                            year_words + "never comes to it (it counts its last day, " + date +
                                ", as " + balance_days_text(span) + ")"});
        seen = true;
        before = span;
        before_date = date;
      }
    }
  }
  return passed;
}

// The vegetation-period balance of a run of 365 or 360 days comes to every
// reset and write day of the table within the run's period; the days below
// 1 are none.
void check_balance_days(DiagStream& diag, const landuse_table_t& table, int write_class,
                        const settings_context& run) {
  if (run.calendar == calendar_kind::gregorian) return;
  const std::vector<passed_balance_days> passed =
      balance_days_passed_over(run.calendar, run.start_date, run.end_date);
  const auto check = [&](const landuse_entry& e, const char* key, int day, const char* lost) {
    // Days below 1 are skipped, which also covers the -1 default of the optional keys.
    if (day < 1) return;
    for (const passed_balance_days& p : passed)
      if (day >= p.from && day <= p.to)
        fail_day_never_comes(diag, e, key, day, run.calendar, p.why, lost);
  };
  for (size_t j = 1; j < table.size(); ++j) {
    const landuse_entry& e = table[j];
    check(e, "JDVegetationResetForBalance", e.JDVegetationResetForBalance,
          "the vegetation period of the balance would never be reset");
    // Only the class that set the header's write day has that day checked.
    if (static_cast<int>(j) == write_class)
      check(e, "JDVegetationWriteForBalance", e.JDVegetationWriteForBalance,
            "the grids of the vegetation period would never be written");
  }
}

}  // namespace

void parse_landuse_line(DiagStream& diag, landuse_entry& entry, const std::string& line,
                        int soil_model_mode) {
  // The method is set before parsing, so an entry that fails still shows as one-line.
  entry.method = LANDUSE_ONE_LINE;
  try {
    read_one_line(diag, entry, line, soil_model_mode);
  } catch (const class_failure&) {
    fail_class(diag, entry, line);
  }
}

void parse_landuse_block(DiagStream& diag, landuse_entry& entry, const std::string& text,
                         const std::string& keyword) {
  const int method = method_of_keyword(keyword);
  // An unknown keyword fails with its own message and skips the class entry.
  if (method == 0) fail_fatal(diag, LANDUSE_READ_ERROR, "landuse table method unknown ", text);
  entry.method = method;
  // Resets the phenology state, so a block always starts with no phenological start found.
  entry.phenology_done = 0;
  entry.tstart = -1;
  try {
    int code = 0;
    if (!table_text::parse_int(text, code)) throw class_failure{};
    entry.code = code;
    // The code is parsed again here together with the name; either failing ends the class.
    if (!table_text::parse_code_and_name(text, code, entry.name)) throw class_failure{};
    check_name_length(diag, entry);
    const size_t brace = text.find('{');
    // The body starts at the first brace. With no brace it is empty, and the first required key
    // then fails the class.
    const std::string body = brace == std::string::npos ? std::string() : text.substr(brace);
    block_reader(diag, entry, body).read();
  } catch (const class_failure&) {
    fail_class(diag, entry, text);
  }
}

void read_landuse_table(modelobject& reader, int soil_model_mode, landuse_table_t& table) {
  DiagStream& diag = reader.diagnostics();
  reader.seek_section("[landuse_table]", true);
  std::FILE* file = reader.control_file();
  int n = 0;
  std::string word;
  switch (table_text::read_class_count(file, n, word)) {
    case table_text::count_result::not_a_number:
      fail_fatal(diag, LANDUSE_READ_ERROR, "landuse table: the number of classes \"", word,
                 "\" is not a whole number");
    case table_text::count_result::negative:
      fail_fatal(diag, LANDUSE_READ_ERROR, "landuse table: the number of classes ", n,
                 " is negative");
    case table_text::count_result::ok:
      break;
  }
  // Every class takes at least one byte of the file: a count beyond what is
  // left of it ends in the report of the missing class, and only as many
  // entries are made as can be read before it.
  const long readable = std::min<long>(n, bytes_left(file) + 1);
  table = reader.checked_array<landuse_entry>(static_cast<size_t>(readable) + 1, 1);
  // Codes start as positions, so messages before a code is read name the place in the table.
  for (int j = 1; j <= readable; ++j) table[static_cast<size_t>(j)].code = j;
  // The header keeps the declared count, even when fewer entries were made.
  table[0].code = n;

  std::string text;
  for (int j = 1; j <= n; ++j) {
    landuse_entry& e = table[static_cast<size_t>(j)];
    if (!table_text::read_line(file, text))
      fail_fatal(diag, LANDUSE_READ_ERROR, "landuse table: the control file ends after ", j - 1,
                 " of ", n, " classes");
    // An empty keyword sends the line to the one-line reader.
    const std::string keyword = block_keyword(text);
    if (keyword.empty()) {
      parse_landuse_line(diag, e, text, soil_model_mode);
      continue;
    }
    // When the block never closes, the code is taken from the text if it can be read; otherwise
    // the position stands in its place.
    if (!table_text::complete_block(file, text)) {
      int code = j;
      table_text::parse_int(text, code);
      e.code = code;
      fail_fatal(diag, LANDUSE_READ_ERROR, "landuse table code ", code,
                 ": the control file ends inside the class block (no \"}\")\n", text);
    }
    parse_landuse_block(diag, e, text, keyword);
  }
  reader.warn_extra_list_lines(file, "[landuse_table]", n);
  // Run only after all classes are read, so the error about a missing class comes before any
  // calendar error.
  for (int j = 1; j <= n; ++j)
    check_phenology_days(diag, table[static_cast<size_t>(j)], reader.settings().calendar);

  landuse_entry& header = table[0];
  // The header defaults to day 1 and HEADER_WRITE_DAY_DEFAULT; the first class with a day of 1 or
  // more replaces each.
  header.JDVegetationResetForBalance = 1;
  header.JDVegetationWriteForBalance = HEADER_WRITE_DAY_DEFAULT;
  for (int j = 1; j <= n; ++j) {
    if (table[static_cast<size_t>(j)].JDVegetationResetForBalance >= 1) {
      header.JDVegetationResetForBalance =
          table[static_cast<size_t>(j)].JDVegetationResetForBalance;
      break;
    }
  }
  // write_class stays 0 when no class sets a write day, so no write day is checked.
  int write_class = 0;
  for (int j = 1; j <= n; ++j) {
    if (table[static_cast<size_t>(j)].JDVegetationWriteForBalance >= 1) {
      header.JDVegetationWriteForBalance =
          table[static_cast<size_t>(j)].JDVegetationWriteForBalance;
      write_class = j;
      break;
    }
  }
  // Runs after the header is set, using the run's calendar and period from the settings.
  check_balance_days(diag, table, write_class, reader.settings());
}

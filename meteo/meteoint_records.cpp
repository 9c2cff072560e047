/*
 * Splits lines into white-space-separated words with word_cursor and turns them into dates,
 * station values, header numbers, regression sets and the settings of extra section lines. Row
 * parsers first take the four date words through read_date. Each following word then goes through
 * a parse function and a store function in read_values, which reports the first short or
 * non-numeric place in a row_result. Value arrays are filled from index 1, and slot 0 is left
 * untouched. Binary regression records are decoded by memcpy in machine byte order.
 */
#include "meteo/meteoint_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "modelbase/gridfile_format.h"
#include "modelbase/textutil.h"

namespace {

// These are the six C-locale white-space characters, compared directly so that no locale is
// consulted.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Parses the four date words of a row.
bool read_date(word_cursor& words, record_date& date) {
  int64_t parts[4] = {0, 0, 0, 0};
  std::string_view word;
  for (int64_t& part : parts)
    if (!words.next(word) || !parse_integer(word, part)) return false;
  date = record_date{parts[0], parts[1], parts[2], parts[3]};
  return true;
}

// Reads count values into values[1..count] through parse and convert.
template <class Parse, class Convert>
row_result read_values(word_cursor& words, int count, Parse parse, Convert convert) {
  // values_read counts only the values stored, so after a failure the failing value is number
  // values_read + 1.
  row_result result;
  std::string_view word;
  for (int k = 1; k <= count; ++k) {
    if (!words.next(word)) {
      result.status = row_status::too_short;
      return result;
    }
    double value = 0;
    if (!parse(word, value)) {
      result.status = row_status::not_number;
      result.word = word;
      return result;
    }
    // convert gets the 1-based index k, which matches the arrays' unused slot 0.
    convert(k, value);
    ++result.values_read;
  }
  return result;
}

}  // namespace

int64_t station_buffer_capacity(int station_count) {
  // Each row takes 8 bytes per value (plus slot 0) and 32 bytes for the four int64 date parts. For
  // 99 stations that is 8 * 100 + 32 = 832 bytes, and 2097152 / 832 gives 2520 rows.
  const int64_t row_bytes = 8 * (static_cast<int64_t>(station_count) + 1) + 32;
  return std::max<int64_t>(1, STATION_BUFFER_BYTES / row_bytes);
}

// Any year below 100, negatives included, gets 1900 added: 99 becomes 1999, while 2005 stays.
int64_t station_year(int64_t year) { return year < 100 ? year + 1900 : year; }

// Years up to 999 get 1900 added, so 105 becomes 2005.
int64_t regression_year(int64_t year) { return year <= 999 ? year + 1900 : year; }

bool is_end_row(const record_date& date) {
  // The hour is not compared, so a 0.0.0 date at any hour ends the data.
  return date.year == 0 && date.month == 0 && date.day == 0;
}

double station_value(double value, double nodata) {
  // NaN fails both comparisons and also becomes -nodata - 1. With nodata 9999, anything beyond
  // ±9999 becomes -10000.
  return value >= -nodata && value <= nodata ? value : -nodata - 1;
}

int first_value_at_bound(const double* values, int n, double nodata) {
  for (int j = 1; j <= n; ++j)
    if (values[j] == nodata || values[j] == -nodata) return j;
  return 0;
}

int16_t uniform_flag(const double* values, int n, double nodata) {
  if (n <= 0) return 1;
  const double invalid = -nodata - 1;
  double low = invalid;
  double high = invalid;
  bool any = false;
  for (int k = 1; k <= n; ++k) {
    const double v = values[k];
    // Skips the -nodata - 1 marker, other out-of-range values and NaN.
    if (!(v >= -nodata && v <= nodata)) continue;
    if (!any) {
      low = high = v;
      any = true;
    }
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // When no value is valid, low and high both stay at the marker and compare equal, which gives 1.
  return low == high ? 1 : 0;
}

int additional_columns_of(std::string_view line) {
  static constexpr std::string_view key = "AdditionalColumns=";
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return 0;
  // The copy gives atoi a terminated string. atoi stops at the first non-digit, so
  // "AdditionalColumns=3;" gives 3, and it gives 0 when no digits follow.
  const std::string rest(line.substr(at + key.size()));
  return std::atoi(rest.c_str());
}

std::string_view first_word(std::string_view line) {
  word_cursor words(line);
  std::string_view word;
  return words.next(word) ? word : std::string_view();
}

bool word_cursor::next(std::string_view& word) {
  while (at_ < text_.size() && is_separator(text_[at_])) ++at_;
  if (at_ >= text_.size()) return false;
  const size_t start = at_;
  while (at_ < text_.size() && !is_separator(text_[at_])) ++at_;
  word = text_.substr(start, at_ - start);
  return true;
}

bool word_cursor::skip(int count) {
  std::string_view word;
  for (int k = 0; k < count; ++k)
    if (!next(word)) return false;
  return true;
}

bool parse_integer(std::string_view word, int64_t& value) {
  // from_chars rejects a leading '+', so it is removed here. A word "+-5" is refused rather than
  // read as -5.
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (!word.empty() && word.front() == '-') return false;
  }
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  // The whole word must be consumed: "12a" fails, and so does an empty word.
  return ec == std::errc() && ptr == end;
}

double header_number(std::string_view word) {
  // strtod needs a terminated string, hence the copy. It reads a leading number followed by text,
  // so "150m" gives 150.
  const std::string copy(word);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() ? 0.0 : value;
}

bool begins_with_number(std::string_view word) {
  const std::string copy(word);
  char* end = nullptr;
  (void)std::strtod(copy.c_str(), &end);
  // Any prefix strtod accepts counts, including "nan" and "inf".
  return end != copy.c_str();
}

int count_header_stations(std::string_view line2, int leading_words) {
  word_cursor words(line2);
  if (!words.skip(leading_words)) return 0;
  int count = 0;
  std::string_view word;
  while (words.next(word) && begins_with_number(word)) ++count;
  return count;
}

header_result parse_header_numbers(std::string_view line, int leading_words, int station_count,
                                   double* values) {
  word_cursor words(line);
  header_result result;
  // A failed skip is reported later as too_short at station 1.
  const bool leading = words.skip(leading_words);
  for (int j = 1; j <= station_count; ++j) {
    result.station = j;
    std::string_view word;
    if (!leading || !words.next(word)) {
      result.status = header_status::too_short;
      return result;
    }
    double value = 0;
    result.word = word;
    if (!parse_number(word, value)) {
      // A decimal comma is told apart from other text only to choose the status reported.
      result.status = has_decimal_comma(std::string(word)) ? header_status::decimal_comma
                                                           : header_status::not_number;
      return result;
    }
    if (!readable_number(value)) {
      result.status = header_status::not_finite;
      return result;
    }
    values[j] = value;
  }
  // On success, station and word are cleared so no stale position is reported.
  result.station = 0;
  result.word = {};
  return result;
}

bool parse_row_date(std::string_view line, record_date& date) {
  word_cursor words(line);
  return read_date(words, date);
}

row_result parse_station_row(std::string_view line, int additional, int station_count,
                             double nodata, record_date& date, double* values) {
  word_cursor words(line);
  row_result result;
  if (!read_date(words, date)) {
    result.status = row_status::no_date;
    return result;
  }
  if (!words.skip(additional)) {
    // When no station values are expected, a row that lacks its additional words still counts as
    // complete.
    result.status = station_count > 0 ? row_status::too_short : row_status::ok;
    return result;
  }
  // NaN and infinities are numbers outside every nodata bound, written by
  // data tools for a missing value: they are stored as the invalid marker.
  return read_values(words, station_count, parse_number,
                     [&](int k, double v) { values[k] = station_value(v, nodata); });
}

row_result parse_regression_row(std::string_view line, record_date& date,
                                std::array<double, 12>& set) {
  word_cursor words(line);
  row_result result;
  if (!read_date(words, date)) {
    result.status = row_status::no_date;
    return result;
  }
  return read_values(words, REGRESSION_SET_SIZE, parse_value,
                     [&](int k, double v) { set[static_cast<size_t>(k)] = v; });
}

void decode_regression_record(const unsigned char* bytes, record_date& date,
                              std::array<double, 12>& set) {
  int64_t parts[4];
  std::memcpy(parts, bytes, sizeof parts);
  date = record_date{parts[0], parts[1], parts[2], parts[3]};
  set[0] = 0;
  // The eleven doubles follow the 32 date bytes, and 32 + 88 = 120 = REGRESSION_RECORD_BYTES.
  // set[0] is zeroed.
  std::memcpy(&set[1], bytes + sizeof parts, REGRESSION_SET_SIZE * sizeof(double));
}

bool is_text_regression(const unsigned char* head, size_t count) {
  // head[2] is not checked, and fewer than five bytes counts as the binary form.
  return count >= 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
}

bool parse_grid_list_row(std::string_view line, int additional, record_date& date,
                         std::string& grid_name) {
  word_cursor words(line);
  std::string_view word;
  // Only the first word after the additional columns becomes the grid name; later words are
  // ignored.
  if (!read_date(words, date) || !words.skip(additional) || !words.next(word)) return false;
  grid_name.assign(word);
  return true;
}

bool parse_gif_mapping(const std::string& line, gif_mapping& m) {
  // The line is accepted only when sscanf fills all five fields and all four reals pass
  // readable_number.
  return std::sscanf(line.c_str(), "%lf%lf%d%lf%lf", &m.f1, &m.x1, &m.threshold, &m.f2, &m.x2) ==
             5 &&
         readable_number(m.f1) && readable_number(m.x1) && readable_number(m.f2) &&
         readable_number(m.x2);
}

int parse_elevation_regression(const std::string& line, elevation_regression_line& v) {
  int count = std::sscanf(line.c_str(), "%lf%lf%lf%d%lf%lf", &v.lower_inversion,
                          &v.upper_inversion, &v.tolerance, &v.overlap, &v.cluster_range,
                          &v.upper_lapse_rate);
  // A value that is no readable number ends the values read, as any other text.
  const double* reals[] = {&v.lower_inversion, &v.upper_inversion, &v.tolerance,
                           nullptr,            &v.cluster_range,   &v.upper_lapse_rate};
  // count is cut back to the first unreadable real, so the fields after it count as not read. For
  // example, a tolerance of "nan" gives 2.
  for (int k = 0; k < count; ++k)
    if (reals[k] != nullptr && !readable_number(*reals[k])) count = k;
  // A missing or unreadable sixth value sets upper_lapse_rate to -9999, even if sscanf stored one.
  if (count < 6) v.upper_lapse_rate = -9999;
  // sscanf returns EOF, a negative value, for an empty line; it is returned as 0.
  return std::max(count, 0);
}

int parse_lapse_rate(const std::string& line, lapse_rate_line& v) {
  // The P-type word has the rest of the line at most.
  std::string word(line.size() + 1, '\0');
  int count = std::sscanf(line.c_str(), "%lf%lf%lf%s", &v.lapse_rate, &v.inversion_height,
                          &v.fixed_upper_lapse_rate, word.data());
  const double* reals[] = {&v.lapse_rate, &v.inversion_height, &v.fixed_upper_lapse_rate};
  // The min keeps k within the three reals when the fourth word was read too.
  for (int k = 0; k < std::min(count, 3); ++k)
    if (!readable_number(*reals[k])) count = k;
  if (count < 3) {
    // With fewer than three readable reals both later values are reset, even one that was already
    // read.
    v.inversion_height = -9999;
    v.fixed_upper_lapse_rate = -9999;
  }
  // count is 4 only when all three reals were readable and a fourth word was present.
  v.p_type = count == 4 && std::strstr(word.c_str(), "P-type") != nullptr ? 1 : 0;
  return std::max(count, 0);
}

int weight_code_of(double idw_weight) {
  // For example, w = 1.2345 gives 1234. The negated comparison also sends NaN to the int minimum.
  const double code = std::floor(1000.0 * idw_weight);
  if (!(code > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (code >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(code);
}

/*
 * Small text and file helpers used by the readers and writers. They cover path prefixing, token
 * splitting with quoted tokens, line reading of any length, and checks on numbers. Those checks
 * reject non-finite values and decimal commas, and build the error text for such refusals.
 */
#include "modelbase/textutil.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>

void prefix_directory(const std::string& directory, std::string& name) {
  if (directory.empty()) return;
  // Names that start with '/' or '~' are left as given.
  if (!name.empty() && (name[0] == '/' || name[0] == '~')) return;
  name.insert(0, directory);
}

namespace {

bool is_delimiter(const std::string& delimiters, char c) {
  return delimiters.find(c) != std::string::npos;
}

// End (one past the closing quote) of a quoted token starting at start, or npos.
size_t closing_quote_end(const std::string& text, size_t start) {
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // A single backslash before a quote escapes it, but a double backslash is a literal backslash,
    // so the quote closes. In "a\"b" the middle quote is skipped; in "a\\" the final quote ends
    // the token.
    const bool escaped = i >= 1 && text[i - 1] == '\\' && !(i >= 2 && text[i - 2] == '\\');
    if (!escaped) return i + 1;
  }
  return std::string::npos;
}

}  // namespace

int split_string(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& list, int keep_trailing_empty) {
  size_t start = text.find_first_not_of(delimiters);
  if (start == std::string::npos) {
    if (!keep_trailing_empty) return static_cast<int>(list.size());
    // For an empty text this finds nothing, the loop is skipped, and the check after the loop adds
    // the single empty token.
    start = text.find_first_of(delimiters);
  }
  const bool quotes_split = !is_delimiter(delimiters, '"');
  while (start != std::string::npos && start < text.size()) {
    size_t end;
    if (quotes_split && text[start] == '"')
      end = closing_quote_end(text, start);
    else
      end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
      list.push_back(text.substr(start));
      break;
    }
    list.push_back(text.substr(start, end - start));
    // All delimiters after a token are skipped, so runs of delimiters give no empty tokens: "a,,b"
    // with "," gives "a" and "b".
    start = text.find_first_not_of(delimiters, end + 1);
  }
  if (keep_trailing_empty && (text.empty() || is_delimiter(delimiters, text.back())))
    list.emplace_back();
  return static_cast<int>(list.size());
}

int string_position(const std::string& text, const std::string& pattern) {
  const size_t hit = text.find(pattern);
  return hit == std::string::npos ? 0 : static_cast<int>(hit);
}

std::string& string_cut(std::string& text, int start, int n) {
  if (start < 0 || n < 0) return text;
  const size_t from = static_cast<size_t>(start);
  if (from >= text.size()) {
    text.clear();
    return text;
  }
  // substr stops at the text's end. Example: "abcdef" with start 2 and n 2 keeps "cde", and with n
  // 10 keeps "cdef".
  text = text.substr(from, static_cast<size_t>(n) + 1);
  return text;
}

bool read_text_line(std::FILE* file, std::string& line) {
  line.clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  // Reading one character at a time puts no limit on the line length. A last line without '\n' is
  // still returned.
  while (c != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
    c = std::fgetc(file);
  }
  return true;
}

double strtod_readable(const char* text, char** end) {
  char* stop = nullptr;
  const double value = std::strtod(text, &stop);
  // On overflow strtod returns HUGE_VAL, which is not finite, so it is refused here like "nan" or
  // "inf".
  if (!readable_number(value)) {
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0;
  }
  if (end != nullptr) *end = stop;
  return value;
}

long bytes_left(std::FILE* file) {
  const long here = std::ftell(file);
  // LONG_MAX on failure means a count checked against this bound is never refused just because
  // seeking failed.
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return LONG_MAX;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  // Gives 0 rather than a negative count if the end lies before the saved position.
  return end >= here ? end - here : 0;
}

bool is_glued_number(const std::string& word) {
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  // "12mm" stops at 'm' and counts as glued. "12" and "12 x" do not, and "mm" reads no number at
  // all.
  return end != word.c_str() && *end != '\0' && std::isspace(static_cast<unsigned char>(*end)) == 0;
}

std::string unreadable_number_text(const std::string& key, const std::string& where,
                                   const std::string& word, const std::string& why) {
  return "error in control file, " + key + "; " + where + ": the value \"" + word + "\" " + why;
}

bool decimal_comma_at(const char* start, const char* end) {
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // end[1] is read only after end[0] has matched ',', so the NUL at the end of a string is never
  // passed.
  return end > start && digit(end[-1]) && end[0] == ',' && digit(end[1]);
}

bool has_decimal_comma(const std::string& word) {
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return decimal_comma_at(word.c_str(), end);
}

std::string decimal_comma_number(const char* start, const char* end) {
  while (std::isspace(static_cast<unsigned char>(*start)) != 0) ++start;
  // end points at the comma, and the digits after it are taken too: " 3,5x" gives "3,5".
  const char* stop = end + 1;
  while (std::isdigit(static_cast<unsigned char>(*stop)) != 0) ++stop;
  return std::string(start, stop);
}

std::string decimal_comma_text(const std::string& key, const std::string& where,
                               const std::string& word) {
  return unreadable_number_text(key, where, word, DECIMAL_COMMA_RULE);
}

std::string value_as_read(double value) {
  char text[32];
  // to_chars without a format gives the shortest text that reads back to the same double, and 32
  // characters are enough for any double.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

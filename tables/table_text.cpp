/*
 * Implements the table_text helpers: reading lines and brace-closed blocks from a control file,
 * the class count, whole-key lookup of "key = value;" items, and number parsing. The parsers share
 * next_long and next_double, which move a cursor only past a number they accept. The whole-value
 * forms also demand at_item_end after each number, while the leading forms accept trailing text
 * but refuse a decimal comma. find_value first fixes the "=" of a whole key and then cuts the
 * value at the next ";".
 */
#include "tables/table_text.h"

#include "modelbase/textutil.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace table_text {

bool read_line(std::FILE* file, std::string& line) { return read_text_line(file, line); }

// The text is checked before any line is read, so a block whose first line already holds "}" reads
// nothing more.
bool complete_block(std::FILE* file, std::string& text) {
  std::string line;
  while (text.find('}') == std::string::npos) {
    if (!read_line(file, line)) return false;
    text += line;
  }
  return true;
}

// Leading white space includes line ends, so the count may stand on a later line. Example: "3 #
// classes\n" gives word "3" and ok, and the comment is dropped.
count_result read_class_count(std::FILE* file, int& count, std::string& word) {
  word.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  while (c != EOF && !std::isspace(c)) {
    word.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // Pushing the delimiter back lets read_line consume only the rest of this line. A consumed "\n"
  // would otherwise make it swallow the next line.
  if (c != EOF) std::ungetc(c, file);
  std::string rest;
  read_line(file, rest);
  if (word.empty()) {
    word = "(end of file)";
    return count_result::not_a_number;
  }
  if (!parse_int(word, count)) return count_result::not_a_number;
  return count < 0 ? count_result::negative : count_result::ok;
}

namespace {

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '*' || c == '-';
}

// Position of the "=" that belongs to the whole-key occurrence at pos, or npos.
size_t equals_after_key(const std::string& text, const std::string& key, size_t pos) {
  // A key character before pos means the match sits inside a longer key, as "ksat" in "k_ksat". A
  // following "_" fails the "=" test below, as in "ksat_topmodel".
  if (pos > 0 && is_key_char(text[pos - 1])) return std::string::npos;
  size_t i = pos + key.size();
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '=') return i;
  return std::string::npos;
}

}  // namespace

key_status find_value(const std::string& text, const std::string& key, occurrence which,
                      std::string& value) {
  value.clear();
  size_t equals = std::string::npos;
  // Advancing by pos + 1 finds overlapping occurrences too. With occurrence::last the loop keeps
  // the final whole-key match.
  for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
    const size_t e = equals_after_key(text, key, pos);
    if (e == std::string::npos) continue;
    equals = e;
    if (which == occurrence::first) break;
  }
  if (equals == std::string::npos) return key_status::absent;
  // Blanks are kept in the value: "a = 1 2;" gives " 1 2".
  const size_t semicolon = text.find(';', equals + 1);
  if (semicolon == std::string::npos) return key_status::unterminated;
  value = text.substr(equals + 1, semicolon - equals - 1);
  return key_status::value;
}

int count_items(const std::string& value) {
  int n = 0;
  bool in_item = false;
  for (char c : value) {
    const bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',';
    // An item is counted where a non-separator follows a separator or the start, so "1, 2;;3"
    // gives 3.
    if (!separator && !in_item) ++n;
    in_item = !separator;
  }
  return n;
}

namespace {

// Converts the number at *cursor and moves the cursor behind it.
bool next_long(const char*& cursor, long& target) {
  char* end = nullptr;
  // errno is reset so that ERANGE reflects this call only.
  errno = 0;
  const long v = std::strtol(cursor, &end, 10);
  // The int-range test keeps the later casts to int exact where long is wider than int.
  if (end == cursor || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  cursor = end;
  target = v;
  return true;
}

bool next_double(const char*& cursor, double& target) {
  char* end = nullptr;
  const double v = strtod_readable(cursor, &end);
  if (end == cursor) return false;
  cursor = end;
  target = v;
  return true;
}

// A list item must be followed by white space or the end of the list, so
// that "1,2" is refused instead of being read as 1.
bool at_item_end(const char* cursor) {
  return *cursor == '\0' || std::isspace(static_cast<unsigned char>(*cursor)) != 0;
}

}  // namespace

bool parse_int(const std::string& value, int& target) {
  const char* cursor = value.c_str();
  long v = 0;
  if (!next_long(cursor, v) || !at_item_end(cursor)) return false;
  target = static_cast<int>(v);
  return true;
}

bool parse_double(const std::string& value, double& target) {
  const char* cursor = value.c_str();
  double v = 0;
  if (!next_double(cursor, v) || !at_item_end(cursor)) return false;
  target = v;
  return true;
}

leading_number parse_leading_int(const std::string& value, int& target) {
  const char* cursor = value.c_str();
  long v = 0;
  if (!next_long(cursor, v)) return leading_number::none;
  // For "3,45" strtol stops at the comma. On decimal_comma, target keeps its old value.
  if (decimal_comma_at(value.c_str(), cursor)) return leading_number::decimal_comma;
  target = static_cast<int>(v);
  return leading_number::read;
}

leading_number parse_leading_double(const std::string& value, double& target) {
  const char* cursor = value.c_str();
  double v = 0;
  if (!next_double(cursor, v)) return leading_number::none;
  if (decimal_comma_at(value.c_str(), cursor)) return leading_number::decimal_comma;
  target = v;
  return leading_number::read;
}

int parse_doubles(const std::string& value, int count, double* target) {
  const char* cursor = value.c_str();
  for (int i = 0; i < count; ++i) {
    double v = 0;
    // The first bad item stops the loop: "1 2x 3" with count 3 writes only target[0] and returns
    // 1, leaving the rest untouched.
    if (!next_double(cursor, v) || !at_item_end(cursor)) return i;
    target[i] = v;
  }
  return count;
}

int parse_ints(const std::string& value, int count, int* target) {
  const char* cursor = value.c_str();
  for (int i = 0; i < count; ++i) {
    long v = 0;
    if (!next_long(cursor, v) || !at_item_end(cursor)) return i;
    target[i] = static_cast<int>(v);
  }
  return count;
}

bool parse_double_list(const std::string& value, std::vector<double>& values) {
  values.clear();
  const char* cursor = value.c_str();
  for (;;) {
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    // An empty or all-blank value gives an empty list and true, and trailing blanks end the list
    // normally.
    if (*cursor == '\0') return true;
    double v = 0;
    if (!next_double(cursor, v) || !at_item_end(cursor)) return false;
    values.push_back(v);
  }
}

bool parse_code_and_name(const std::string& text, int& code, std::string& name) {
  const char* cursor = text.c_str();
  long v = 0;
  if (!next_long(cursor, v)) return false;
  while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  const char* start = cursor;
  while (*cursor != '\0' && std::isspace(static_cast<unsigned char>(*cursor)) == 0) ++cursor;
  if (cursor == start) return false;
  // code and name are assigned only once both were found; text after the name is ignored.
  code = static_cast<int>(v);
  name.assign(start, cursor);
  return true;
}

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace table_text

/*
 * Reads the lines of keyed sections with one set of blank characters, including the CR of CRLF
 * files. A key is the text before the "=" (or the text before the first blank when there is none),
 * trimmed. A switch value is the first word after the "=". An unknown line is reported trimmed,
 * together with the key it gives and the keys the section allows.
 */
#include "modelbase/key_lines.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "modelbase/diagstream.h"
#include "modelbase/textutil.h"

namespace {

constexpr const char* BLANKS = " \t\r\n\v\f";

}  // namespace

std::string key_of_line(const std::string& line) {
  const size_t equals = line.find('=');
  std::string key = line.substr(0, equals);
  // The min covers a line with no blank, where find_first_of gives npos. For example, "Write 1"
  // gives the key "Write".
  if (equals == std::string::npos) key.erase(std::min(key.size(), key.find_first_of(BLANKS)));
  const size_t first = key.find_first_not_of(BLANKS);
  // A key of blanks only, or an empty one, gives an empty key.
  if (first == std::string::npos) return {};
  // Example: "  WriteAsciiGrids = 1" gives "WriteAsciiGrids".
  return key.substr(first, key.find_last_not_of(BLANKS) + 1 - first);
}

bool is_blank_key_line(const std::string& line) {
  return line.find_first_not_of(BLANKS) == std::string::npos;
}

std::string read_key_switch(const std::string& line, char& target) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return {};
  std::string word;
  // Only the first word after "=" is read, so "WriteAsciiGrids = 1;" yields "1;".
  std::istringstream(line.substr(equals + 1)) >> word;
  if (has_decimal_comma(word)) return word;
  const char* begin = word.c_str();
  char* end = nullptr;
  const long number = std::strtol(begin, &end, 10);
  // strtol stops at the first non-digit: "1;" gives 1. A word with no leading number leaves end at
  // begin and the target unchanged.
  if (end != begin) target = number != 0 ? 1 : 0;
  return {};
}

void warn_unknown_key_line(DiagStream& diag, const std::string& section, const std::string& line,
                           std::initializer_list<const char*> keys) {
  const size_t first = line.find_first_not_of(BLANKS);
  const std::string shown =
      first == std::string::npos ? std::string()
                                 : line.substr(first, line.find_last_not_of(BLANKS) + 1 - first);
  std::string names;
  // The allowed keys are joined with ", " in the order given.
  for (const char* key : keys) names += (names.empty() ? "" : ", ") + std::string(key);
  diag_entry(diag, "WARNING: ", section, ": the line \"", shown, "\" holds the key \"",
             key_of_line(shown), "\", which is none of the keys of the section (", names,
             "); the line is not read");
}

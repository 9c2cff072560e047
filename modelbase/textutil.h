// Text services shared by the control-file preprocessing, the table readers,
// the special output and the grid writers.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Puts the directory in front of a relative name (one not starting with '/'
// or '~'); no separator is added: the directory is expected to end with one.
void prefix_directory(const std::string& directory, std::string& name);

// Appends the tokens of text to list and returns the list's size afterwards.
// A token starting with '"' (when '"' is no delimiter) runs to the next
// unescaped '"'. With keep_trailing_empty set, a text ending in a delimiter
// (or an empty text) adds one empty token.
int split_string(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& list, int keep_trailing_empty);

// Offset of the first occurrence of pattern in text; 0 also when absent.
int string_position(const std::string& text, const std::string& pattern);

// Keeps the characters start..start+n (inclusive) of text; negative start or n
// leave it unchanged.
std::string& string_cut(std::string& text, int start, int n);

// One whole line of a text file with its line break, of any length; false at
// the end of the file.
bool read_text_line(std::FILE* file, std::string& line);

// Bytes from the current position to the end of the file (LONG_MAX where the
// file cannot seek); the position is kept. A count read from a file that
// says how many entries follow cannot exceed it.
long bytes_left(std::FILE* file);

// The one rule for a number read from any input (control file, tables,
// station, regression and storage-content files, grid values): it must be
// finite. "nan", "inf" and values beyond the range of a double are
// unreadable, as any other text where a number should stand; only a limit
// or a search distance of the control file may be infinite (no limit).
inline bool readable_number(double value) { return std::isfinite(value); }

// strtod that takes only readable numbers: for any other text *end is set
// to text, as strtod does when it finds no number.
double strtod_readable(const char* text, char** end);

// Whether word begins with a number that text is glued to ("3,5", "12mm",
// "1e-5x"); where a number must stand alone (a series of a table) such a
// word is never read as its leading number.
bool is_glued_number(const std::string& word);

// The text of the fatal entry for the word of a number that is given as the
// value of key in where but cannot be taken as written, and why ("is not a
// number", ...).
std::string unreadable_number_text(const std::string& key, const std::string& where,
                                   const std::string& word, const std::string& why);

// Whether the number whose text ends at end (start: where it begins) goes on
// with a decimal comma ("3,5": a digit, a comma, a digit). Readers that
// ignore text after a number still refuse this: 3,5 read as 3 is a wrong
// value taken silently.
bool decimal_comma_at(const char* start, const char* end);
// The same for the number at the start of word.
bool has_decimal_comma(const std::string& word);
// The number from start (blanks skipped) to the digits after its comma,
// for the entry of its refusal.
std::string decimal_comma_number(const char* start, const char* end);
// Why such a number is refused, and the fatal entry for it as the value of
// key in where.
inline constexpr const char* DECIMAL_COMMA_RULE =
    "has a decimal comma, but a number takes a decimal point";
std::string decimal_comma_text(const std::string& key, const std::string& where,
                               const std::string& word);

// A value as the entry of its refusal shows it: the shortest text that reads
// back as the same number, so that a value just above a bound never shows as
// the bound itself.
std::string value_as_read(double value);

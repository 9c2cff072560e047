// Sections whose lines are read by key ("WriteAsciiGrids = 1") rather than
// by their place: a line that holds none of the section's keys is not read,
// so a misspelt key leaves its default in force without a sign unless the
// line is reported.
#pragma once

#include <initializer_list>
#include <string>

class DiagStream;

// The key a line gives: the text before its "=", or its first word when it
// has none, without the blanks around it.
std::string key_of_line(const std::string& line);

// The WARNING for a line of section (with its brackets) that holds none of
// keys: it names the section, the line and the key it gives instead.
void warn_unknown_key_line(DiagStream& diag, const std::string& section, const std::string& line,
                           std::initializer_list<const char*> keys);

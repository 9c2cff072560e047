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

// Whether line holds nothing but blanks: it ends the key lines. The line end
// of a file written with CRLF line ends ("\r\n") is blank as well.
bool is_blank_key_line(const std::string& line);

// A truth value after the "=" of a key line: 1 when the whole number its
// word begins with is not 0, 0 when it is; text after that number is free
// ("WriteAsciiGrids = 1;"). The target is unchanged without "=" or without a
// number. A number with a decimal comma ("0,5") is not read: its word is
// returned, to be refused; otherwise the result is empty.
std::string read_key_switch(const std::string& line, char& target);

// The WARNING for a line of section (with its brackets) that holds none of
// keys: it names the section, the line and the key it gives instead.
void warn_unknown_key_line(DiagStream& diag, const std::string& section, const std::string& line,
                           std::initializer_list<const char*> keys);

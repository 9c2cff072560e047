// The tests' checks of text: counting a piece, and regular expressions
// (ECMAScript grammar). <regex> costs a test file several seconds of compile
// time: it is compiled once, in text_match.cpp, and the tests see only these
// calls.
#pragma once

#include <string>
#include <vector>

// Number of non-overlapping occurrences of piece in text.
int count_of(const std::string& text, const std::string& piece);

// True when pattern matches the whole text.
bool matches_whole(const std::string& text, const std::string& pattern);

// True when pattern matches somewhere in text.
bool contains_match(const std::string& text, const std::string& pattern);

// text with every match of pattern replaced by replacement ($1 etc. name
// the groups).
std::string replace_matches(const std::string& text, const std::string& pattern,
                            const std::string& replacement);

// What stands in a file of a run apart from its clock: the time stamps of
// the diagnostics file and of the log replaced by "<time>".
std::string without_clock(const std::string& text);

// Every match of pattern in text, in order: the whole match, then its groups.
std::vector<std::vector<std::string>> all_matches(const std::string& text,
                                                  const std::string& pattern);

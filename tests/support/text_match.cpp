/*
 * Wraps std::regex behind plain string calls, so only this file compiles <regex>. Every call
 * builds its expression anew from the pattern text, so a malformed pattern throws
 * std::regex_error. count_of uses plain find.
 */
#include "support/text_match.h"

#include <regex>

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  // The search resumes after the whole piece, so matches never overlap: "aa" occurs twice in
  // "aaaa", not three times.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
    ++n;
  return n;
}

bool matches_whole(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool contains_match(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

std::string replace_matches(const std::string& text, const std::string& pattern,
                            const std::string& replacement) {
  return std::regex_replace(text, std::regex(pattern), replacement);
}

std::string without_clock(const std::string& text) {
  // Two stamp forms become "<time>": a date and time joined by T, and the weekday, month,
  // space-padded day, time and year form.
  return replace_matches(
      text,
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}|"
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}",
      "<time>");
}

std::vector<std::vector<std::string>> all_matches(const std::string& text,
                                                  const std::string& pattern) {
  const std::regex expression(pattern);
  std::vector<std::vector<std::string>> found;
  for (std::sregex_iterator m(text.begin(), text.end(), expression), end; m != end; ++m) {
    std::vector<std::string> groups;
    // Group 0 is the whole match; a group that took no part gives an empty string.
    for (const auto& group : *m) groups.push_back(group.str());
    found.push_back(std::move(groups));
  }
  return found;
}

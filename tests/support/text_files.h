// Small text and folder helpers shared by unit and black-box tests
// (header-only: the black-box tests do not link the unit-test support).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The text with the first occurrence of `from` replaced by `to`; a test
// that edits a fixture fails where the piece it edits is missing.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The values of a text grid after its six header lines, row by row.
inline std::vector<double> grid_values(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  for (int i = 0; i < 12; ++i) in >> word;
  std::vector<double> values;
  for (double v = 0; in >> v;) values.push_back(v);
  return values;
}

// The names of the entries of a folder.
inline std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found.insert(entry.path().filename().string());
  return found;
}

// The regular files directly in folder with their contents: in a working
// folder before a run, the run's inputs.
inline std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[entry.path().filename().string()] = text.str();
  }
  return files;
}

// The files of `before` as folder holds them now (one gone is missing).
inline std::map<std::string, std::string> files_now(
    const std::string& folder, const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> now = files_in(folder);
  std::erase_if(now, [&](const auto& file) { return !before.contains(file.first); });
  return now;
}

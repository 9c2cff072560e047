// The files a run reads and writes, by path, so that two outputs never share
// a file (their rows would be merged) and no output is written onto a file
// the run reads (the input would be lost).
#pragma once

#include <map>
#include <string>

class file_claims {
 public:
  // Records path as read (output false) or written by what ("statistics
  // file", "station file of temperature", ...). Empty when that is sound,
  // otherwise the text of the conflict, naming both uses and the rule; the
  // path is then not recorded again.
  std::string claim(const std::string& path, const std::string& what, bool output);

 private:
  struct use {
    std::string what;
    bool output = false;
  };
  std::map<std::string, use> uses_;  // by absolute, normalised path
};

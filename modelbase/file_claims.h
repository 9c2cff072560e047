// The files a run reads and writes, by path, so that two outputs never share
// a file (their rows would be merged) and no output is written onto a file
// the run reads (the input would be lost).
#pragma once

#include <map>
#include <memory>
#include <string>

class file_claims {
 public:
  // Records path as read (output false) or written by what ("statistics
  // file", "station file of temperature", ...). Empty when that is sound,
  // otherwise the text of the conflict, naming both uses and the rule; the
  // path is then not recorded again. A file that one use reads and writes
  // (a state read and written back in place) is no conflict. A claim made with a holder lasts as
  // long as the holder does (a module released and built again in the same
  // run claims its files anew); one without lasts for the run.
  std::string claim(const std::string& path, const std::string& what, bool output,
                    const std::shared_ptr<const int>& holder = nullptr);
  // An output is opened under path: recorded as written by what unless the
  // path is claimed already. A later claim of the same output for the same
  // use takes it over: the writer opened before it claimed.
  void note_opened(const std::string& path, const std::string& what);
  // Whether path is claimed, as an input or an output.
  bool claimed(const std::string& path) const;
  // Whether two paths name one file by the rule the claims use.
  static bool same_file(const std::string& a, const std::string& b);

 private:
  struct use {
    std::string what;
    bool output = false;
    bool held = false;              // made with a holder
    std::weak_ptr<const int> holder;
    bool opened = false;  // recorded by the opening alone
  };
  std::map<std::string, use> uses_;  // by absolute, normalised path
};

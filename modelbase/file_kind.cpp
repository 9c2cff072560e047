/*
 * Says which kinds of file the run refuses by name, judged by the stat of the path with links
 * followed, and turns a refusal into a fatal diagnostic.
 */
#include "modelbase/file_kind.h"

#include "modelbase/diagstream.h"

std::string kind_refusal(const struct stat& reached, file_use use) {
  if (S_ISREG(reached.st_mode) || S_ISDIR(reached.st_mode)) return {};
  if (S_ISFIFO(reached.st_mode))
    return use == file_use::input
               ? "it is a pipe, which would hold the run until something writes to it"
               : "it is a pipe, which would hold the run until something reads it";
  if (S_ISCHR(reached.st_mode)) return use == file_use::input ? "it is a device" : "";
  // Sockets and block devices end here, for input and output alike.
  return "it is no regular file";
}

std::string blocking_file_refusal(const std::string& path, file_use use) {
  struct stat reached {};
  // A failed stat, such as a name that reaches nothing, yields no refusal here.
  if (::stat(path.c_str(), &reached) != 0) return {};
  return kind_refusal(reached, use);
}

std::string unreadable_kind_text(const std::string& what, const std::string& path) {
  const std::string refusal = blocking_file_refusal(path, file_use::input);
  if (refusal.empty()) return {};
  return "the " + what + " " + path + " is no regular file: " + refusal;
}

void refuse_unreadable_kind(DiagStream& diag, int code, const std::string& what,
                            const std::string& path) {
  const std::string text = unreadable_kind_text(what, path);
  if (!text.empty()) fail_fatal(diag, code, text);
}

/*
 * Keeps one use per file for the run, keyed by path_key, so that claim, note_opened and claimed
 * treat every spelling of a path alike. The first claim of a key is stored as it comes. A later
 * one replaces it when the earlier holder has expired or the earlier record came only from
 * note_opened for the same output use. Otherwise the stored use decides: the same use reading and
 * writing merges into an output, and two outputs or an output over an input give the conflict
 * text.
 */
#include "modelbase/file_claims.h"

#include <filesystem>
#include <system_error>

namespace {

// One key for every way of writing the same path ("a.sta", "./a.sta", a
// folder reached through a link).
std::string path_key(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // Without an absolute path the raw text is the key, so two spellings of one file may then not
  // match.
  if (error) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  // weakly_canonical resolves links only as far as the path exists, which also covers an output
  // not yet written; when it fails, lexical normalisation is the fallback.
  return (error ? absolute.lexically_normal() : resolved).string();
}

}  // namespace

bool file_claims::same_file(const std::string& a, const std::string& b) {
  return path_key(a) == path_key(b);
}

std::string file_claims::claim(const std::string& path, const std::string& what, bool output,
                               const std::shared_ptr<const int>& holder) {
  const use claimed{what, output, holder != nullptr, holder};
  const auto [at, added] = uses_.try_emplace(path_key(path), claimed);
  if (added) return {};
  if ((at->second.held && at->second.holder.expired()) ||
      (at->second.opened && output && at->second.what == what)) {
    at->second = claimed;
    return {};
  }
  const use& earlier = at->second;
  // A state that one use reads and writes back in place.
  if (earlier.what == what && earlier.output != output) {
    at->second.output = true;
    return {};
  }
  if (output && earlier.output)
    return "the " + what + " " + path + " is already written as " + earlier.what +
           ": two outputs of a run cannot share a file";
  if (output)
    return "the " + what + " " + path + " is the " + earlier.what +
           ", which the run reads: an output cannot be written onto an input";
  if (earlier.output)
    return "the " + what + " " + path + " is the " + earlier.what +
           ", which the run writes: an output cannot be written onto an input";
  // Two reads of one file, by any uses, are no conflict.
  return {};
}

void file_claims::note_opened(const std::string& path, const std::string& what) {
  const use opened{what, true, false, {}, true};
  uses_.try_emplace(path_key(path), opened);
}

bool file_claims::claimed(const std::string& path) const { return uses_.count(path_key(path)) != 0; }

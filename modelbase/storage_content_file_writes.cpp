/*
 * Keeps one temporary per storage content file path while a process writes its sections, and
 * renames it onto the real file only when the file is complete. open_section either reopens an
 * entry's temporary for appending or makes a fresh one, copying the existing file in first when
 * append is asked. write_section runs open, text and close, then hands the outcome to
 * section_failed or section_done. Outside a run's end section_done renames at once and drops the
 * entry. After begin_run_end, entries stay until commit_all or discard_all, and a failed path
 * refuses every later section.
 */
#include "modelbase/storage_content_file_writes.h"

#include <cerrno>
#include <cstdio>

#include "modelbase/outputfile.h"
#include "modelbase/run_files.h"

struct storage_content_file_writes::entry {
  entry(run_files& run, const std::string& path) : file(run, path, "storage content file") {}
  pending_file file;
  bool failed = false;
  int error = 0;  // errno of the failure
};

storage_content_file_writes::storage_content_file_writes(run_files& owner) : run(owner) {}
storage_content_file_writes::~storage_content_file_writes() = default;

std::FILE* storage_content_file_writes::open_section(const std::string& path, bool append) {
  auto found = files.find(path);
  // A path that already has a healthy entry gets each further section appended to that same
  // temporary, so the sections pile up in call order.
  if (found != files.end() && !found->second->failed)
    return std::fopen(found->second->file.temporary().c_str(), "a");
  // At a run's end a failed path stays failed: the first failure's errno is handed back, so the
  // caller reports the original cause.
  if (found != files.end() && deferred) {
    errno = found->second->error;
    return nullptr;
  }
  auto fresh = std::make_unique<entry>(run, path);
  std::FILE* out = fresh->file.create_stream("w");
  if (out == nullptr) return nullptr;
  // Only the first section of a path copies the old file. A path that already has an entry never
  // copies it again.
  if (append && found == files.end()) {
    // A section that adds to the file of an earlier run keeps what is there.
    if (std::FILE* old = std::fopen(path.c_str(), "rb")) {
      char block[1 << 14];
      size_t n = 0;
      bool copied = true;
      // The loop stops at end of file, on a read error, or on a short write. The ferror check
      // afterwards tells a read error apart from a normal end.
      while (copied && (n = std::fread(block, 1, sizeof block, old)) > 0)
        copied = std::fwrite(block, 1, n, out) == n;
      copied = copied && std::ferror(old) == 0;
      std::fclose(old);
      if (!copied) {
        // errno is taken before fclose, which may overwrite it, so the caller sees why the copy
        // failed.
        const int error = errno;
        std::fclose(out);
        errno = error;
        return nullptr;
      }
    }
  }
  // This replaces any earlier entry for the path, which outside a run's end may be a failed one.
  files[path] = std::move(fresh);
  return out;
}

section_outcome storage_content_file_writes::write_section(
    const std::string& path, bool append, const std::function<void(std::FILE*)>& text) {
  std::FILE* out = open_section(path, append);
  if (out == nullptr) {
    section_failed(path);
    return {section_outcome::step::not_opened, errno};
  }
  try {
    text(out);
  } catch (...) {
    std::fclose(out);
    section_failed(path);
    throw;
  }
  const bool written = std::ferror(out) == 0;
  // errno is taken before fclose. When the write already failed, that earlier error is the one
  // reported. When only the close failed, the close's errno is used instead.
  int error = errno;
  if (std::fclose(out) != 0 || !written) {
    // A stream that took every byte fails at its close: that error counts.
    if (written) error = errno;
    errno = error;
    section_failed(path);
    return {section_outcome::step::not_written, errno};
  }
  // Outside a run's end this is where the rename happens, so a failed rename still reports the
  // section as not written.
  if (!section_done(path)) return {section_outcome::step::not_written, errno};
  return {};
}

void storage_content_file_writes::section_failed(const std::string& path) {
  // EIO stands in when errno is zero, so a failure never carries error 0.
  const int error = errno != 0 ? errno : EIO;
  auto found = files.find(path);
  if (found == files.end()) {
    // A file that could not even be opened is remembered at a run's end.
    if (!deferred) return;
    found = files.emplace(path, std::make_unique<entry>(run, path)).first;
  }
  // Only the first failure's error is kept, so later failures of the same path do not hide the
  // cause.
  if (!found->second->failed) found->second->error = error;
  found->second->failed = true;
  found->second->file.discard();
  errno = error;
}

bool storage_content_file_writes::first_failed(std::string& path, int& error) const {
  // files is a std::map, so this is the failed path that sorts first.
  for (const auto& [name, e] : files)
    if (e->failed) {
      path = name;
      error = e->error;
      return true;
    }
  return false;
}

bool storage_content_file_writes::section_done(const std::string& path) {
  // During a run's end nothing is renamed here. commit_all does it later.
  if (deferred) return true;
  auto found = files.find(path);
  if (found == files.end()) return true;
  const bool ok = !found->second->failed && found->second->file.commit_at_once();
  const int error = errno;
  // The entry is dropped whether or not the rename worked. errno is restored afterwards, since
  // destroying the entry may change it.
  files.erase(found);
  errno = error;
  return ok;
}

const std::string* storage_content_file_writes::temporary_of(const std::string& path) const {
  const auto found = files.find(path);
  if (found == files.end() || found->second->failed) return nullptr;
  return &found->second->file.temporary();
}

const std::string* storage_content_file_writes::destination_of(const std::string& path) const {
  const auto found = files.find(path);
  if (found == files.end() || found->second->failed) return nullptr;
  const pending_file& file = found->second->file;
  // Written in place (a device): nothing is renamed onto it.
  if (file.temporary() == file.target()) return nullptr;
  return &file.destination();
}

bool storage_content_file_writes::commit_all(std::string& failed_path) {
  // Cleared first, so sections written after this rename at once again.
  deferred = false;
  bool ok = true;
  for (auto& [path, e] : files) {
    if (e->failed) {
      e->file.discard();
      continue;
    }
    // After the first failed rename, the later complete files are not committed. Only that first
    // path is reported.
    if (ok && !e->file.commit_at_once()) {
      ok = false;
      failed_path = path;
    }
  }
  files.clear();
  return ok;
}

void storage_content_file_writes::discard_all() {
  deferred = false;
  files.clear();
}

// What stands at the name of a file the run opens by name. The run reads
// and writes files: a pipe would hold it in the open, or for ever, until
// something else writes to it or reads it (a signal cannot end an open
// that waits), and a device or a socket holds no file's data. Checked
// before the open, so that such a name is refused naming the file instead.
#pragma once

#include <sys/stat.h>

#include <string>

class DiagStream;

enum class file_use { input, output };

// Why what stat reached at a name cannot be read (input) or written
// (output) by the run; empty for a regular file, for a folder (its open or
// first read fails and says so itself) and, for an output, for a character
// device (/dev/null, where a user may discard an output).
std::string kind_refusal(const struct stat& reached, file_use use);

// kind_refusal of what path reaches (links followed); empty when nothing
// is there.
std::string blocking_file_refusal(const std::string& path, file_use use);

// "the <what> <path> is no regular file: <why>" when path reaches nothing the
// run can read without being held (blocking_file_refusal), empty otherwise.
std::string unreadable_kind_text(const std::string& what, const std::string& path);

// When path reaches nothing the run can read without being held: a FATAL
// entry of unreadable_kind_text, and code is thrown.
void refuse_unreadable_kind(DiagStream& diag, int code, const std::string& what,
                            const std::string& path);

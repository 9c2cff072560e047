// What the log file "modell_<rank>.log" of a process may be. It is only
// ever appended to, so only a plain file of the run's own takes its lines,
// or a character device (/dev/null): never a file reached through a link or
// with other names (a user's file), nor a pipe, which would hold the run
// until something reads it. (Apart from model_log, so that the system's
// file headers stay out of the model objects' sources.)
#pragma once

#include <cstdio>
#include <string>

// "modell_<rank>.log".
std::string model_log_name(int rank);

// Why the file at name cannot take the lines of a log of this run ("it is
// a link", ...); empty when it can, or when there is none.
std::string log_file_refusal(const std::string& name);

// Opens name for appending with the fopen mode ("a", "a+") when it can take
// the lines of a log (made when there is none); null otherwise, errno EINVAL
// when it cannot take them.
std::FILE* open_log_file(const std::string& name, const char* mode);

// The log file "modell_<rank>.log" of a process, the one writer every part
// of the model appends to it through. The file is opened for appending,
// through the run's files (run_files, under the use "log of process
// <rank>"), when the object is made and closed with close() or when the
// object goes. Runs started in one folder share its logs: no run holds a
// log against another, and each appends its records whole. Text
// reaches the file in whole pieces, so that a full disk leaves the lines
// before the failure and no part of a line. A log that cannot be written
// whole is no success: close() reports a failed write or close as a write
// error (code 18), also on the error channel, since the console may lie on
// the same full disk; on a process other than 0 the error reaches process 0
// like any other fatal error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class DiagStream;
class run_files;

class model_log {
 public:
  // Opens "modell_<rank>.log" in directory (empty: the working directory)
  // with the fopen mode ("a"; "a+" keeps the file readable as well).
  model_log(run_files& files, DiagStream& diag, int rank, const std::string& directory = "",
            const char* mode = "a");
  // Appends the text still held and closes the file without a report: on
  // the way out of an error, which ends the run already.
  ~model_log();
  model_log(const model_log&) = delete;
  model_log& operator=(const model_log&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // The errno of an open that failed, 0 when the file opened (EINVAL when
  // it cannot take a log's lines, log_file_refusal).
  int open_error() const { return open_error_; }
  // The file as opened: the directory in front of "modell_<rank>.log".
  const std::string& name() const { return name_; }

  // Appends text; the text of a log that did not open is lost.
  void write(std::string_view text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the text still held and closes the file. When any of the text
  // did not reach the file: "FATAL: write error <name>: <reason> ! (18)"
  // and code 18. Nothing happens once closed or when the file did not open.
  void close();

 private:
  // Appends what is held as one block; the first failure is kept.
  void write_held() noexcept;

  DiagStream& diag_;
  std::string name_;
  std::FILE* file_ = nullptr;
  int open_error_ = 0;
  std::string held_;
  int write_error_ = 0;  // errno of the first failed write or close
  bool failed_ = false;
};

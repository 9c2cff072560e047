// What the grid and stack files need of the message-passing layer: agreeing
// on a failure so that every process stops with the same code instead of
// waiting for a process that has already given up, and reading and writing
// binary files through MPI-IO in pieces that respect its int counts.
#pragma once

#include <mpi.h>

#include <string>
#include <utility>
#include <vector>

#include "modelbase/communicator.h"

class DiagStream;
class pending_file;

// A failure of a file operation: the code and the text of its entry after
// "FATAL: " (empty when the entry has been written already), and what this
// program adds to that entry, in an entry of its own after it (empty: none).
struct file_failure {
  file_failure() = default;
  file_failure(int code_in, std::string text_in, std::string detail_in = {})
      : code(code_in), text(std::move(text_in)), detail(std::move(detail_in)) {}
  int code = 0;
  std::string text;
  std::string detail;
};

// Writes the entry (when it has a text) and the detail's, and throws the
// code.
[[noreturn]] void throw_failure(DiagStream& diag, const file_failure& failure);

// Collective: the failure of the lowest failing process, on every process
// (code 0 when none failed).
file_failure agreed_failure(const communicator& comm, const file_failure& mine);

// Collective: when any process failed, every process writes the entry of the
// lowest failing process and throws its code; otherwise returns.
void settle_failures(const communicator& comm, DiagStream& diag, const file_failure& mine);

// ": " and the message-passing layer's text of an error code of its file
// interface (which reports no errno); empty for MPI_SUCCESS.
std::string mpi_error_text(int mpi_error);

// A text of process root (0 unless given) to every process.
void broadcast_string(const communicator& comm, std::string& text, int root = 0);

// Opens path read-only for this process alone (its own communicator), so
// that a process that cannot reach the file never leaves the others waiting
// inside a collective open; the caller settles the failures of all processes
// together afterwards. On failure, file is MPI_FILE_NULL and the result holds
// code 21 with the path, the reason and this process's number.
file_failure open_own_reader(const communicator& comm, const std::string& path, MPI_File& file);

// Collective: whether every process can open path for reading (an open on
// its own communicator, then one reduction).
bool every_process_opens(const communicator& comm, const std::string& path);

// Reads up to bytes bytes at offset (independent I/O); returns the number of
// bytes read, less at the end of the file or on an error.
long long mpi_read_at(MPI_File file, long long offset, unsigned char* buffer, long long bytes);

// Runs of bytes of one process in a file: (offset from the data start, length),
// in increasing order, not overlapping.
using byte_runs = std::vector<std::pair<long long, long long>>;

// Collective: every process writes its runs, whose bytes follow each other in
// buffer, through a file view starting at data_start. False when the view or
// a write failed on this process, with reason (": " and what failed) set.
bool mpi_write_runs(const communicator& comm, MPI_File file, long long data_start,
                    const byte_runs& runs, const std::vector<unsigned char>& buffer,
                    std::string& reason);

// The entries of an output file that cannot be made or opened (code 26,
// mode "text" or "binary") and of one that cannot be written (code 18).
std::string output_create_error(const std::string& path, const std::string& mode,
                                const std::string& reason);
std::string output_write_error(const std::string& path, const std::string& reason);

// Collective: process 0 makes the temporary of pending (the others pass
// none), every process opens it for writing, and it gets its whole length of
// bytes. A failure to make or open it is settled on all processes (26); a
// failure to size it is left in failure (18).
// With mapped given, process 0 first tries to reserve the file's blocks
// (mapped_output): where that works no MPI-IO file is opened (the result is
// MPI_FILE_NULL) and mapped gets the temporary's name on every process, for
// writes through mapped_output; otherwise mapped is left empty.
MPI_File open_shared_temporary(const communicator& comm, DiagStream& diag, const std::string& path,
                               const std::string& mode, pending_file* pending, long long bytes,
                               file_failure& failure, std::string* mapped = nullptr);

// Independent: writes bytes at offset in pieces of int counts. Does nothing
// when failure holds one already; sets it (18) when a write fails or falls
// short.
void mpi_write_at(MPI_File file, long long offset, const void* data, long long bytes,
                  const std::string& path, file_failure& failure);

// What reading a grid file and reading a stack file share: process 0 opens
// the file and checks its header, tells the others what it found, and the
// rows of a binary body are read in pieces, on process 0 from its stream or
// by every process at its own rows through MPI-IO.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "modelbase/communicator.h"
#include "modelbase/gridfile_format.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/gridtypes.h"
#include "modelbase/modelobject.h"

// What process 0 tells the others of the file it opened: the code of its
// failure (0: none), the format, the levels of a stack, where the cells of a
// text grid start and the six measures of the header.
struct file_header_packet {
  int code = 0;
  int format = 0;
  int levels = 0;
  long long body_offset = 0;
  double values[6] = {0, 0, 0, 0, 0, 0};
};

// The packet of a header that passed its checks.
void pack_header(file_header_packet& packet, grid_format format, const grid_header& header);

// Process 0: runs the header stage; a file_failure it throws reaches the
// other processes through the packet (when collective) and is then thrown
// with its entry.
void check_header_on_process_0(const communicator& comm, DiagStream& diag,
                               file_header_packet& packet, bool collective,
                               const std::function<void()>& stage);

// Collective: the packet and path of process 0 on every process. A failure of
// process 0 (which wrote its entry) stops every other process with its code;
// the others take the file's header (the measures and, of a stack, the
// levels). Ends in a barrier.
void share_file_header(const communicator& comm, int rank, file_header_packet& packet,
                       std::string& path, grid_header& file_header);

// The entry of a file whose measures differ from the model's, then the file
// closed (its failure code 23 with close_text) and code 24 thrown as a
// file_failure without a text (the entry is written).
[[noreturn]] void fail_measures_mismatch(DiagStream& diag, const grid_store* store,
                                         const std::string& path, const std::string& object_name,
                                         const grid_measures& model, const grid_header& header,
                                         bool stack_file, owned_file& file,
                                         const std::string& close_text);

// Where row r of the cells goes: row_values values one after the other.
using row_destination = std::function<double*(int row)>;
// The failure of a short read: the value number (from 0) of the body where
// the data ended.
using short_read_failure = std::function<file_failure(long long value_index)>;

// Rows 1..nrows of a binary body from process 0's stream, which stands at
// the first value; throws the short read's failure.
void read_binary_body(std::FILE* file, grid_format format, int nrows, long long row_values,
                      const row_destination& row_of, const short_read_failure& short_read);

// Rows first..last of a binary body through MPI-IO, every process its own;
// a failure to close the file is code 23 with close_text and the reason.
file_failure read_binary_rows_parallel(const communicator& comm, const std::string& path,
                                       grid_format format, int first, int last,
                                       long long row_values, const row_destination& row_of,
                                       const short_read_failure& short_read,
                                       const std::string& close_text);

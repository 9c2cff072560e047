// Text grids of a divided grid, formatted and written where the cells are:
// every process formats an equal share of the rows and writes them at their
// place in the file, which the lengths of all lines give; process 0 adds the
// header. The file is the one process 0 writes from a gathered copy (owners'
// values, nodata on cells of no process), byte for byte.
//
// The shares are equal in rows, not in cells: a band over the basin's ragged
// edge has many rows with few cells, and a line costs the same whatever its
// cells. The owners of a row's cells outside their own share send the row
// (nodata where they own no cell) to the process whose share holds it.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/gridfile_format.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/gridstore.h"
#include "modelbase/mapped_output.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"
#include "modelbase/signals.h"
#include "modelbase/textutil.h"

namespace {

constexpr int SHARED_ROWS_TAG = 0;  // the rows one process sends another

// First row of process p's share of rows 1..rows among processes.
int share_first(int p, int rows, int processes) {
  return 1 + static_cast<int>(static_cast<long long>(p) * rows / processes);
}

// The process whose share holds row.
int share_of(int row, int rows, int processes) {
  int p = static_cast<int>(static_cast<long long>(row - 1) * processes / rows);
  while (p + 1 < processes && share_first(p + 1, rows, processes) <= row) ++p;
  while (p > 0 && share_first(p, rows, processes) > row) --p;
  return p;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a process needs to know of the division to share out rows.
struct band_layout {
  const grid_matrix& regions;
  int nrows = 0;
  int ncols = 0;
  int rank = 0;
  int processes = 1;
  int own_first = 0;
  int own_last = 0;
  int share_begin = 0;  // this process's share: share_begin..share_end
  int share_end = 0;
  double nodata = 0;
};

// Own rows outside the own share, per process whose share holds them: whole
// rows, nodata where this process owns no cell, in row order.
struct rows_to_send {
  std::vector<std::vector<int>> rows;
  std::vector<std::unique_ptr<double[]>> values;  // the rows of each process in one block
};

rows_to_send rows_outside_share(const band_layout& b, const grid_matrix& grid) {
  const auto me = static_cast<double>(b.rank);
  const auto processes = static_cast<size_t>(b.processes);
  const auto row_len = static_cast<size_t>(b.ncols);
  rows_to_send out;
  out.rows.resize(processes);
  for (int row = b.own_first; row <= b.own_last; ++row) {
    if (row >= b.share_begin && row <= b.share_end) continue;
    const double* owners = b.regions[row];
    if (owners == nullptr || grid[row] == nullptr ||
        std::find(owners + 1, owners + b.ncols + 1, me) == owners + b.ncols + 1)
      continue;
    out.rows[static_cast<size_t>(share_of(row, b.nrows, b.processes))].push_back(row);
  }
  // Each process's rows in one block of its final size: a block grown row by
  // row copied itself over and over into fresh pages.
  out.values.resize(processes);
  for (size_t q = 0; q < processes; ++q) {
    if (out.rows[q].empty()) continue;
    out.values[q] = std::make_unique_for_overwrite<double[]>(out.rows[q].size() * row_len);
    double* values = out.values[q].get();
    for (int row : out.rows[q]) {
      const double* owners = b.regions[row];
      const double* own_values = grid[row];
      for (int col = 1; col <= b.ncols; ++col)
        *values++ = owners[col] == me ? own_values[col] : b.nodata;
    }
  }
  return out;
}

// The rows other processes sent for the own share: their numbers and their
// cells, one row after the other.
struct received_rows {
  std::vector<int> rows;
  std::unique_ptr<double[]> values;
};

// Collective: every process sends its rows outside its share and receives
// the rows of its share.
received_rows exchange_share_rows(const communicator& comm, const band_layout& b,
                                  const rows_to_send& out) {
  const auto processes = static_cast<size_t>(b.processes);
  const auto row_len = static_cast<size_t>(b.ncols);
  std::vector<int> send_counts(processes);
  std::vector<int> receive_counts(processes);
  for (size_t q = 0; q < processes; ++q) send_counts[q] = static_cast<int>(out.rows[q].size());
  MPI_Alltoall(send_counts.data(), 1, MPI_INT, receive_counts.data(), 1, MPI_INT, comm.handle());
  std::vector<int> send_at(processes + 1, 0);
  std::vector<int> receive_at(processes + 1, 0);
  std::vector<int> sent_rows;
  for (size_t q = 0; q < processes; ++q) {
    send_at[q + 1] = send_at[q] + send_counts[q];
    receive_at[q + 1] = receive_at[q] + receive_counts[q];
    sent_rows.insert(sent_rows.end(), out.rows[q].begin(), out.rows[q].end());
  }
  received_rows in;
  in.rows.resize(static_cast<size_t>(receive_at[processes]));
  MPI_Alltoallv(sent_rows.data(), send_counts.data(), send_at.data(), MPI_INT, in.rows.data(),
                receive_counts.data(), receive_at.data(), MPI_INT, comm.handle());
  MPI_Datatype row_type = MPI_DATATYPE_NULL;
  MPI_Type_contiguous(b.ncols, MPI_DOUBLE, &row_type);
  MPI_Type_commit(&row_type);
  in.values = std::make_unique_for_overwrite<double[]>(
      static_cast<size_t>(receive_at[processes]) * row_len);
  std::vector<MPI_Request> requests;
  for (size_t q = 0; q < processes; ++q) {
    if (receive_counts[q] > 0) {
      requests.emplace_back();
      MPI_Irecv(in.values.get() + static_cast<size_t>(receive_at[q]) * row_len, receive_counts[q],
                row_type, static_cast<int>(q), SHARED_ROWS_TAG, comm.handle(), &requests.back());
    }
    if (send_counts[q] > 0) {
      requests.emplace_back();
      MPI_Isend(out.values[q].get(), send_counts[q], row_type, static_cast<int>(q),
                SHARED_ROWS_TAG, comm.handle(), &requests.back());
    }
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  MPI_Type_free(&row_type);
  return in;
}

// The lines of the own share, in row order, and the length of each line
// (index: row; 0 elsewhere).
struct share_text {
  std::unique_ptr<char[]> chars;
  size_t size = 0;
  std::vector<long long> line_bytes;
};

share_text format_share(const band_layout& b, const grid_matrix& grid, const received_rows& in) {
  const auto me = static_cast<double>(b.rank);
  const auto row_len = static_cast<size_t>(b.ncols);
  const int ncols = b.ncols;
  const double nodata = b.nodata;
  // The rows received for each row of the share, in the order of their senders.
  const int share_rows = std::max(b.share_end - b.share_begin + 1, 0);
  // Each points at column 1 of a received row.
  std::vector<std::vector<const double*>> sent_for(static_cast<size_t>(share_rows));
  for (size_t k = 0; k < in.rows.size(); ++k)
    sent_for[static_cast<size_t>(in.rows[k] - b.share_begin)].push_back(in.values.get() +
                                                                        k * row_len);

  share_text out;
  out.line_bytes.assign(static_cast<size_t>(b.nrows) + 1, 0);
  std::vector<double> values(static_cast<size_t>(ncols) + 1);
  // The lines go straight into one buffer sized for the longest text they can
  // have; pages beyond the text are never touched.
  const size_t line_capacity = static_cast<size_t>(ncols) * FORMATTED_VALUE_CHARS + 1;
  out.chars =
      std::make_unique_for_overwrite<char[]>(static_cast<size_t>(share_rows) * line_capacity + 1);
  const std::string nodata_text = format_g(nodata);
  for (int row = b.share_begin; row <= b.share_end; ++row) {
    char* const line = out.chars.get() + out.size;
    const double* owners = row >= b.own_first && row <= b.own_last ? b.regions[row] : nullptr;
    const double* own_values = owners != nullptr ? grid[row] : nullptr;
    if (own_values != nullptr) {
      // Own cells take their values, every other cell is nodata (a select
      // the compiler vectorises).
      for (int col = 1; col <= ncols; ++col)
        values[static_cast<size_t>(col)] = owners[col] == me ? own_values[col] : nodata;
    } else {
      std::fill(values.begin(), values.end(), nodata);
    }
    // A sender's row holds nodata, bit for bit, on every cell it does not own.
    for (const double* sent : sent_for[static_cast<size_t>(row - b.share_begin)])
      for (int col = 1; col <= ncols; ++col)
        if (!same_bits(sent[col - 1], nodata)) values[static_cast<size_t>(col)] = sent[col - 1];
    char* end = format_g_row(line, values.data(), ncols, nodata, nodata_text);
    *end++ = '\n';
    out.size += static_cast<size_t>(end - line);
    out.line_bytes[static_cast<size_t>(row)] = static_cast<long long>(end - line);
  }
  return out;
}

// This process's bytes as pieces of the file: (offset, text).
using file_pieces = std::vector<std::pair<long long, std::string_view>>;

// Collective: every line's place in the file (each process knows the lengths
// of its own lines, process 0 the header's); the pieces of this process and
// the length of the file.
file_pieces place_share(const communicator& comm, const band_layout& b, share_text& share,
                        const std::string& header_text, long long& file_bytes) {
  const int nrows = b.nrows;
  share.line_bytes[0] = static_cast<long long>(header_text.size());
  MPI_Allreduce(MPI_IN_PLACE, share.line_bytes.data(), nrows + 1, MPI_LONG_LONG, MPI_SUM,
                comm.handle());
  std::vector<long long> line_offset(static_cast<size_t>(nrows) + 2, 0);
  for (int row = 0; row <= nrows; ++row)
    line_offset[static_cast<size_t>(row) + 1] =
        line_offset[static_cast<size_t>(row)] + share.line_bytes[static_cast<size_t>(row)];
  file_bytes = line_offset[static_cast<size_t>(nrows) + 1];
  file_pieces pieces;
  if (b.rank == 0 && !header_text.empty()) pieces.emplace_back(0, header_text);
  if (share.size > 0)
    pieces.emplace_back(line_offset[static_cast<size_t>(b.share_begin)],
                        std::string_view(share.chars.get(), share.size));
  return pieces;
}

// Independent writes: every process puts its own pieces into the file itself
// (a collective write would funnel them through few writers), through a
// mapping where the file's blocks could be reserved; closes the file.
void write_pieces(MPI_File file, const std::string& mapped_path, const file_pieces& pieces,
                  const std::string& path, file_failure& failure) {
  if (file == MPI_FILE_NULL) {
    mapped_output mapped(mapped_path);
    for (const auto& [offset, piece] : pieces)
      if (failure.code == 0 && !mapped.write_at(offset, piece.data(), piece.size()))
        failure = {18, output_write_error(path, errno_text(errno))};
    if (!mapped.close() && failure.code == 0)
      failure = {27, "error closing " + path + errno_text(errno)};
    return;
  }
  for (const auto& [offset, piece] : pieces)
    mpi_write_at(file, offset, piece.data(), static_cast<long long>(piece.size()), path, failure);
  const int closed = MPI_File_close(&file);
  if (closed != MPI_SUCCESS && failure.code == 0)
    failure = {27, "error closing " + path + mpi_error_text(closed)};
}

}  // namespace

void modelobject::write_text_grid_bands(const std::string& file_name, const grid_matrix& grid) {
  const band_layout layout{*mpi_regions,
                           nrows,
                           ncols,
                           rank,
                           process_count,
                           std::max(first_row, 1),
                           std::min(last_row, nrows),
                           share_first(rank, nrows, process_count),
                           share_first(rank + 1, nrows, process_count) - 1,
                           nodata};
  const rows_to_send out = rows_outside_share(layout, grid);
  const received_rows in = exchange_share_rows(comm(), layout, out);
  share_text share = format_share(layout, grid, in);

  // Process 0 writes the header.
  const grid_measures model{ncols, nrows, xllcorner, yllcorner, cellsize, nodata};
  std::string header_text;
  if (rank == 0) header_text = text_grid_header(model);
  long long file_bytes = 0;
  const file_pieces pieces = place_share(comm(), layout, share, header_text, file_bytes);

  // Process 0 knows the files the run read; it decides the name (empty: not
  // written) and makes the temporary file all processes write into.
  file_operation_guard guard(sigint_after::arm);
  std::string path;
  if (rank == 0) {
    path = file_name;
    if (output_directory != nullptr) prefix_directory(*output_directory, path);
    path = output_path_sparing_inputs(*diag, files(), store, path, output_directory);
  }
  broadcast_string(comm(), path);
  if (path.empty()) return;
  std::optional<pending_file> pending;
  if (rank == 0) pending.emplace(files(), path, "grid output");
  file_failure failure;
  std::string mapped_path;
  MPI_File file = open_shared_temporary(comm(), *diag, path, "text",
                                        pending ? &*pending : nullptr, file_bytes, failure,
                                        &mapped_path);
  write_pieces(file, mapped_path, pieces, path, failure);
  if (rank == 0) file_header = model_header();
  // Every process has closed the file: a failure anywhere removes the
  // temporary on process 0, success renames it once.
  settle_failures(comm(), *diag, failure);
  if (rank == 0 && !pending->commit())
    failure = {26, output_create_error(path, "text", errno_text(errno))};
  settle_failures(comm(), *diag, failure);
}

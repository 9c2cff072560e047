/*
 * Reads the header and binary body of grid and stack files, with process 0 checking the header and
 * the other processes learning the outcome from it. On a failed header stage,
 * check_header_on_process_0 broadcasts the packet with its code. That broadcast meets the one in
 * share_file_header on the other processes, which then stop with the code, or else take the path
 * and rebuild the header from the packet. Binary rows are read either sequentially from process
 * 0's stream or by each process at its own rows through MPI-IO.
 */
#include "modelbase/gridfile_reading.h"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/textutil.h"

namespace {

// 64 MiB: with rows of 1000 doubles (8000 bytes), a piece holds 67108864 / 8000 = 8388 rows.
constexpr long long READ_PIECE_BYTES = 1LL << 26;  // [bytes] of one parallel read

// Little-endian doubles are already the cells' values: each row goes
// straight into its place, with no buffer and no decoding.
bool read_in_place(grid_format format) {
  return std::endian::native == std::endian::little && format == grid_format::binary_double;
}

}  // namespace

void pack_header(file_header_packet& packet, grid_format format, const grid_header& header) {
  packet.format = static_cast<int>(format);
  const auto values = header_values(header);
  // Only the format and the six measures are set here; code, levels and body_offset are left as
  // the caller set them.
  for (int i = 0; i < 6; ++i) packet.values[i] = values[static_cast<size_t>(i)];
}

void check_header_on_process_0(const communicator& comm, DiagStream& diag,
                               file_header_packet& packet, bool collective,
                               const std::function<void()>& stage) {
  try {
    stage();
  } catch (const file_failure& failure) {
    packet.code = failure.code;
    if (!collective) throw_failure(diag, failure);
    // Matches the broadcast in share_file_header on the other processes, so they receive the
    // failure code instead of waiting; without collective nobody else is listening.
    MPI_Bcast(&packet, sizeof packet, MPI_BYTE, 0, comm.handle());
    throw_failure(diag, failure);
  }
}

void share_file_header(const communicator& comm, int rank, file_header_packet& packet,
                       std::string& path, grid_header& file_header) {
  MPI_Bcast(&packet, sizeof packet, MPI_BYTE, 0, comm.handle());
  // Process 0 has written the entry; the others stop with its code.
  if (packet.code != 0) throw packet.code;
  broadcast_string(comm, path);
  if (rank != 0) {
    // Only slots 0..5 and 11 (the levels) are filled; the rest stay zero for header_from_values.
    std::array<double, 12> values{};
    for (int i = 0; i < 6; ++i) values[static_cast<size_t>(i)] = packet.values[i];
    values[11] = packet.levels;
    file_header = header_from_values(values);
  }
  MPI_Barrier(comm.handle());
}

void fail_measures_mismatch(DiagStream& diag, const grid_store* store, const std::string& path,
                            const std::string& object_name, const grid_measures& model,
                            const grid_header& header, bool stack_file, owned_file& file,
                            const std::string& close_text) {
  // Slot 1 of the store supplies the zone file's name for the entry; without a store or a name it
  // is empty.
  const grid_entry* zone = store != nullptr ? &(*store)[1] : nullptr;
  const std::string zone_file = zone != nullptr && zone->file_name ? *zone->file_name : "";
  // Written before the file is closed: a failure to close follows it.
  diag_entry(diag, "FATAL: ",
             measures_mismatch_text(path, object_name, zone_file, model, header, stack_file));
  diag_entry(diag, "FATAL: ", measures_named_text(model, header, stack_file));
  std::FILE* raw = file.release();
  if (raw != nullptr && std::fclose(raw) != 0) {
    const int error = errno;
    throw file_failure{23, close_text + errno_text(error)};
  }
  // Code 24 carries no text because both entries are already written.
  throw file_failure{24, ""};
}

void read_binary_body(std::FILE* file, grid_format format, int nrows, long long row_values,
                      const row_destination& row_of, const short_read_failure& short_read) {
  const size_t size = value_bytes(format);
  const auto count = static_cast<size_t>(row_values);
  if (read_in_place(format)) {
    for (int row = 1; row <= nrows; ++row) {
      const size_t got = std::fread(row_of(row), size, count, file);
      if (got != count)
        throw short_read((static_cast<long long>(row) - 1) * row_values +
                         static_cast<long long>(got));
    }
    return;
  }
  // One row's buffer, reused for every row before decoding into its destination.
  std::vector<unsigned char> bytes(count * size);
  for (int row = 1; row <= nrows; ++row) {
    const size_t got = std::fread(bytes.data(), size, count, file);
    if (got != count)
      throw short_read((static_cast<long long>(row) - 1) * row_values +
                       static_cast<long long>(got));
    decode_values(bytes.data(), count, format, row_of(row));
  }
}

file_failure read_binary_rows_parallel(const communicator& comm, const std::string& path,
                                       grid_format format, int first, int last,
                                       long long row_values, const row_destination& row_of,
                                       const short_read_failure& short_read,
                                       const std::string& close_text) {
  MPI_File file;
  file_failure failure = open_own_reader(comm, path, file);
  if (failure.code != 0) return failure;
  const long long size = static_cast<long long>(value_bytes(format));
  const long long row_bytes = row_values * size;
  // In place: a piece is one row; else as many rows as fit into one piece.
  const int rows_per_piece =
      read_in_place(format)
          ? 1
          : static_cast<int>(std::max(1LL, READ_PIECE_BYTES / std::max(1LL, row_bytes)));
  std::vector<unsigned char> piece;
  for (int row = first; row <= last; row += rows_per_piece) {
    const int rows = std::min(rows_per_piece, last - row + 1);
    const long long bytes = rows * row_bytes;
    const long long first_value = (static_cast<long long>(row) - 1) * row_values;
    unsigned char* target = nullptr;
    if (read_in_place(format)) {
      target = reinterpret_cast<unsigned char*>(row_of(row));
    } else {
      piece.resize(static_cast<size_t>(bytes));
      target = piece.data();
    }
    // The body starts after BINARY_HEADER_COUNT values of the same width, so value v lies at byte
    // (v + BINARY_HEADER_COUNT) * size.
    const long long got = mpi_read_at(file, (first_value + BINARY_HEADER_COUNT) * size, target,
                                      bytes);
    if (got != bytes) {
      // Partial values are dropped by the integer division, so the index names the first value not
      // read in full.
      failure = short_read(first_value + got / size);
      break;
    }
    if (!read_in_place(format))
      for (int i = 0; i < rows; ++i)
        decode_values(piece.data() + i * row_bytes, static_cast<size_t>(row_values), format,
                      row_of(row + i));
  }
  // The file is closed even after a short read; a close failure is reported only when nothing
  // failed before.
  const int closed = MPI_File_close(&file);
  if (closed != MPI_SUCCESS && failure.code == 0)
    failure = {23, close_text + mpi_error_text(closed)};
  return failure;
}

// Grid files of the model object: reading a text, binary or GIF grid with the
// check of its measures, the distribution of its rows and the filling of
// holes; writing text and binary grids.
//
// Every step that involves other processes ends with an agreement on
// failures, so that all processes stop with the same code (process 0 reports
// it) instead of waiting in a transfer for a process that has given up.
#include <mpi.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "modelbase/diagstream.h"
#include "modelbase/file_kind.h"
#include "modelbase/signals.h"
#include "modelbase/gifgrid.h"
#include "modelbase/gridfile_format.h"
#include "modelbase/gridfile_holes.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/gridfile_reading.h"
#include "modelbase/gridfile_text_parallel.h"
#include "modelbase/gridstore.h"
#include "modelbase/run_files.h"
#include "modelbase/model_log.h"
#include "modelbase/modelobject.h"
#include "modelbase/textutil.h"

namespace {

constexpr int OPEN_ATTEMPTS = 6;
constexpr int RETRY_WAIT_MS = 200;                 // [ms] between two open attempts

std::string directory_path(const std::string& name, const std::string* directory) {
  std::string path = name;
  if (directory != nullptr) prefix_directory(*directory, path);
  return path;
}

bool holds_row(const grid_matrix& grid, int row, int ncols) {
  return row >= 0 && row < grid.pointer_count() && grid[row] != nullptr && grid.last_col() >= ncols;
}

// Opens for binary reading, with five retries 200 ms apart; null when the
// sixth attempt fails too (the retry entries written, error its errno).
owned_file open_with_retries(DiagStream& diag, const std::string& path, int& error) {
  for (int attempt = 1;; ++attempt) {
    owned_file file(std::fopen(path.c_str(), "rb"));
    error = file ? 0 : errno;
    if (file || attempt == OPEN_ATTEMPTS) return file;
    diag_entry(diag, "FATAL: error opening ", path, errno_text(error), ". Will try again in ",
               RETRY_WAIT_MS, " ms... (retriesleft = ", OPEN_ATTEMPTS - attempt, ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_WAIT_MS));
  }
}

// Closes a stream; a failure is a file_failure of code with text and the
// reason.
void close_or_fail(owned_file& file, int code, const std::string& text) {
  std::FILE* raw = file.release();
  if (raw == nullptr || std::fclose(raw) == 0) return;
  const int error = errno;
  throw file_failure{code, text + errno_text(error)};
}

// What process 0 holds of the file it reads.
struct grid_source {
  owned_file file;
  grid_format format = grid_format::unknown;
  grid_header header;
  std::optional<text_scanner> scanner;  // text grids: header and body
  long long body_offset = 0;            // text grids: where the cells start
};

void read_text_header(grid_source& src, const std::string& path) {
  std::rewind(src.file.get());
  src.scanner.emplace(src.file.get());
  grid_header header;
  const text_header_read read = read_text_grid_header(*src.scanner, header);
  if (read.bad_word) throw file_failure{22, header_word_text(read, path)};
  if (read.failed_pair != 0)
    throw file_failure{22, "error reading ascii value #" + std::to_string(read.failed_pair) +
                               " from " + path};
  src.header = header;
  src.body_offset = src.scanner->consumed();
}

// Measures no grid can have, and a file too small (or a binary file too
// large) for the cells it declares, stop the reading before anything is sized
// by them.
void check_declared_grid(grid_source& src, const std::string& path) {
  const std::string problem = declared_grid_text(src.format, src.header, src.file.get(), path);
  if (!problem.empty()) throw file_failure{22, problem};
}

void read_binary_header(grid_source& src, const std::string& path) {
  const size_t size = value_bytes(src.format);
  std::rewind(src.file.get());
  unsigned char bytes[FORMAT_PROBE_BYTES];
  const size_t got = std::fread(bytes, size, BINARY_HEADER_COUNT, src.file.get());
  if (got < BINARY_HEADER_COUNT) {
    if (src.format == grid_format::binary_double)
      throw file_failure{22, "error reading double value from the header of " + path};
    throw file_failure{22, "error reading double value #" + std::to_string(got + 1) +
                               " from the header of " + path};
  }
  src.header = decode_binary_header(bytes, src.format);
}

void read_text_rows(grid_source& src, const std::string& path, grid_matrix& grid, int nrows,
                    int ncols, bool keep_nonfinite) {
  std::string word_entry;
  const std::string failure = read_text_grid_rows(
      *src.scanner, path, nrows, ncols, [&](int row) { return grid[row]; }, keep_nonfinite,
      &word_entry);
  if (!failure.empty()) throw file_failure{22, failure, word_entry};
}

void read_gif_grid(const std::string& path, grid_matrix& grid, const grid_measures& model,
                   const gif_georeference& geo, const gif_mapping& mapping) {
  try {
    GifReader reader(path);
    int width = 0;
    int height = 0;
    reader.read_header(width, height);
    gif_raster raster(height, width);
    reader.decode(raster);
    resample_gif_to_grid(raster, geo, model, grid);
    map_gif_classes(grid, model.nrows, model.ncols, mapping);
  } catch (const gif_decode_error& error) {
    throw file_failure{22, "error reading GIF " + path + " (" + error.text + ")"};
  } catch (const std::bad_alloc&) {
    throw file_failure{22, "error reading GIF " + path + " (not enough memory for the image)"};
  }
}

// Hole filling on process 0's whole grid, with its entries and log lines.
void fill_holes(DiagStream& diag, run_files& files, const std::string& path, grid_matrix& grid,
                const grid_measures& model, const grid_matrix* zone, const hole_fill_params& params,
                bool verbose) {
  if (verbose) diag_entry(diag, "... ", path, " checking nodata values and replace");
  model_log log(files, diag, 0);
  if (!log.is_open())
    throw file_failure{5, "error opening log file " + log.name() + errno_text(log.open_error())};
  const hole_fill_result result = fill_grid_holes(grid, model.nrows, model.ncols, zone, params);
  for (const filled_hole& hole : result.filled) {
    diag_entry(diag, "DEBUG: ", "y: ", hole.row, " x: ", hole.col, "in ", path, ": ",
               hole.old_value, " replaced by ", hole.new_value);
    log.printf("y: %d x: %d  in %s %lf replaced by %lf!\n", hole.row, hole.col, path.c_str(),
               hole.old_value, hole.new_value);
  }
  if (result.too_big) {
    // The log keeps the line: it is written as the object goes.
    log.printf("In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), result.big_col,
               result.big_row);
    throw file_failure{25, "In " + path +
                               " is a too big hole at x/y = " + std::to_string(result.big_col) +
                               "/" + std::to_string(result.big_row) + "!"};
  }
  if (result.count > 0) {
    diag_entry(diag, "DEBUG: In ", path, ": ", result.count, " nodata values replaced!");
    log.printf("in %s: %ld nodata values replaced!\n\n", path.c_str(), result.count);
  }
  log.close();
}

// What work throws, as a failure to settle: a failure as it stands, a bare
// code without a text; no failure when work returns.
template <class Work>
file_failure failure_of(Work&& work) {
  try {
    work();
  } catch (const file_failure& f) {
    return f;
  } catch (int code) {
    return {code, ""};
  }
  return {};
}

// Process 0: opens the file, recognises its format, reads and checks the
// header and measures; throws a file_failure.
void open_grid_on_process_0(DiagStream& diag, run_files& files, grid_store* store,
                            const std::string& path, const std::string& object_name,
                            const grid_measures& model,
                            const grid_header& image_header, bool verbose, grid_source& src) {
  // Checked before the open, which a pipe would hold (a retry would open
  // it again).
  const std::string kind = unreadable_kind_text("grid file", path);
  if (!kind.empty()) throw file_failure{21, kind};
  int open_error = 0;
  src.file = open_with_retries(diag, path, open_error);
  if (!src.file)
    throw file_failure{21, "still error opening " + path + errno_text(open_error) + " - no retry."};
  files.note_read(path);  // no output may replace it
  unsigned char probe[FORMAT_PROBE_BYTES];
  const size_t got = std::fread(probe, 1, sizeof probe, src.file.get());
  src.format = detect_grid_format(probe, got);
  if (src.format == grid_format::unknown)
    throw file_failure{22,
                       "could not recognise file format (neither ascii, nor single, double, "
                       "or GIF) for " +
                           path};
  if (verbose) diag_entry(diag, "reading ", path, " for ", object_name, "...");
  if (src.format == grid_format::text) {
    read_text_header(src, path);
  } else if (src.format == grid_format::gif) {
    src.header = image_header;  // an image has none: the model's
  } else {
    read_binary_header(src, path);
  }
  if (src.format != grid_format::gif) check_declared_grid(src, path);
  if (!grid_file_fits(model, src.header))
    fail_measures_mismatch(diag, store, path, object_name, model, src.header, false, src.file,
                           "error closing grid " + path);
}

// Which rows a process reads or prepares, and who reads them how.
struct grid_read_plan {
  bool binary = false;
  bool text_together = false;  // text parsed by all processes together
  bool parallel = false;       // binary rows read by every process itself
  bool whole = false;          // process 0 reads the whole grid
  bool nothing = false;        // this process takes no rows
  int band_first = 0;          // own rows and, with halo, one more each side
  int band_last = 0;
  int read_first = 0;
  int read_last = 0;
  bool whole_made_later = false;  // process 0 makes its grid while the others parse
  bool process_0_parses = true;
};

// What the stages of reading a grid take of the model object.
struct grid_reading {
  memory_handling& alloc;
  const communicator& comm;
  DiagStream& diag;
  run_files& files;
  int rank = 0;
  grid_measures model;
  std::string path;
  bool keep_nonfinite = false;  // text cells "nan" and "inf" read as binary cells are
};

// The rows each process reads or prepares. Text is parsed by all processes
// together whenever several read collectively and each of them reaches the
// file (processes may work in different folders), into process 0's whole
// grid, which then takes the same way as a grid process 0 read alone.
// Collective when collective.
grid_read_plan plan_grid_read(const grid_reading& r, grid_format format, int first_row,
                              int last_row, int fill_mode, bool allocate, bool keep_full_grid,
                              bool collective, bool with_halo, bool to_process_0_only) {
  const int nrows = r.model.nrows;
  grid_read_plan plan;
  plan.binary = format == grid_format::binary_double || format == grid_format::binary_single;
  int processes = 1;
  MPI_Comm_size(r.comm.handle(), &processes);
  plan.text_together = format == grid_format::text && collective && processes > 1 &&
                       every_process_opens(r.comm, r.path);
  plan.parallel = plan.binary && fill_mode == 0 && !keep_full_grid && collective;
  const bool divided = first_row >= 1 && last_row >= first_row && last_row <= nrows;
  const int own_first = divided ? first_row : 1;
  const int own_last = divided ? last_row : nrows;
  plan.band_first = with_halo && own_first > 1 ? own_first - 1 : own_first;
  plan.band_last = with_halo && own_last < nrows ? own_last + 1 : own_last;
  plan.whole = r.rank == 0 && !plan.parallel;
  plan.nothing = r.rank != 0 && to_process_0_only;
  plan.read_first = plan.whole ? 1 : plan.nothing ? 1 : plan.band_first;
  plan.read_last = plan.whole ? nrows : plan.nothing ? 0 : plan.band_last;
  // Text parsed together: process 0 makes its whole grid while the others
  // parse, and with four processes or more it parses no share itself (making
  // the whole grid costs about as much as parsing a share).
  plan.whole_made_later = plan.text_together && plan.whole && allocate;
  plan.process_0_parses = !(plan.text_together && allocate && processes >= 4);
  return plan;
}

// The rows of grid this process fills: made (allocate) or checked.
file_failure prepare_grid_rows(const grid_reading& r, grid_matrix& grid,
                               const grid_read_plan& plan, grid_format format, bool allocate) {
  const int nrows = r.model.nrows;
  const int ncols = r.model.ncols;
  return failure_of([&] {
    if (plan.nothing || plan.whole_made_later) {
      grid = grid_matrix();  // process 0's whole grid: made while the others parse
    } else if (allocate) {
      // Every cell of the rows is written below: read from a text or binary
      // file, or nodata. A GIF image need not cover the whole grid.
      const bool overwritten =
          format == grid_format::text || plan.binary || (!plan.parallel && !plan.whole);
      const int total = plan.whole ? 0 : nrows;
      grid = overwritten
                 ? r.alloc.matrix_for_overwrite(plan.read_first, plan.read_last, 1, ncols, total)
                 : r.alloc.matrix(plan.read_first, plan.read_last, 1, ncols, total);
      // Rows this process reads itself are overwritten whole; only rows that
      // receive their own cells from process 0 need nodata elsewhere.
      if (!plan.parallel && !plan.whole)
        for (int row = plan.read_first; row <= plan.read_last; ++row)
          std::fill(grid[row] + 1, grid[row] + ncols + 1, r.model.nodata);
    } else {
      bool present = !grid.empty();
      for (int row = plan.read_first; present && row <= plan.read_last; ++row)
        present = holds_row(grid, row, ncols);
      if (!present)
        throw file_failure{22, "error reading grid " + r.path +
                                   " no memory allocated (pointer given to function is NULL)"};
    }
  });
}

// Collective: binary rows read by every process at its own rows, or text
// parsed by all processes together, after process 0 closed its stream.
template <class Settle>
void read_grid_rows_together(const grid_reading& r, grid_matrix& grid, const grid_read_plan& plan,
                             grid_format format, grid_source& src, long long body_offset,
                             Settle&& settle) {
  const std::string& path = r.path;
  const int nrows = r.model.nrows;
  const int ncols = r.model.ncols;
  file_failure failure;
  if (r.rank == 0)
    failure = failure_of([&] {
      src.scanner.reset();
      close_or_fail(src.file, 23, "error closing grid " + path);
    });
  settle(failure);
  if (plan.binary) {
    settle(read_binary_rows_parallel(
        r.comm, path, format, plan.read_first, plan.read_last, ncols,
        [&](int row) { return grid[row] + 1; },
        [&](long long) { return file_failure{22, "error reading double grid " + path}; },
        "error closing grid " + path));
    return;
  }
  auto make_whole = [&] {
    return failure_of([&] { grid = r.alloc.matrix_for_overwrite(1, nrows, 1, ncols, 0); });
  };
  settle(read_text_body_parallel(
      r.comm, path, body_offset, grid, 1, plan.whole ? nrows : 0, nrows, ncols,
      plan.whole_made_later ? std::function<file_failure()>(make_whole) : nullptr,
      plan.process_0_parses, r.keep_nonfinite));
}

// Process 0: the body it reads alone (unless parsed together), the file's
// nodata replaced and the holes filled; throws a file_failure.
void read_grid_on_process_0(const grid_reading& r, grid_matrix& grid, const grid_read_plan& plan,
                            grid_format format, grid_source& src, const grid_matrix* zone,
                            const gif_georeference& geo, const gif_mapping& mapping,
                            const hole_fill_params& holes, bool verbose) {
  const std::string& path = r.path;
  const int nrows = r.model.nrows;
  const int ncols = r.model.ncols;
  if (plan.binary) {
    std::fseek(src.file.get(), static_cast<long>(BINARY_HEADER_COUNT * value_bytes(format)),
               SEEK_SET);
    read_binary_body(
        src.file.get(), format, nrows, ncols, [&](int row) { return grid[row] + 1; },
        [&](long long) { return file_failure{22, "error reading double grid " + path}; });
  } else if (format == grid_format::text) {
    if (!plan.text_together) read_text_rows(src, path, grid, nrows, ncols, r.keep_nonfinite);
  } else {
    read_gif_grid(path, grid, r.model, geo, mapping);
  }
  src.scanner.reset();
  close_or_fail(src.file, 23, "error closing grid " + path);
  // Whatever the fill mode, the file's nodata never reads as a value.
  replace_file_nodata(grid, 1, nrows, ncols, src.header.nodata, r.model.nodata);
  if (holes.fill_mode == 1 || holes.fill_mode == 2)
    fill_holes(r.diag, r.files, path, grid, r.model, zone, holes, verbose);
}

}  // namespace

void modelobject::set_gif_georeference(const grid_matrix* mask, double x_origin, double y_origin,
                                       double cell_size) {
  gif_mask = mask;
  gif_x_origin = x_origin;
  gif_y_origin = y_origin;
  gif_cellsize = cell_size;
}

void modelobject::set_gif_mapping(double f1, double x1, int threshold, double f2, double x2) {
  gif_f1 = f1;
  gif_x1 = x1;
  gif_threshold = threshold;
  gif_f2 = f2;
  gif_x2 = x2;
}

void modelobject::read_grid(const std::string& file_name, grid_matrix& grid, int fill_mode,
                            bool allocate, bool verbose, double fill_value, bool report_holes,
                            bool keep_full_grid, bool no_distribution, bool with_halo) {
  file_operation_guard guard(sigint_after::disarm);
  if (store != nullptr) store->note_read_source(&grid, directory_path(file_name, input_directory));
  const grid_measures model{ncols, nrows, xllcorner, yllcorner, cellsize, nodata};
  const bool collective = !no_distribution;
  // Settles a failure: on all processes together, or alone without distribution.
  auto settle = [&](const file_failure& failure) {
    if (collective)
      settle_failures(comm(), *diag, failure);
    else if (failure.code != 0)
      throw_failure(*diag, failure);
  };

  // Process 0: open, recognise, read the header, check the measures.
  std::string path;
  grid_source src;
  file_header_packet packet;
  if (rank == 0) {
    path = directory_path(file_name, input_directory);
    check_header_on_process_0(comm(), *diag, packet, collective, [&] {
      open_grid_on_process_0(*diag, files(), store, path, name, model, model_header(), verbose,
                             src);
      file_header = src.header;
    });
    pack_header(packet, src.format, src.header);
    packet.body_offset = src.body_offset;
  }
  if (collective) share_file_header(comm(), rank, packet, path, file_header);
  const auto format = static_cast<grid_format>(packet.format);
  const grid_reading reading{*this, comm(), *diag, files(), rank, model, path,
                             nonfinite_cells_kept};
  const grid_read_plan plan =
      plan_grid_read(reading, format, first_row, last_row, fill_mode, allocate, keep_full_grid,
                     collective, with_halo, rows_to_process_0_only);
  if (collective) MPI_Barrier(comm().handle());

  settle(prepare_grid_rows(reading, grid, plan, format, allocate));
  if (plan.parallel || plan.text_together)
    read_grid_rows_together(reading, grid, plan, format, src, packet.body_offset, settle);
  if (plan.parallel) {
    replace_file_nodata(grid, plan.read_first, plan.read_last, ncols, file_header.nodata, nodata);
  } else if (rank == 0) {
    const hole_fill_params holes{fill_mode, fill_value, report_holes, nodata,
                                 nonfinite_cells_kept};
    settle(failure_of([&] {
      read_grid_on_process_0(reading, grid, plan, format, src,
                             store != nullptr ? (*store)[1].grid : nullptr,
                             gif_georeference{gif_x_origin, gif_y_origin, gif_cellsize, gif_mask},
                             gif_mapping{gif_f1, gif_x1, gif_threshold, gif_f2, gif_x2}, holes,
                             verbose);
    }));
  } else if (collective) {
    settle(file_failure{});
  }

  if (rows_to_process_0_only) return;
  if (!plan.parallel) {
    // Whole rows, as a parallel read gives them: a cell outside the zone
    // grid holds the file's value on every process that holds its row.
    if (collective) scatter_rows(grid, grid, plan.band_first, plan.band_last);
    if (rank == 0 && !keep_full_grid) {
      grid_matrix band = matrix_for_overwrite(plan.band_first, plan.band_last, 1, ncols, nrows);
      for (int row = plan.band_first; row <= plan.band_last; ++row)
        std::copy(grid[row] + 1, grid[row] + ncols + 1, band[row] + 1);
      grid = std::move(band);
    }
  }
  if (with_halo && collective) exchange_halo(0, &grid);
}

void modelobject::read_grid_to_process_0(const std::string& file_name, grid_matrix& grid,
                                         bool verbose, double fill_value, bool report_holes) {
  rows_to_process_0_only = true;
  try {
    read_grid(file_name, grid, 0, true, verbose, fill_value, report_holes, true, false, false);
  } catch (...) {
    rows_to_process_0_only = false;
    throw;
  }
  rows_to_process_0_only = false;
}

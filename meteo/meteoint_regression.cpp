// The inputs of an interpolator besides its station files: the regression
// file of methods 2 and 3 (text or binary, read ahead 16384 rows at a time),
// the grid list of method 9 (one grid file per step, the list kept open) and
// the scenario value of a cell.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "meteo/meteoint.h"
#include "meteo/meteoint_geometry.h"
#include "meteo/meteoint_linefile.h"
#include "modelbase/diagstream.h"
#include "modelbase/file_kind.h"
#include "modelbase/gridstore.h"
#include "modelbase/textutil.h"

namespace {

void write_progress_dot(DiagStream& diag, const record_date& date) {
  if (is_progress_dot_date(date)) diag << ".";
}

}  // namespace

// Finds the regression row dated start_date by scanning from the file start and keeps its set in
// r.set. It records the offsets of that row and of the one after it, and sets up empty buffers so
// that the first next_regression_row call refills from next_offset.
void meteointerpol::seek_regression_start(int) {
  regression_input& r = regression_data;
  r.file_name = sec.regression_file;
  const record_date& start = start_date;
  *diag << "looking for starting date " << start.day << "." << start.month << "." << start.year
        << " for " << name << " in " << r.file_name;
  r.text_form = 0;
  // Any non-empty text here is reported as the failure.
  if (const std::string kind = unreadable_kind_text("regression file", r.file_name);
      !kind.empty()) {
    *diag << "[end-entry]";
    fail_fatal(*diag, 49, kind);
  }
  owned_file file(std::fopen(r.file_name.c_str(), "rb"));
  if (!file) {
    // errno is saved before the diagnostic output, which may change it.
    const int error = errno;
    *diag << "[end-entry]";
    fail_fatal(*diag, 49, "\nerror opening file ", r.file_name, errno_text(error));
  }
  unsigned char head[5] = {0, 0, 0, 0, 0};
  // Up to five bytes are read; a file shorter than five bytes is taken as binary.
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  r.text_form = is_text_regression(head, got) ? 1 : 0;

  record_date current;
  int64_t row_offset = 0;
  int64_t next_offset = 0;
  bool found = false;
  if (r.text_form == 1) {
    // The FILE is closed, and the text form is read again from offset 0 through line_reader.
    file.reset();
    line_reader in;
    if (!in.open(r.file_name, 0)) {
      *diag << "[end-entry]";
      fail_fatal(*diag, 49, "\nerror opening file ", r.file_name, errno_text(in.error()));
    }
    std::string_view line;
    // The first line is skipped as a header without being checked.
    in.next(line);
    while (!found) {
      // The offset before each row is kept so that the start row's own position is known.
      row_offset = in.offset();
      if (!in.next(line)) break;
      record_date date;
      // Rows without a readable date, blank ones included, are passed over.
      if (!parse_row_date(line, date)) continue;
      // Years are completed before comparing, so a row written as 105 matches a start year of
      // 2005.
      date.year = regression_year(date.year);
      current = date;
      write_progress_dot(*diag, date);
      found = current == start;
    }
    if (found) {
      record_date written;
      // Only the start row is parsed in full; the rows before it were read for their dates alone.
      const row_result result = parse_regression_row(line, written, r.set);
      if (result.status != row_status::ok) {
        *diag << "[end-entry]";
        fail_row(r.file_name, start, result, REGRESSION_SET_SIZE, "regression file");
      }
    }
    // A failed read is no missing date.
    if (!found && in.failed()) {
      *diag << "[end-entry]";
      fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", r.file_name,
                 in.failure_text());
    }
    // This is the offset after the start row, where the first refill begins.
    next_offset = in.offset();
    if (!in.close())
      fail_fatal(*diag, 50, "error closing ", r.file_name, errno_text(in.error()));
  } else {
    // Returns to the first byte because the five head bytes were already read; a binary file has
    // no header record.
    std::rewind(file.get());
    unsigned char record[REGRESSION_RECORD_BYTES];
    while (!found) {
      row_offset = static_cast<int64_t>(ftello(file.get()));
      // A short final record ends the search just as the end of the file does.
      if (std::fread(record, 1, sizeof record, file.get()) != sizeof record) break;
      decode_regression_record(record, current, r.set);
      current.year = regression_year(current.year);
      write_progress_dot(*diag, current);
      found = current == start;
    }
    // ferror tells a read error apart from a plain end of file.
    if (!found && std::ferror(file.get()) != 0) {
      const int error = errno;
      *diag << "[end-entry]";
      fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", r.file_name,
                 read_failure_text(error));
    }
    next_offset = static_cast<int64_t>(ftello(file.get()));
    if (std::fclose(file.release()) != 0) {
      const int error = errno;
      fail_fatal(*diag, 50, "error closing ", r.file_name, errno_text(error));
    }
  }
  *diag << "[end-entry]";
  if (!found)
    fail_fatal(*diag, 51, "\nEOF reached: ", r.file_name, ", date ", start.day, ".", start.month,
               ".", start.year, ", ", start.hour, ". h not found!");
  set_current_date(current);
  r.start_offset = row_offset;
  r.next_offset = next_offset;
  r.capacity = REGRESSION_BUFFER_ROWS;
  r.held = 0;
  // An index beyond held forces a refill on the first next_regression_row call.
  r.buffer_index = r.capacity + 1;
  r.dates = checked_array<record_date>(static_cast<size_t>(r.capacity), 1);
  r.sets = checked_array<std::array<double, 12>>(static_cast<size_t>(r.capacity), 1);
}

// Reads up to capacity rows from next_offset into dates and sets, starting after the row whose
// date is in cur_*. It stops once the last date read reaches end_key, or at an end row. At the end
// of the file a zero date is stored, so that next_regression_row sets end_flag.
void meteointerpol::refill_regression_buffer(int) {
  regression_input& r = regression_data;
  ++r.fills;
  r.held = 0;
  // The loop tests last, so the row that first reaches end_key is still buffered before reading
  // stops.
  record_date last{cur_year, cur_month, cur_day, cur_hour};
  if (r.text_form == 1) {
    line_reader in;
    if (!in.open(r.file_name, r.next_offset))
      fail_fatal(*diag, 49, "\nerror opening file ", r.file_name, errno_text(in.error()));
    std::string_view line;
    // The row at or after the end date is the last one the run uses.
    while (r.held < r.capacity &&
           time_key(last.year, last.month, last.day, last.hour) < end_key) {
      record_date& date = r.dates[static_cast<size_t>(r.held)];
      if (!in.next(line)) {
        if (in.failed())
          fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", r.file_name,
                     in.failure_text());
        // The end of the file is stored as a zero-date row, which is later read as the end of the
        // data.
        date = record_date{};
        ++r.held;
        break;
      }
      // Blank lines are skipped without taking a slot.
      if (is_blank(line)) continue;
      const row_result result =
          parse_regression_row(line, date, r.sets[static_cast<size_t>(r.held)]);
      // A row without a date is reported with the previous row's date, since it has none of its
      // own.
      if (result.status == row_status::no_date)
        fail_row(r.file_name, last, result, REGRESSION_SET_SIZE, "regression file");
      ++r.held;
      // A 0.0.0 row ends the data even if its values are incomplete, because the value check comes
      // after this line.
      if (is_end_row(date)) break;
      last = date;
      // dates[] keeps the year as written; only last is completed for the end_key test.
      last.year = regression_year(last.year);
      if (result.status != row_status::ok)
        fail_row(r.file_name, last, result, REGRESSION_SET_SIZE, "regression file");
    }
    r.next_offset = in.offset();
    if (!in.close())
      fail_fatal(*diag, 50, "error closing ", r.file_name, errno_text(in.error()));
  } else {
    owned_file file(std::fopen(r.file_name.c_str(), "rb"));
    // errno is read straight after the failing fopen or fseeko.
    if (!file || fseeko(file.get(), static_cast<off_t>(r.next_offset), SEEK_SET) != 0) {
      const int error = errno;
      fail_fatal(*diag, 49, "error opening regression file ", r.file_name, errno_text(error),
                 " in binary mode");
    }
    unsigned char record[REGRESSION_RECORD_BYTES];
    while (r.held < r.capacity &&
           time_key(last.year, last.month, last.day, last.hour) < end_key) {
      record_date& date = r.dates[static_cast<size_t>(r.held)];
      const size_t got = std::fread(record, 1, sizeof record, file.get());
      // Zero bytes at a record boundary mean the end of the file, which becomes an end row as in
      // the text form.
      if (got == 0) {
        if (std::ferror(file.get()) != 0) {
          const int error = errno;
          fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", r.file_name,
                     read_failure_text(error));
        }
        date = record_date{};
        ++r.held;
        break;
      }
      // A record cut short is a damaged file, not the end of the data.
      if (got != sizeof record)
        fail_fatal(*diag, METEO_ROW_UNREADABLE, "error reading regression file ", r.file_name,
                   ": the record after the one dated ", last.day, ".", last.month, ".",
                   last.year, " ", last.hour, " h holds ", static_cast<long>(got), " of ",
                   static_cast<long>(REGRESSION_RECORD_BYTES), " bytes");
      decode_regression_record(record, date, r.sets[static_cast<size_t>(r.held)]);
      ++r.held;
      if (is_end_row(date)) break;
      last = date;
      last.year = regression_year(last.year);
    }
    // The offset after the last record read, where the next refill resumes.
    r.next_offset = static_cast<int64_t>(ftello(file.get()));
    if (std::fclose(file.release()) != 0) {
      const int error = errno;
      fail_fatal(*diag, 50, "error closing ", r.file_name, errno_text(error));
    }
  }
  r.buffer_index = 1;
}

// Moves to the next buffered regression row, makes its date current and its set r.set, and refills
// when the index leaves 1..held. With index 1 and any method but 3, it first checks whether the
// current date has reached end_key.
void meteointerpol::next_regression_row(int regression_index) {
  regression_input& r = regression_data;
  if (regression_index == 1 && method != 3 &&
      time_key(cur_year, cur_month, cur_day, cur_hour) >= end_key) {
    end_flag = 1;
    return;
  }
  if (end_flag != 0) return;
  // An index of 0 or above held means every buffered row was already served.
  if (r.buffer_index < 1 || r.buffer_index > r.held) refill_regression_buffer(regression_index);
  // held is below 1 only when a refill stored nothing, as when last had already reached end_key.
  if (end_flag != 0 || r.held < 1) return;
  const size_t at = static_cast<size_t>(r.buffer_index - 1);
  set_current_date(r.dates[at]);
  // set_current_date runs before the end test, so the zero date also becomes current.
  if (is_end_row(r.dates[at])) {
    end_flag = 1;
    return;
  }
  r.set = r.sets[at];
  // The stored year is as written, so the current year is completed after set_current_date.
  cur_year = regression_year(cur_year);
  ++r.buffer_index;
}

void meteointerpol::read_grid_list() {
  station_file& list = stations[0];
  read_station_header(0);
  if (list.station_count < 1)
    fail_fatal(*diag, 49, "error reading the grid list ", list.file_name,
               " for interpolation of ", name,
               ": lines 2, 3 and 4 must hold the cell size, the x origin and the y origin of the "
               "images after their leading words");
  seek_grid_list_start();
  set_gif_georeference((*store)[1].grid, list.x[1], list.y[1], list.altitude[1]);
  list.uniform = 0;
  set_current_date(list.date);
}

void meteointerpol::seek_grid_list_start() {
  station_file& f = stations[0];
  const record_date& start = start_date;
  line_reader in;
  std::string_view line;
  int64_t row_offset = 0;
  // On success, line holds the start row and row_offset its offset, and in stays open so the
  // offset after the row can be taken.
  const bool found = find_start_row(f.file_name, in, line, row_offset);
  *diag << "[end-entry]";
  if (!found)
    fail_fatal(*diag, 51, "\nfile ", f.file_name, " dosnt contain date ", start.day, ".",
               start.month, ".", start.year, ", hour ", start.hour, "(feof)!");
  record_date written;
  if (!parse_grid_list_row(line, f.additional_columns, written, f.grid_name))
    fail_fatal(*diag, METEO_ROW_UNREADABLE, "error reading grid list ", f.file_name,
               ": the row dated ", start.day, ".", start.month, ".", start.year, " ", start.hour,
               " h names no grid file");
  f.start_offset = row_offset;
  // The first next_grid_list_row call reopens the list at this offset.
  f.next_offset = in.offset();
  if (!in.close()) fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(in.error()));
  f.date = start;
}

// Reads the next non-blank grid list row into f.date and f.grid_name. The list FILE stays open
// between calls and is reopened at next_offset when closed. Reaching end_key or the end of the
// list sets end_flag and closes the list.
void meteointerpol::next_grid_list_row() {
  station_file& f = stations[0];
  auto close_list = [&] {
    if (f.list && std::fclose(f.list.release()) != 0) {
      const int error = errno;
      fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(error));
    }
  };
  // The test uses the date of the last row read, so the row at end_key is still served before the
  // list closes.
  if (time_key(f.date.year, f.date.month, f.date.day, f.date.hour) >= end_key) {
    end_flag = 1;
    close_list();
    return;
  }
  if (end_flag != 0) return;
  if (!f.list) {
    f.list.reset(std::fopen(f.file_name.c_str(), "rb"));
    if (!f.list || fseeko(f.list.get(), static_cast<off_t>(f.next_offset), SEEK_SET) != 0) {
      const int error = errno;
      f.list.reset();
      fail_fatal(*diag, 49, "\nerror opening file ", f.file_name, errno_text(error));
    }
  }
  std::string line;
  bool got = false;
  while (!got && read_text_line(f.list.get(), line)) got = !is_blank(line);
  // A failed read is no end of the list.
  if (!got && std::ferror(f.list.get()) != 0) {
    const int error = errno;
    fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", f.file_name,
               read_failure_text(error));
  }
  if (!got) {
    end_flag = 1;
    close_list();
    return;
  }
  // next_offset is kept current so that a closed list can resume after this row.
  f.next_offset = static_cast<int64_t>(ftello(f.list.get()));
  record_date date;
  if (!parse_grid_list_row(line, f.additional_columns, date, f.grid_name))
    fail_fatal(*diag, METEO_ROW_UNREADABLE, "error reading grid list ", f.file_name,
               ": the row after the one dated ", f.date.day, ".", f.date.month, ".", f.date.year,
               " ", f.date.hour, " h holds no date and grid file name");
  // The year is completed before the next call compares the date with end_key.
  date.year = station_year(date.year);
  f.date = date;
}

// Methods 5 and 6 read a grid cell, or 0 when no grid is loaded. Every other method passes x and y
// to nearest_scenario_value.
double meteointerpol::scenario_value(int row, int col, double x, double y) {
  if (sec.scenario_method == 5 || sec.scenario_method == 6)
    return scenario_grid ? scenario_grid[row][col] : 0.0;
  return nearest_scenario_value(sec.scenario_points, x, y);
}

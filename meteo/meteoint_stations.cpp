// Station time-series files of an interpolator: the header (station count,
// altitudes and coordinates), the search for the start row, the row buffer
// read ahead about 2 MiB at a time, and the advance of all inputs of an
// interpolator by one row per model step with the agreement of their dates.
//
// Data rows are read line by line: a row with fewer values than stations or
// with a word that is no number in a value's place is reported, never filled
// from the next line or read as a silent value.
//
// The rows from the start date to the end date are checked once at set-up
// (meteoint_rowdates.h): a date that is no calendar date, a gap, a row of
// another step or out of order would otherwise run on with the values
// shifted against the model time. Only the four date words are read, so the
// check costs one quick pass over the file. Neither this check nor the row
// buffer reads a row after the end date of the run: what lies behind it is
// never used, and a file that never ends is read no further.
#include <algorithm>

#include "meteo/meteoint.h"
#include "meteo/meteoint_linefile.h"
#include "meteo/meteoint_rowdates.h"
#include "modelbase/calendar.h"
#include "modelbase/diagstream.h"
#include "modelbase/file_kind.h"

namespace {

int64_t key_of(const record_date& d) { return time_key(d.year, d.month, d.day, d.hour); }

// Enough of a line to recognise it in a message.
std::string row_excerpt(std::string_view line) {
  constexpr size_t shown = 60;  // [characters]
  return line.size() <= shown ? std::string(line) : std::string(line.substr(0, shown)) + "...";
}

// A date of the Gregorian calendar or of one of 360 days (which holds the
// dates of one of 365 days).
bool is_date_of_a_calendar(const record_date& date) {
  return is_calendar_date(date) || is_calendar_date(calendar_kind::days_360, date);
}

// Why a row after the header cannot be the row of a date; empty when it can.
std::string date_fault(std::string_view line, record_date& date) {
  if (!parse_row_date(line, date))
    return "has no date of four integers (year, month, day, hour): \"" + row_excerpt(line) + "\"";
  if (is_end_row(date)) return std::string();
  date.year = station_year(date.year);
  if (!is_date_of_a_calendar(date))
    return "is dated " + date_text(date) +
           ", which is no date of the calendar (year 1 to 9999, month 1 to 12, a day of that "
           "month, hour 0 to 24)";
  return std::string();
}

}  // namespace

void meteointerpol::fail_row(const std::string& file, const record_date& date,
                             const row_result& result, int expected, const char* what) {
  switch (result.status) {
    case row_status::no_date:
      fail_fatal(*diag, METEO_ROW_UNREADABLE, "error reading ", what, " ", file,
                 ": the row after the one dated ", date.day, ".", date.month, ".", date.year, " ",
                 date.hour, " h has no date of four integers (year, month, day, hour)");
    case row_status::too_short:
      fail_fatal(*diag, METEO_ROW_UNREADABLE, "error reading ", what, " ", file,
                 ": the row dated ", date.day, ".", date.month, ".", date.year, " ", date.hour,
                 " h holds ", result.values_read, " of ", expected, " values");
    case row_status::not_number:
    case row_status::ok:
      break;
  }
  fail_fatal(*diag, METEO_ROW_UNREADABLE, "error reading ", what, " ", file, ": value ",
             result.values_read + 1, " of the row dated ", date.day, ".", date.month, ".",
             date.year, " ", date.hour, " h is no number: \"", std::string(result.word), "\"");
}

void meteointerpol::read_station_files() {
  for (int k = 0; k < sec.station_file_count; ++k) {
    read_station_header(k);
    if (k == 1) check_second_station_file();
    seek_start_date(k);
    check_station_dates(k);
    station_file& file = stations[static_cast<size_t>(k)];
    // Without a station the input would hold no value at any step (checked
    // after the start search, which reports a file that cannot be read).
    if (file.station_count == 0)
      fail_fatal(*diag, 49, "no station in ", file.file_name, " for interpolation method ",
                 method, " of ", name);
    file.capacity = station_buffer_capacity(file.station_count);
    const size_t per_row = static_cast<size_t>(file.station_count) + 1;
    file.rows = checked_array<station_row>(static_cast<size_t>(file.capacity), 1);
    file.row_values = checked_array<double>(static_cast<size_t>(file.capacity) * per_row, 1);
    file.held = 0;
    file.buffer_index = file.capacity + 1;
    station_files = k + 1;
  }
}

void meteointerpol::read_station_header(int file_index) {
  station_file& f = stations[static_cast<size_t>(file_index)];
  const int leading = 4 + f.additional_columns;
  *diag << "reading station description for " << name << " from " << f.file_name << " ...";
  // A pipe would hold the open, and its rows could not be read again from
  // a saved offset, as every buffer fill and a rewind do. (A folder fails
  // at its first read.)
  const std::string kind =
      unreadable_kind_text(method == 9 ? "grid list" : "station data file", f.file_name);
  if (!kind.empty()) {
    *diag << "[end-entry]";
    fail_fatal(*diag, 49, kind);
  }
  line_reader in;
  if (!in.open(f.file_name, 0)) {
    *diag << "[end-entry]";
    fail_fatal(*diag, 49, "\nerror opening ", f.file_name, errno_text(in.error()));
  }
  std::string_view line;
  int n = 0;
  if (in.next(line) && in.next(line)) n = count_header_stations(line, leading);
  if (!in.close()) fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(in.error()));
  *diag << " (" << n << ") Stationen " << "[end-entry]";

  f.station_count = n;
  const size_t size = static_cast<size_t>(n) + 1;
  f.altitude = checked_array<double>(size, 1);
  f.x = checked_array<double>(size, 1);
  f.y = checked_array<double>(size, 1);
  f.radius = checked_array<double>(size, 1);
  f.values = checked_array<double>(size, 1);
  std::fill(f.values.begin(), f.values.end(), -sec.nodata_bound - 1);

  // Lines 2 to 4 each hold the leading words and n numbers, read as the
  // values of a row are; text after them is free. A number read otherwise
  // ("1500,5" as 1500, "nan" or a word as a position) would move a station
  // without a sign.
  if (!in.open(f.file_name, 0))
    fail_fatal(*diag, 49, "error opening file ", f.file_name, errno_text(in.error()));
  in.next(line);
  std::vector<double>* targets[3] = {&f.altitude, &f.x, &f.y};
  static const char* const what[3] = {"altitude", "x coordinate", "y coordinate"};
  for (int part = 0; part < 3; ++part) {
    if (!in.next(line)) line = {};
    const header_result read = parse_header_numbers(line, leading, n, targets[part]->data());
    if (read.status == header_status::ok) continue;
    const std::string head = "error reading station data file " + f.file_name + ": line " +
                             std::to_string(part + 2) + " ";
    if (read.status == header_status::too_short)
      fail_fatal(*diag, METEO_ROW_UNREADABLE, head, "ends after ", read.station - 1, " ",
                 what[part], "s, but line 2 gives the altitudes of ", n, " stations");
    const std::string gives = head + "gives the " + what[part] + " of station " +
                              std::to_string(read.station) + " as \"" + std::string(read.word) +
                              "\", which ";
    if (read.status == header_status::decimal_comma)
      fail_fatal(*diag, METEO_ROW_UNREADABLE, gives, "has a decimal comma, but a number takes a ",
                 "decimal point");
    if (read.status == header_status::not_finite)
      fail_fatal(*diag, METEO_ROW_UNREADABLE, gives,
                 "is no finite number: a station's altitude and position cannot be missing");
    fail_fatal(*diag, METEO_ROW_UNREADABLE, gives, "is no number");
  }
  if (!in.close()) fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(in.error()));
}

void meteointerpol::check_second_station_file() {
  const station_file& first = stations[0];
  const station_file& second = stations[1];
  if (second.station_count != first.station_count)
    fail_fatal(*diag, 73,
               "\n------- Error 73 in Interpolation input data ---------\n"
               "meteorological station files ",
               second.file_name, " \nand ", first.file_name,
               " contain a different number of stations \n(", second.station_count, " and ",
               first.station_count,
               ", resp.)\nthese data has to be identical in both files for interpolation method "
               "6\n------- Program terminated due to input data error ---------\n\n");
  for (int j = 1; j <= first.station_count; ++j) {
    const size_t i = static_cast<size_t>(j);
    if (second.altitude[i] == first.altitude[i] && second.x[i] == first.x[i] &&
        second.y[i] == first.y[i])
      continue;
    fail_fatal(*diag, 73,
               "\n------- Error 73 in Interpolation input data ---------\n"
               "Altitude and/or coordinates of station ",
               j, " are different in\nmeteorological station files ", second.file_name, "\nH: ",
               second.altitude[i], ",\tX: ", second.x[i], "\tY: ", second.y[i], "\nand\n",
               first.file_name, "\nH: ", first.altitude[i], ",\tX: ", first.x[i], "\tY: ",
               first.y[i],
               "\nThese data has to be identical in both files for interpolation method 6\n"
               "------- Program terminated due to input data error ---------\n\n");
  }
}

bool meteointerpol::find_start_row(const std::string& file, line_reader& in,
                                   std::string_view& line, int64_t& row_offset,
                                   start_search* search) {
  const record_date& start = start_date;
  const calendar_kind calendar = settings().calendar;
  *diag << "looking for starting date " << start.day << "." << start.month << "." << start.year
        << " for " << name << " in " << file;
  if (!in.open(file, 0)) {
    *diag << "[end-entry]";
    fail_fatal(*diag, 49, "\nerror opening file ", file, errno_text(in.error()));
  }
  int64_t line_number = 0;
  for (; line_number < 5 && in.next(line);) ++line_number;
  record_date date;
  for (;;) {
    row_offset = in.offset();
    if (!in.next(line)) break;
    ++line_number;
    if (search != nullptr) search->line_number = line_number;
    // Lines before the start row that hold no date are no rows; the first
    // of them explains a start date that is not found.
    if (search != nullptr && search->first_fault.empty() && !is_blank(line)) {
      record_date checked;
      const std::string fault = date_fault(line, checked);
      if (!fault.empty())
        search->first_fault = "row " + std::to_string(line_number) + " " + fault;
    }
    if (!parse_row_date(line, date)) continue;
    date.year = station_year(date.year);
    if (is_progress_dot_date(date)) *diag << ".";
    if (date == start) return true;
    // A later row before the start row: the rows are not in order. Later
    // in the rows' calendar: 30 February comes before 1 March in one of 360
    // days.
    if (search != nullptr && search->later_row.empty() && is_calendar_date(calendar, date) &&
        hour_number(calendar, date) > hour_number(calendar, start))
      search->later_row = "row " + std::to_string(line_number) + " is dated " + date_text(date);
  }
  // A failed read is no missing date.
  if (in.failed()) {
    *diag << "[end-entry]";
    fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", file, in.failure_text());
  }
  return false;
}

void meteointerpol::seek_start_date(int file_index) {
  station_file& f = stations[static_cast<size_t>(file_index)];
  const record_date& start = start_date;
  line_reader in;
  std::string_view line;
  int64_t row_offset = 0;
  start_search search;
  if (!find_start_row(f.file_name, in, line, row_offset, &search)) {
    in.close();
    // A row whose date cannot be read is the likely reason, and must not
    // be lost with the search entry's level.
    if (!search.first_fault.empty()) {
      *diag << "[end-entry]";
      fail_fatal(*diag, 51, "station data file ", f.file_name, " dosnt contain date ",
                 date_text(start), ": its ", search.first_fault);
    }
    // Ends the entry that announced the search, at its level of detail; the
    // fatal entry after it names the file and the date at every level.
    diag_entry(*diag, "\nfile ", f.file_name, " dosnt contain date ", start.day, ".",
               start.month, ".", start.year, ", hour ", start.hour, "(feof)!");
    fail_fatal(*diag, 51, "station data file ", f.file_name, " holds no row dated ",
               date_text(start), ", the start date of [model_time]");
  }
  *diag << "[end-entry]";
  if (!search.later_row.empty())
    fail_fatal(*diag, METEO_ROW_UNREADABLE, "station data file ", f.file_name, ": ",
               search.later_row, ", after the start date, but stands before the row dated ",
               date_text(start), " (row ", search.line_number, "): rows must be in order");
  record_date written;
  const row_result result = parse_station_row(line, f.additional_columns, f.station_count,
                                              sec.nodata_bound, written, f.values.data());
  if (result.status != row_status::ok) fail_row(f.file_name, start, result, f.station_count,
                                                "station data file");
  report_value_at_bound(f, start, f.values.data());
  f.uniform = 0;
  f.start_offset = row_offset;
  f.next_offset = in.offset();
  f.start_line = search.line_number;
  if (!in.close()) fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(in.error()));
  f.date = start;
}

void meteointerpol::check_station_dates(int file_index) {
  station_file& f = stations[static_cast<size_t>(file_index)];
  line_reader in;
  if (!in.open(f.file_name, f.next_offset))
    fail_fatal(*diag, 49, "error opening file ", f.file_name, errno_text(in.error()));
  row_date_check dates(f.date, f.start_line,
                       settings().calendar_told ? std::optional(settings().calendar)
                                                : std::nullopt);
  f.period_dates.assign(1, stamp_of(f.date));
  record_date last = f.date;
  int64_t line_number = f.start_line;
  bool reached_end = key_of(last) >= end_key;
  std::string_view line;
  while (!reached_end && in.next(line)) {
    ++line_number;
    if (is_blank(line)) continue;
    record_date date;
    if (!parse_row_date(line, date))
      fail_fatal(*diag, METEO_ROW_UNREADABLE, "station data file ", f.file_name, ": row ",
                 line_number, " has no date of four integers (year, month, day, hour): \"",
                 row_excerpt(line), "\"");
    if (is_end_row(date)) break;
    date.year = station_year(date.year);
    dates.add(date, line_number);
    if (!dates.fits())
      fail_fatal(*diag, METEO_ROW_UNREADABLE, "station data file ", f.file_name, ": ",
                 dates.fault());
    f.period_dates.push_back(stamp_of(date));
    last = date;
    reached_end = key_of(date) >= end_key;
  }
  if (in.failed())
    fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", f.file_name, in.failure_text());
  if (!in.close()) fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(in.error()));
  f.step_minutes = dates.findings().step_minutes;
  f.calendar = dates.findings().calendar;
  f.ends_early = !reached_end;
  f.data_end = last;
  const std::string unusual = dates.unusual_findings();
  if (!unusual.empty())
    diag_entry(*diag, "WARNING: station data file ", f.file_name, ": ", unusual,
               "; the run steps by its rows as they are");
}

row_stamp stamp_of(const record_date& d) {
  return row_stamp{static_cast<int16_t>(d.year), static_cast<int8_t>(d.month),
                   static_cast<int8_t>(d.day), static_cast<int8_t>(d.hour)};
}

record_date date_of(const row_stamp& s) { return record_date{s.year, s.month, s.day, s.hour}; }

bool agree_on_station_rows(DiagStream& diag, const std::vector<meteointerpol*>& inputs,
                           record_date& last) {
  std::vector<station_file*> files;
  for (meteointerpol* input : inputs)
    if (input != nullptr)
      for (int k = 0; k < input->station_file_count(); ++k) files.push_back(&input->station_data(k));
  bool early = false;
  for (const station_file* f : files) {
    if (!f->ends_early || (early && key_of(last) <= key_of(f->data_end))) continue;
    last = f->data_end;
    early = true;
  }
  // Every step takes one row of every file: up to the last step they must
  // hold the same dates, or the run would stop at the first that differs.
  for (size_t k = 1; k < files.size(); ++k) {
    const std::vector<row_stamp>& first = files[0]->period_dates;
    const std::vector<row_stamp>& other = files[k]->period_dates;
    for (size_t step = 0; step < first.size() && step < other.size(); ++step) {
      if (!(first[step] == other[step]))
        fail_fatal(diag, 73, "station data files ", files[0]->file_name, " and ",
                   files[k]->file_name, " hold rows of different dates for step ", step + 1,
                   " of the run: ", date_text(date_of(first[step])), " and ",
                   date_text(date_of(other[step])),
                   "; every step takes the row of one date from every station data file");
      if (early && key_of(date_of(first[step])) >= key_of(last)) break;
    }
  }
  for (station_file* f : files) f->period_dates = std::vector<row_stamp>();
  if (!early) return false;
  for (meteointerpol* input : inputs)
    if (input != nullptr) input->end_with_station_data(last);
  return true;
}

void meteointerpol::end_with_station_data(const record_date& last) {
  const record_date end{end_year, end_month, end_day, end_hour};
  for (int k = 0; k < station_files; ++k) {
    const station_file& f = stations[static_cast<size_t>(k)];
    if (!f.ends_early) continue;
    if (f.data_end == last)
      diag_entry(*diag, "WARNING: the data of station data file ", f.file_name,
                 " end with the row dated ", date_text(last), ", before the end date ",
                 date_text(end), " of [model_time]: the run ends after that row");
    else
      diag_entry(*diag, "WARNING: the data of station data file ", f.file_name,
                 " end with the row dated ", date_text(f.data_end), ", before the end date ",
                 date_text(end), " of [model_time]; the run ends earlier, after the row dated ",
                 date_text(last), ", where the data of another station data file end");
  }
  set_end_date(static_cast<uint64_t>(last.year), static_cast<uint64_t>(last.month),
               static_cast<uint64_t>(last.day), static_cast<uint64_t>(last.hour));
}

void meteointerpol::settle_end_date(const record_date& end) {
  set_end_date(static_cast<uint64_t>(end.year), static_cast<uint64_t>(end.month),
               static_cast<uint64_t>(end.day), static_cast<uint64_t>(end.hour));
  for (int k = 0; k < station_files; ++k) {
    station_file& f = stations[static_cast<size_t>(k)];
    f.ends_early = key_of(f.data_end) < end_key;
  }
}

void meteointerpol::report_value_at_bound(station_file& f, const record_date& date,
                                          const double* values) {
  if (f.bound_value_reported) return;
  const int j = first_value_at_bound(values, f.station_count, sec.nodata_bound);
  if (j == 0) return;
  f.bound_value_reported = true;
  diag_entry(*diag, "WARNING: station data file ", f.file_name, ": station ", j,
             " of the row dated ", date_text(date), " holds ", values[j],
             ", exactly the nodata value of [", name,
             "]: a valid value, not a missing one (a missing value lies beyond -", sec.nodata_bound,
             " to ", sec.nodata_bound, "); this warning is given for the first such row of the file");
}

void meteointerpol::refill_station_buffer(int file_index) {
  station_file& f = stations[static_cast<size_t>(file_index)];
  line_reader in;
  if (!in.open(f.file_name, f.next_offset))
    fail_fatal(*diag, 49, "\nerror opening file ", f.file_name, errno_text(in.error()));
  ++f.fills;
  const int n = f.station_count;
  const size_t per_row = static_cast<size_t>(n) + 1;
  record_date last = f.date;
  f.held = 0;
  std::string_view line;
  // The row at or after the end date is the last one the run uses.
  while (f.held < f.capacity && key_of(last) < end_key) {
    station_row& row = f.rows[static_cast<size_t>(f.held)];
    if (!in.next(line)) {
      if (in.failed())
        fail_fatal(*diag, METEO_ROW_UNREADABLE, "read error in ", f.file_name,
                   in.failure_text());
      // The file ends: the empty row ends the data.
      row = station_row{};
      ++f.held;
      break;
    }
    if (is_blank(line)) continue;
    record_date date;
    double* values = f.row_values.data() + static_cast<size_t>(f.held) * per_row;
    const row_result result =
        parse_station_row(line, f.additional_columns, n, sec.nodata_bound, date, values);
    if (result.status == row_status::no_date)
      fail_row(f.file_name, last, result, n, "station data file");
    row = station_row{date.year, date.month, date.day, date.hour};
    ++f.held;
    // Whatever follows the row dated 0.0.0 is no data.
    if (is_end_row(date)) break;
    date.year = station_year(date.year);
    if (result.status != row_status::ok) fail_row(f.file_name, date, result, n, "station data file");
    report_value_at_bound(f, date, values);
    last = date;
  }
  f.buffer_index = f.held > 0 ? 1 : 0;
  f.next_offset = in.offset();
  if (!in.close()) fail_fatal(*diag, 50, "error closing ", f.file_name, errno_text(in.error()));
}

void meteointerpol::next_station_row(int file_index) {
  station_file& f = stations[static_cast<size_t>(file_index)];
  if (key_of(f.date) >= end_key) {
    end_flag = 1;
    return;
  }
  if (end_flag != 0) return;
  if (f.buffer_index < 1 || f.buffer_index > f.held) refill_station_buffer(file_index);
  if (f.held < 1) {
    end_flag = 1;
    return;
  }
  const size_t at = static_cast<size_t>(f.buffer_index - 1);
  const station_row& row = f.rows[at];
  f.date = record_date{row.year, row.month, row.day, row.hour};
  if (is_end_row(f.date)) {
    end_flag = 1;
    return;
  }
  f.date.year = station_year(f.date.year);
  const int n = f.station_count;
  const double* values = f.row_values.data() + at * (static_cast<size_t>(n) + 1);
  std::copy(values + 1, values + n + 1, f.values.begin() + 1);
  f.uniform = uniform_flag(f.values.data(), n, sec.nodata_bound);
  ++f.buffer_index;
}

void meteointerpol::read_next_record() {
  if (is_station_method()) {
    for (int k = 0; k < station_files; ++k) {
      next_station_row(k);
      if (k == 0) set_current_date(stations[0].date);
    }
    // Files that reached their end together need not agree on the date of
    // a row that none of them delivered.
    const record_date current{cur_year, cur_month, cur_day, cur_hour};
    bool agree = true;
    for (int k = 0; k < station_files; ++k) agree = agree && stations[k].date == current;
    if (!agree && end_flag == 0) {
      diag_entry(*diag, "FATAL: error reading date from stationfiles:");
      for (int k = 0; k < station_files; ++k) {
        const station_file& f = stations[static_cast<size_t>(k)];
        diag_entry(*diag, "file ", f.file_name, ": YYYY=", f.date.year, ", MM=", f.date.month,
                   ", DD=", f.date.day, ", HH=", f.date.hour);
      }
      fail_unprefixed(*diag, 73, "");
    }
  }
  if (method == 2 || method == 3) {
    if (method == 2 && time_key(cur_year, cur_month, cur_day, cur_hour) >= end_key) end_flag = 1;
    if (end_flag == 0) {
      next_regression_row(1);
      const station_file& f = stations[0];
      const record_date regression_date{cur_year, cur_month, cur_day, cur_hour};
      if (method == 3 && !(regression_date == f.date))
        fail_fatal(*diag, 52,
                   "-----------------------------------------------------------------------------"
                   "\nerror in date column of ",
                   name, " for IDW*Regress \n\nDate from station/regress file ", f.file_name,
                   ":\n", f.date.day, ".", f.date.month, ".", f.date.year, " ", f.date.hour,
                   " h\n\nbut date from regres file ", regression_data.file_name, ":\n",
                   regression_date.day, ".", regression_date.month, ".", regression_date.year,
                   " ", regression_date.hour,
                   " h\n\n-------------------------------------------------------------------"
                   "----------\n");
    }
  }
  if (method == 9) {
    next_grid_list_row();
    set_current_date(stations[0].date);
  }
}

int meteointerpol::is_end_of_data() { return end_flag != 0 ? 1 : 0; }

void meteointerpol::rewind_inputs() {
  end_flag = 0;
  if (is_station_method())
    for (int k = 0; k < station_files; ++k) {
      station_file& f = stations[static_cast<size_t>(k)];
      f.next_offset = f.start_offset;
      f.held = 0;
      f.buffer_index = f.capacity + 1;
      f.date = start_date;
    }
  if (method == 9) {
    station_file& list = stations[0];
    list.list.reset();
    list.next_offset = list.start_offset;
    list.date = start_date;
  }
  if (method == 2 || method == 3) {
    regression_data.next_offset = regression_data.start_offset;
    regression_data.held = 0;
    regression_data.buffer_index = regression_data.capacity + 1;
    set_current_date(start_date);
  }
}

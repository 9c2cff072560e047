/*
 * Finds the one calendar that the station rows of all interpolators share. Process 0 collects the
 * station data file names from every station-method section of the control copy and surveys the
 * dated rows of each file. It then asks calendar_of_rows for a calendar the surveys have in common
 * and warns of each file whose rows argue against the Gregorian one. The result reaches every
 * process as an int through a broadcast, with -1 meaning none.
 */
#include "meteo/meteoint_calendar.h"

#include <sys/stat.h>

#include "meteo/meteoint_inputs.h"
#include "meteo/meteoint_linefile.h"
#include "meteo/meteoint_rowdates.h"
#include "modelbase/diagstream.h"

namespace {

// The first five lines of a station file are its header.
constexpr int STATION_HEADER_LINES = 5;
// Told to the other processes when the files allow no calendar in common.
constexpr int NO_CALENDAR_TOLD = -1;

// The station data files named in the interpolators' sections; none of a
// section that cannot be read.
std::vector<std::string> station_files_of(DiagStream& diag, const std::string& control_copy,
                                          const std::vector<std::string>& meteo_names) {
  std::vector<std::string> files;
  modelobject reader(&diag, control_copy);
  // A control copy that cannot be opened yields no files, so the caller reports no calendar.
  if (!reader.open_control_file()) return files;
  std::FILE* control = reader.control_file();
  for (size_t k = 1; k < meteo_names.size(); ++k) {
    const std::string& name = meteo_names[k];
    // The section name is the name up to its first blank or tab, so "temp  x" seeks "[temp]".
    if (!reader.seek_section("[" + name.substr(0, name.find_first_of(" \t")) + "]", false))
      continue;
    int method = 0;
    // The method is the first number of the section; the rest of its line is consumed so that the
    // next line read is the first station file line.
    if (modelobject::scan_conversion(control, "%d", 0, &method) != 1) continue;
    std::string rest;
    modelobject::read_line_rest(control, rest);
    if (!is_station_method(method)) continue;
    for (int f = 0; f < station_file_count_of(method); ++f) {
      const std::string line = next_control_line(control);
      const std::string_view word = first_word(line);
      // One line per station file follows, and only its first word is the file name; a blank line
      // adds nothing.
      if (!word.empty()) files.emplace_back(word);
    }
  }
  return files;
}

// Every dated row of a file up to the row dated 0.0.0 that ends its data.
row_calendar_survey survey_of(const std::string& file, const model_date& first,
                              const model_date& last) {
  row_calendar_survey survey(first, last);
  // A pipe or a device would block or never end (the interpolator refuses it).
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return survey;
  line_reader in;
  if (!in.open(file, 0)) return survey;
  std::string_view line;
  int64_t line_number = 0;
  while (in.next(line)) {
    if (++line_number <= STATION_HEADER_LINES) continue;
    record_date date;
    // A row whose date cannot be parsed is skipped here; the interpolator reads the file again and
    // reports it.
    if (!parse_row_date(line, date)) continue;
    if (is_end_row(date)) break;
    date.year = station_year(date.year);
    survey.add(date, line_number);
  }
  in.close();
  return survey;
}

int told_on_rank0(DiagStream& diag, const std::string& control_copy,
                  const std::vector<std::string>& meteo_names, const model_date& first,
                  const model_date& last) {
  const std::vector<std::string> files = station_files_of(diag, control_copy, meteo_names);
  std::vector<row_calendar_survey> surveys;
  for (const std::string& file : files) surveys.push_back(survey_of(file, first, last));
  const std::optional<calendar_kind> calendar = calendar_of_rows(surveys);
  if (!calendar) return NO_CALENDAR_TOLD;
  // A Gregorian result warns of nothing; under another calendar, only files whose survey gives
  // evidence against Gregorian are named.
  if (*calendar != calendar_kind::gregorian)
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string why = surveys[k].evidence(calendar_kind::gregorian);
      if (!why.empty())
        diag_entry(diag, "WARNING: station data file ", files[k], ": ",
                   calendar_finding_text(*calendar, why),
                   "; every date of the run is read in that calendar");
    }
  return static_cast<int>(*calendar);
}

}  // namespace

std::optional<calendar_kind> station_rows_calendar(DiagStream& diag, const communicator& comm,
                                                   const std::string& control_copy,
                                                   const std::vector<std::string>& meteo_names,
                                                   const model_date& first,
                                                   const model_date& last) {
  int told = NO_CALENDAR_TOLD;
  // Only process 0 reads the files, but broadcast is collective, so every process must reach this
  // call, including when no calendar is found.
  if (comm.rank() == 0) told = told_on_rank0(diag, control_copy, meteo_names, first, last);
  comm.broadcast(told, 0);
  if (told == NO_CALENDAR_TOLD) return std::nullopt;
  return static_cast<calendar_kind>(told);
}

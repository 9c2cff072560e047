// Station data, time steps and model time as people get them wrong: the
// alpine example over its first ten days with one value changed. Each case
// must end the set-up with a FATAL entry naming the file or section, the
// value and the rule (or, for data that end early, warn and run on), on one
// and on three processes, before the first step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"
#include "support/text_match.h"

namespace cli_station_dates {

namespace {

namespace fs = std::filesystem;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The line of a station file that begins with the date words, without its
// line end removed from the text.
std::string without_row(const std::string& text, const std::string& date_words) {
  const size_t at = text.find("\n" + date_words + " ");
  EXPECT_NE(at, std::string::npos) << date_words;
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at) + text.substr(end);
}

// The rows from the one dated from_words up to (not including) to_words left out.
std::string without_rows(const std::string& text, const std::string& from_words,
                         const std::string& to_words) {
  const size_t from = text.find("\n" + from_words + " ");
  const size_t to = text.find("\n" + to_words + " ");
  EXPECT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
  if (from == std::string::npos || to == std::string::npos) return text;
  return text.substr(0, from) + text.substr(to);
}

// The example's inputs in dir, the period 1.1.2001 to 10.1.2001.
void copy_ten_day_example(const cli_workdir& dir) {
  dir.write("alpine.ctl", copy_alpine_example(dir, 10, 1, 2001));
}

void edit(const cli_workdir& dir, const std::string& file,
          const std::function<std::string(const std::string&)>& change) {
  dir.write(file, change(dir.read(file)));
}

struct bad_input {
  const char* name;
  std::function<void(const cli_workdir&)> prepare;
  int code;           // 0: the run goes on
  std::string entry;  // the start of an entry at its level, without the level word
  int level;          // 0 FATAL, 2 WARNING
};

void run_cases(const std::vector<bad_input>& rows) {
  for (const bad_input& r : rows) {
    for (int np : {1, 3}) {
      SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np));
      cli_workdir dir;
      copy_ten_day_example(dir);
      r.prepare(dir);
      const run_result result = dir.run_velmo(np, {"alpine.ctl"}, "", 1);
      EXPECT_EQ(result.status, r.code) << result.output;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      std::string why;
      EXPECT_FALSE(diag_xml_lines(xml, &why).empty()) << why;
      const std::string line_start =
          "<line level=\"" + std::to_string(r.level) + "\" description= \"" + r.entry;
      EXPECT_NE(xml.find(line_start), std::string::npos) << r.entry << "\n" << xml;
      // Found before the time loop: no step ran.
      if (r.code != 0) {
        EXPECT_EQ(xml.find("(time of meteo data)"), std::string::npos);
      }
    }
  }
}

}  // namespace

namespace {

// A date as the rows write it, and the three calendars of station rows,
// counted here on their own.
struct model_date {
  int year = 0, month = 0, day = 0, hour = 0;
};
enum class calendar_kind { gregorian, days_365, days_360 };

int days_in_month(calendar_kind kind, int year, int month) {
  static const int common[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (kind == calendar_kind::days_360) return 30;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap && kind == calendar_kind::gregorian ? 29 : common[month];
}

// The data rows of a station file, each a line without its line end, and
// its five header lines.
struct station_text {
  std::string head;
  std::vector<std::string> rows;
};

station_text split_station_file(const std::string& text) {
  station_text s;
  size_t at = 0;
  for (int k = 0; k < 5; ++k) at = text.find('\n', at) + 1;
  s.head = text.substr(0, at);
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    s.rows.push_back(text.substr(at, end - at));
  return s;
}

std::string joined_station_file(const station_text& s) {
  std::string text = s.head;
  for (const std::string& row : s.rows) text += row + "\n";
  return text;
}

// A row with its four date words replaced.
std::string redated(const std::string& row, const model_date& d) {
  size_t at = 0;
  for (int k = 0; k < 4; ++k) at = row.find(' ', at) + 1;
  return std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) +
         " " + std::to_string(d.hour) + " " + row.substr(at);
}

// Rows of a station file from the one dated first_words on, dated anew by
// date_of(k) for the k-th of them; the rows before are kept.
void redate_station_file(const cli_workdir& d, const char* file, const std::string& first_words,
                         const std::function<model_date(int)>& date_of) {
  edit(d, file, [&](const std::string& t) {
    station_text s = split_station_file(t);
    int k = -1;
    for (std::string& row : s.rows) {
      if (k < 0 && row.rfind(first_words + " ", 0) == 0) k = 0;
      if (k >= 0) row = redated(row, date_of(k++));
    }
    return joined_station_file(s);
  });
}

// The same in both station files.
void redate_stations(const cli_workdir& d, const std::string& first_words,
                     const std::function<model_date(int)>& date_of) {
  for (const char* file : {"temperature.dat", "precipitation.dat"})
    redate_station_file(d, file, first_words, date_of);
}

// The date k days after from in the calendar kind.
model_date days_after(model_date d, int k, calendar_kind kind) {
  for (; k > 0; --k)
    if (++d.day > days_in_month(kind, d.year, d.month)) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  return d;
}

// The start date of the ten-day example moved to day.month.year.
void start_at(const cli_workdir& d, int day, int month, int year) {
  edit(d, "alpine.ctl", [&](const std::string& t) {
    return replaced(replaced(replaced(t, "$set $startyear = 2001\n",
                                      "$set $startyear = " + std::to_string(year) + "\n"),
                             "1       # start day", std::to_string(day) + "       # start day"),
                    "1       # start month", std::to_string(month) + "       # start month");
  });
}

// Steps shorter than a day in the example copied to d: the station rows of 1
// to 3 January 2001 as rows_per_hour rows to each of their hours (each row's
// values raised by its number / 100, so that every row differs), dated by
// date_of(k) for the k-th, the modules that need daily steps off and every
// interval of step minutes, the run ending at end_hour of 1 January.
void make_sub_daily(const cli_workdir& d, int rows_per_hour, int end_hour,
                    const std::function<model_date(int)>& date_of) {
  const int step = 60 / rows_per_hour;  // [min]
  for (const char* file : {"temperature.dat", "precipitation.dat"})
    edit(d, file, [&](const std::string& t) {
      station_text s = split_station_file(t);
      std::vector<std::string> rows;
      int k = 0;
      for (const std::string& row : s.rows) {
        if (row.rfind("2001 1 ", 0) != 0 || std::stoi(row.substr(7)) > 3) continue;
        for (int r = 0; r < 24 * rows_per_hour; ++r, ++k) {
          std::istringstream words(row);
          std::string word;
          for (int w = 0; w < 4; ++w) words >> word;
          std::string values;
          while (words >> word) values += " " + std::to_string(std::stod(word) + k / 100.0);
          const model_date date = date_of(k);
          rows.push_back(std::to_string(date.year) + " " + std::to_string(date.month) + " " +
                         std::to_string(date.day) + " " + std::to_string(date.hour) + values);
        }
      }
      s.rows = rows;
      return joined_station_file(s);
    });
  edit(d, "alpine.ctl", [&](const std::string& t) {
    std::string text =
        replaced(t, "0       # end hour", std::to_string(end_hour) + "      # end hour");
    for (const char* section : {"[evapotranspiration]", "[interception_model]", "[snow_model]",
                                "[unsatzon_model]", "[groundwater_flow]", "[routing_model]"})
      text = replaced(text, std::string(section) + "\n1 ", std::string(section) + "\n0 ");
    for (size_t at; (at = text.find("\n1440")) != std::string::npos;)
      text.replace(at + 1, 4, std::to_string(step));
    return text;
  });
}

// The same on a fresh copy of the example ending on 1 January.
void sub_daily_example(const cli_workdir& d, int rows_per_hour, int end_hour,
                       const std::function<model_date(int)>& date_of) {
  d.write("alpine.ctl", copy_alpine_example(d, 1, 1, 2001));
  make_sub_daily(d, rows_per_hour, end_hour, date_of);
}

// Hour k of 1 January 2001 on.
model_date hour_after_new_year(int k) {
  return days_after({2001, 1, 1, k % 24}, k / 24, calendar_kind::gregorian);
}

// The rows of a statistics file after its three header lines, as the date
// words and the values.
struct statistic_rows {
  std::vector<std::string> dates;
  std::vector<std::string> values;
};

statistic_rows statistics_of(const cli_workdir& d, const std::string& file) {
  statistic_rows s;
  std::istringstream lines(d.read("output/" + file));
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(lines, line);
  while (std::getline(lines, line)) {
    size_t at = 0;
    for (int k = 0; k < 4; ++k) at = line.find('\t', at) + 1;
    s.dates.push_back(line.substr(0, at - 1));
    s.values.push_back(line.substr(at));
  }
  return s;
}

// "YYYY\tMM\tDD\tHH" as the statistics files write a date.
std::string statistic_date(const model_date& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%d\t%2d\t%2d\t%2d", d.year, d.month, d.day, d.hour);
  return text;
}

// How the outputs of a run must come out against those of its reference.
enum class same_as {
  every_file,         // every output file, byte for byte
  station_statistics  // the values (not the dates) of the two inputs' statistics
};

struct unusual_input {
  const char* name;
  std::function<void(const cli_workdir&)> prepare;
  std::vector<std::string> warnings;                  // entries at level 2 (their start)
  std::function<void(const cli_workdir&)> reference;  // the run whose outputs it must give
  same_as match;
  std::vector<model_date> step_dates;  // of the statistics rows; none: not checked
};

void expect_same_outputs(const cli_workdir& run, const cli_workdir& reference, same_as match) {
  namespace fs = std::filesystem;
  if (match == same_as::station_statistics) {
    for (const char* file : {"temperature.sta", "precipitation.sta"}) {
      SCOPED_TRACE(file);
      const statistic_rows got = statistics_of(run, file);
      EXPECT_FALSE(got.values.empty());
      EXPECT_EQ(got.values, statistics_of(reference, file).values);
    }
    return;
  }
  // The storage content files are one per process: the reference runs on one.
  const auto output_names = [](const cli_workdir& d) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(d.file("output"))) {
      const std::string name = item.path().filename().string();
      if (name.rfind("storage.ste_", 0) != 0 || name == "storage.ste_0") names.push_back(name);
    }
    return names;
  };
  std::vector<std::string> names = output_names(run);
  std::vector<std::string> reference_names = output_names(reference);
  std::sort(names.begin(), names.end());
  std::sort(reference_names.begin(), reference_names.end());
  ASSERT_EQ(names, reference_names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (depends_on_process_count(name)) continue;
    EXPECT_TRUE(run.read("output/" + name) == reference.read("output/" + name));
  }
}

// Runs each row on the given process counts beside its reference run (one
// process).
void run_unusual_cases(const std::vector<unusual_input>& rows,
                       const std::vector<int>& process_counts) {
  for (const unusual_input& r : rows) {
    std::unique_ptr<cli_workdir> reference;
    if (r.reference) {
      reference = std::make_unique<cli_workdir>();
      r.reference(*reference);
      const run_result result = reference->run_velmo(1, {"alpine.ctl"}, "", 1);
      EXPECT_EQ(result.status, 0) << r.name << "\n" << result.output;
      if (result.status != 0) continue;
    }
    for (int np : process_counts) {
      SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np));
      cli_workdir dir;
      r.prepare(dir);
      const run_result result = dir.run_velmo(np, {"alpine.ctl"}, "", 1);
      EXPECT_EQ(result.status, 0) << result.output;
      if (result.status != 0) continue;
      const std::string xml = dir.read("Velmo_Diag_0.xml");
      size_t bound_warnings = 0;
      for (const std::string& warning : r.warnings) {
        EXPECT_EQ(count_of(xml, "<line level=\"2\" description= \"" + warning), 1)
            << warning << "\n"
            << xml;
        bound_warnings += count_of(warning, "exactly the nodata value");
      }
      // One warning of a value at the nodata bound per file, however many rows hold one.
      EXPECT_EQ(count_of(xml, "exactly the nodata value"), bound_warnings);
      if (reference) expect_same_outputs(dir, *reference, r.match);
      if (!r.step_dates.empty()) {
        std::vector<std::string> expected;
        for (const model_date& date : r.step_dates) expected.push_back(statistic_date(date));
        EXPECT_EQ(statistics_of(dir, "temperature.sta").dates, expected);
      }
    }
  }
}

}  // namespace

TEST(StationDates, RowsMustAdvanceByOneStepOnCalendarDates) {
  const std::string tail =
      "; rows must follow each other by one step of 24 h, in order, without gaps";
  run_cases({
      {"a gap of one row",
       [](const cli_workdir& d) {
         edit(d, "temperature.dat",
              [](const std::string& t) { return without_row(t, "2001 1 4 0"); });
       },
       19,
       "station data file ./temperature.dat: row 9 is dated 5.1.2001 0 h, 48 h after the row "
       "before it (3.1.2001 0 h)" +
           tail,
       0},
      {"a gap of months in every file at once",
       [](const cli_workdir& d) {
         for (const char* file : {"temperature.dat", "precipitation.dat"})
           edit(d, file,
                [](const std::string& t) { return without_rows(t, "2001 1 5 0", "2001 3 5 0"); });
       },
       19,
       "station data file ./temperature.dat: row 10 is dated 5.3.2001 0 h, 1440 h after the row "
       "before it (4.1.2001 0 h)" +
           tail,
       0},
      {"rows in reverse order",
       [](const cli_workdir& d) {
         edit(d, "temperature.dat", [](const std::string& t) {
           // The five header lines, then the rows last to first.
           size_t at = 0;
           for (int k = 0; k < 5; ++k) at = t.find('\n', at) + 1;
           std::string out = t.substr(0, at);
           std::vector<std::string> lines;
           for (size_t end; (end = t.find('\n', at)) != std::string::npos; at = end + 1)
             lines.push_back(t.substr(at, end - at + 1));
           for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
           return out;
         });
       },
       19,
       "station data file ./temperature.dat: row 6 is dated 31.12.2003 0 h, after the start "
       "date, but stands before the row dated 1.1.2001 0 h (row 1100): rows must be in order",
       0},
      {"two rows swapped",
       [](const cli_workdir& d) {
         edit(d, "temperature.dat", [](const std::string& t) {
           return replaced(replaced(replaced(t, "\n2001 1 4 0 ", "\n2001 1 X 0 "), "\n2001 1 5 0 ",
                                    "\n2001 1 4 0 "),
                           "\n2001 1 X 0 ", "\n2001 1 5 0 ");
         });
       },
       19,
       "station data file ./temperature.dat: row 9 is dated 5.1.2001 0 h, 48 h after the row "
       "before it (3.1.2001 0 h)" +
           tail,
       0},
      {"29 February of a common year",
       [](const cli_workdir& d) {
         edit(d, "precipitation.dat",
              [](const std::string& t) { return replaced(t, "\n2001 1 6 0 ", "\n2001 2 29 0 "); });
       },
       19,
       "station data file ./precipitation.dat: row 11 is dated 29.2.2001 0 h, which is no date "
       "of the calendar",
       0},
      {"a day missing in the second file names that file",
       [](const cli_workdir& d) {
         edit(d, "precipitation.dat",
              [](const std::string& t) { return without_row(t, "2001 1 7 0"); });
       },
       19,
       "station data file ./precipitation.dat: row 12 is dated 8.1.2001 0 h, 48 h after the row "
       "before it (6.1.2001 0 h)" +
           tail,
       0},
      {"ISO dates: the start row's date cannot be read",
       [](const cli_workdir& d) {
         edit(d, "temperature.dat", [](const std::string& t) {
           return replaced(replaced(t, "\n2001 1 1 0 ", "\n2001-01-01 00:00 "), "\n2001 1 2 0 ",
                           "\n2001-01-02 00:00 ");
         });
       },
       51,
       "station data file ./temperature.dat dosnt contain date 1.1.2001 0 h: its row 6 has no "
       "date of four integers (year, month, day, hour)",
       0},
      {"one file in a calendar of 365 days, the other Gregorian: found before the first step",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(replaced(replaced(t, "$set $endday = 10\n", "$set $endday = 5\n"),
                                    "$set $endmonth = 1\n", "$set $endmonth = 3\n"),
                           "$set $endyear = 2001\n", "$set $endyear = 2004\n");
         });
         start_at(d, 25, 2, 2004);
         redate_station_file(d, "temperature.dat", "2003 1 1 0", [](int k) {
           return days_after({2004, 1, 1, 0}, k, calendar_kind::days_365);
         });
         redate_station_file(d, "precipitation.dat", "2003 1 1 0", [](int k) {
           return days_after({2004, 1, 1, 0}, k, calendar_kind::gregorian);
         });
       },
       73,
       "station data files ./temperature.dat and ./precipitation.dat hold rows of different "
       "dates for step 5 of the run: 1.3.2004 0 h and 29.2.2004 0 h; every step takes the row "
       "of one date from every station data file",
       0},
      {"no row at the start date: the fatal entry names the file and the date",
       [](const cli_workdir& d) {
         edit(d, "temperature.dat",
              [](const std::string& t) { return without_row(t, "2001 1 1 0"); });
       },
       51,
       "station data file ./temperature.dat holds no row dated 1.1.2001 0 h, the start date of "
       "[model_time]",
       0},
      {"a pipe in place of a station file: it would block or never end",
       [](const cli_workdir& d) {
         std::filesystem::remove(d.file("temperature.dat"));
         ASSERT_EQ(mkfifo(d.file("temperature.dat").c_str(), 0600), 0);
       },
       49,
       "the station data file ./temperature.dat is no regular file: it is a pipe, which would "
       "hold the run until something writes to it",
       0},
      // Rows shorter than an hour, in both layouts of their hours, with the
      // time intervals and shift such rows would ask for.
      {"half-hourly rows dated at their hour, 0 to 23",
       [](const cli_workdir& d) {
         // Every interval and the shift to the end of the step 30 minutes.
         make_sub_daily(d, 2, 23, [](int k) {
           return model_date{2001, 1, 1 + k / 48, k / 2 % 24};
         });
       },
       19,
       "station data file ./temperature.dat: rows 6 and 7 are both dated 1.1.2001 0 h: a step "
       "must be at least one hour long, as the date of a step resolves the hour and days, months "
       "and years end on the step whose hour ends the day; aggregate the rows to hourly rows",
       0},
      {"half-hourly rows dated at the hour they end, 1 to 24",
       [](const cli_workdir& d) {
         make_sub_daily(d, 2, 24, [](int k) {
           return model_date{2001, 1, 1 + k / 48, k / 2 % 24 + 1};
         });
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(replaced(t, "0       # start hour", "1       # start hour"),
                           "\n30    # minutes from the hour of a record", "\n0 ");
         });
       },
       19,
       "station data file ./temperature.dat: rows 6 and 7 are both dated 1.1.2001 1 h: a step "
       "must be at least one hour long",
       0},
      {"the data end before the end date: a warning, the run ends early",
       [](const cli_workdir& d) {
         for (const char* file : {"temperature.dat", "precipitation.dat"})
           edit(d, file,
                [](const std::string& t) { return t.substr(0, t.find("\n2001 1 6 0 ") + 1); });
       },
       0,
       "the data of station data file ./temperature.dat end with the row dated 5.1.2001 "
       "0 h, before the end date 10.1.2001 0 h of [model_time]: the run ends after that row",
       2},
  });
}

TEST(StationDates, LinesAndLimitsThatNoStationCanHave) {
  run_cases({
      {"a file without line ends",
       [](const cli_workdir& d) {
         std::string text = d.read("temperature.dat");
         for (char& c : text)
           if (c == '\n') c = ' ';
         while (text.size() < 5 * 1048576) text += text;
         d.write("temperature.dat", text);
       },
       19, "read error in ./temperature.dat: a line longer than 4194304 bytes", 0},
      {"upper limit below the lower one",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(t, "60      # upper limit of results", "-70     # upper limit");
         });
       },
       49, "limits of results in [temperature]", 0},
      {"upper limit equal to the lower one",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(t, "500     # upper limit of results", "0       # upper limit");
         });
       },
       49, "limits of results in [precipitation]", 0},
  });
}

TEST(StationDates, TimeStepsAndModelTime) {
  const std::string interval_tail =
      " minutes, but the rows of station data file ./temperature.dat follow each other by 1440 "
      "minutes: the time interval of every active module must equal the step of the "
      "meteorological data";
  run_cases({
      {"a soil interval of two days on daily data",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(t, "[unsatzon_model]\n1       # flow control: active\n1440",
                           "[unsatzon_model]\n1       # flow control: active\n2880");
         });
       },
       63, "the time interval of [unsatzon_model] is 2880" + interval_tail, 0},
      {"a routing interval of minutes (process 0 routes, every process refuses)",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           // Rows dated at the end of their step: a step shorter than the
           // shift to the end of the step is refused on its own.
           return replaced(replaced(t, "[routing_model]\n1       # flow control: active\n1440",
                                    "[routing_model]\n1       # flow control: active\n5"),
                           "1440    # minutes from the hour of a record", "0 ");
         });
       },
       63, "the time interval of [routing_model] is 5" + interval_tail, 0},
      {"twelve-hourly rows in a daily run",
       [](const cli_workdir& d) {
         for (const char* file : {"temperature.dat", "precipitation.dat"})
           edit(d, file, [](const std::string& t) {
             std::string out;
             size_t at = 0;
             for (size_t end; (end = t.find('\n', at)) != std::string::npos; at = end + 1) {
               const std::string line = t.substr(at, end - at + 1);
               out += line;
               if (line.rfind("2001 ", 0) == 0) out += replaced(line, " 0 ", " 12 ");
             }
             return out;
           });
       },
       63,
       "the time interval of [radiation_correction] is 1440 minutes, but the rows of station "
       "data file ./temperature.dat follow each other by 720 minutes",
       0},
      {"no sub-step",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(t, "[soil_surface_groundwater_substeps]\n1",
                           "[soil_surface_groundwater_substeps]\n0");
         });
       },
       17,
       "[soil_surface_groundwater_substeps] of alpine.ctl.$$$: the sub-step count 0 must be a "
       "whole number from 1 to 86400",
       0},
  });
}

TEST(StationDates, ProgressReportIntervalCountsSteps) {
  // Every third daily step: the 1st, 4th, 7th and 10th of January, whatever
  // the hour of the rows and the shift to the end of the step.
  for (int np : {1, 3}) {
    SCOPED_TRACE("np " + std::to_string(np));
    cli_workdir dir;
    copy_ten_day_example(dir);
    edit(dir, "alpine.ctl", [](const std::string& t) {
      return replaced(t, "365     # progress report every 365 steps", "3");
    });
    const run_result result = dir.run_velmo(np, {"alpine.ctl"}, "", 1);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string xml = dir.read("Velmo_Diag_0.xml");
    for (const char* module : {"         temperature", "          snow_model"}) {
      std::vector<int> days;
      for (int day = 1; day <= 10; ++day)
        if (xml.find(std::string(module) + " " + std::to_string(day) + ".1.2001 0. h") !=
            std::string::npos)
          days.push_back(day);
      EXPECT_EQ(days, (std::vector<int>{1, 4, 7, 10})) << module;
    }
  }
}

// Station data as data tools and climate models write them, which the
// model runs: each row runs on one and three processes with the result of
// its reference run, and its warnings.
TEST(StationDates, UnusualStationDataThatRuns) {
  const auto ends_at = [](int day, int month, int year) {
    return [=](const cli_workdir& d) {
      d.write("alpine.ctl", copy_alpine_example(d, day, month, year));
    };
  };
  run_unusual_cases(
      {
          {"the first station file ends a day before the other",
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "temperature.dat",
                  [](const std::string& t) { return t.substr(0, t.find("\n2001 1 10 0 ") + 1); });
           },
           {"the data of station data file ./temperature.dat end with the row dated 9.1.2001 0 h, "
            "before the end date 10.1.2001 0 h of [model_time]: the run ends after that row"},
           ends_at(9, 1, 2001),
           same_as::every_file,
           {}},
          {"the second station file ends two days before the first",
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "precipitation.dat",
                  [](const std::string& t) { return t.substr(0, t.find("\n2001 1 9 0 ") + 1); });
           },
           {"the data of station data file ./precipitation.dat end with the row dated 8.1.2001 0 "
            "h, before the end date 10.1.2001 0 h of [model_time]: the run ends after that row"},
           ends_at(8, 1, 2001),
           same_as::every_file,
           {}},
          {"NaN and inf are missing values, interpolated from the other stations",
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "temperature.dat", [](const std::string& t) {
               return replaced(t, "\n2001 1 3 0 -0.5 -2.6 ", "\n2001 1 3 0 NaN -inf ");
             });
             edit(d, "precipitation.dat", [](const std::string& t) {
               return replaced(t, "\n2001 1 5 0 ", "\n2001 1 5 0 nan ");
             });
           },
           {},
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "temperature.dat", [](const std::string& t) {
               return replaced(t, "\n2001 1 3 0 -0.5 -2.6 ", "\n2001 1 3 0 -999 -999 ");
             });
             edit(d, "precipitation.dat", [](const std::string& t) {
               return replaced(t, "\n2001 1 5 0 ", "\n2001 1 5 0 -99999 ");
             });
           },
           same_as::every_file,
           {}},
          {"damaged rows after the end date are never read",
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "temperature.dat", [](const std::string& t) {
               return replaced(replaced(t, "\n2001 6 15 0 ", "\n2001 6 15 0 x "), "\n2001 6 16 0 ",
                               "\nno date ");
             });
           },
           {},
           [](const cli_workdir& d) { copy_ten_day_example(d); },
           same_as::every_file,
           {}},
          {"a station value exactly at the nodata bound is valid, with one warning per file",
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "temperature.dat", [](const std::string& t) {
               return replaced(replaced(t, "\n2001 1 3 0 -0.5 ", "\n2001 1 3 0 100 "),
                               "\n2001 1 4 0 ", "\n2001 1 4 0 -100 ");
             });
           },
           {"station data file ./temperature.dat: station 1 of the row dated 3.1.2001 0 h holds "
            "100, exactly the nodata value of [temperature]: a valid value, not a missing one"},
           nullptr,
           same_as::every_file,
           {}},
      },
      {1, 3});
}

TEST(StationDates, CalendarsAndClocksOfStationRowsThatRun) {
  std::vector<model_date> leap_days, days_360;
  for (int k = 0; k < 9; ++k)
    leap_days.push_back(days_after({2004, 2, 25, 0}, k, calendar_kind::days_365));
  for (int k = 0; k < 7; ++k)
    days_360.push_back(days_after({2001, 2, 27, 0}, k, calendar_kind::days_360));
  // A clock with daylight saving time: hour 5 skipped, hour 10 written twice.
  const auto daylight_saving = [](int k) {
    return hour_after_new_year(k < 5 ? k : k < 10 ? k + 1 : k);
  };
  std::vector<model_date> clock_hours;
  for (int k = 0; k <= 14; ++k) clock_hours.push_back(daylight_saving(k));
  run_unusual_cases(
      {
          {"a calendar of 365 days: 28 February, then 1 March 2004",
           [&](const cli_workdir& d) {
             d.write("alpine.ctl", copy_alpine_example(d, 5, 3, 2004));
             start_at(d, 25, 2, 2004);
             redate_stations(d, "2003 1 1 0", [](int k) {
               return days_after({2004, 1, 1, 0}, k, calendar_kind::days_365);
             });
           },
           {"station data file ./temperature.dat: its rows follow a calendar of 365 days (no 29 "
            "February), not the Gregorian one (row 795 is dated 1.3.2004 0 h, 48 h after the row "
            "before it (28.2.2004 0 h)"},
           // The same rows in their own year, 2003.
           [](const cli_workdir& d) {
             d.write("alpine.ctl", copy_alpine_example(d, 5, 3, 2003));
             start_at(d, 25, 2, 2003);
           },
           same_as::station_statistics,
           leap_days},
          {"a calendar of 360 days: 29 and 30 February 2001",
           [&](const cli_workdir& d) {
             d.write("alpine.ctl", copy_alpine_example(d, 3, 3, 2001));
             start_at(d, 27, 2, 2001);
             redate_stations(d, "2001 1 1 0", [](int k) {
               return days_after({2001, 1, 1, 0}, k, calendar_kind::days_360);
             });
           },
           {"station data file ./temperature.dat: its rows follow a calendar of 360 days (twelve "
            "months of 30 days: grids by month close on the 30th, grids by year on 30 December), "
            "not the Gregorian one (row 64 is dated 29.2.2001 0 h, which is no date of the "
            "calendar"},
           // The same rows, the 57th to the 63rd of 2001, in the Gregorian calendar.
           [](const cli_workdir& d) {
             d.write("alpine.ctl", copy_alpine_example(d, 4, 3, 2001));
             start_at(d, 26, 2, 2001);
           },
           same_as::station_statistics,
           days_360},
          {"a clock with daylight saving time: an hour skipped, an hour written twice",
           [&](const cli_workdir& d) { sub_daily_example(d, 1, 14, daylight_saving); },
           {"station data file ./temperature.dat: it skips an hour once, once a year at most, as a "
            "clock does that changes to daylight saving time (first at row 11, dated 1.1.2001 6 "
            "h); "
            "it writes an hour twice once, once a year at most, as a clock does that changes back "
            "from daylight saving time (first at row 16, dated 1.1.2001 10 h)"},
           // The same rows an hour apart.
           [](const cli_workdir& d) { sub_daily_example(d, 1, 14, hour_after_new_year); },
           same_as::station_statistics,
           clock_hours},
      },
      {1, 3});
}

// [model_time] as older control files hold it: corrected, with a warning,
// to the period of its reference run. Every process reads it alike.
TEST(StationDates, ModelTimeThatIsCorrected) {
  const auto ends_at = [](int day, int month, int year) {
    return [=](const cli_workdir& d) {
      d.write("alpine.ctl", copy_alpine_example(d, day, month, year));
    };
  };
  const std::string model_time = "[model_time] of alpine.ctl: the ";
  run_unusual_cases(
      {
          {"start day 0 is the first",
           [](const cli_workdir& d) {
             copy_ten_day_example(d);
             edit(d, "alpine.ctl", [](const std::string& t) {
               return replaced(t, "1       # start day", "0       # start day");
             });
           },
           {model_time + "start day 0 becomes 1"},
           [](const cli_workdir& d) { copy_ten_day_example(d); },
           same_as::every_file,
           {}},
          {"end month 13 is December",
           [](const cli_workdir& d) {
             d.write("alpine.ctl", copy_alpine_example(d, 10, 13, 2001));
             start_at(d, 1, 12, 2001);
           },
           {model_time + "end month 13 becomes 12"},
           [](const cli_workdir& d) {
             d.write("alpine.ctl", copy_alpine_example(d, 10, 12, 2001));
             start_at(d, 1, 12, 2001);
           },
           same_as::every_file,
           {}},
          {"an end before the start runs one step",
           [](const cli_workdir& d) { d.write("alpine.ctl", copy_alpine_example(d, 10, 1, 2000)); },
           {model_time + "end date (hour 0, day 10, month 1, year 2000) is before the start date "
                         "(hour 0, day 1, month 1, year 2001): the end becomes the start date, and "
                         "the run simulates one step"},
           ends_at(1, 1, 2001),
           same_as::every_file,
           {{2001, 1, 1, 0}}},
      },
      {3});
}

namespace {

// The template basin on station rows written here: every station of a row
// holds one value (the lapse rate of temperature set to 0), so every cell of
// the basin gets it, and the sums by month and year are sums of rows.
struct calendar_run {
  const char* name;
  calendar_kind calendar;
  model_date start;  // of the first row of the files
  int rows;          // of the run, which starts with row lead_rows of the files
  int step_hours;  // 24: daily rows dated at 0 h, 1: hourly rows dated 0 to 23
  model_date end;  // the end date written in [model_time]
  std::vector<std::string> month_sums;  // "YYMM" of every month closed
  std::vector<std::string> year_sums;   // "YY" of every year closed
  // Days of the vegetation-period total written on the land-use table's
  // write day (its default, day 365): "YYYY" and the date of its last row;
  // "" when the run has no such day.
  std::string vegetation_year;
  model_date vegetation_until;
  // Rows of the files before the start of the run, which lies a step after
  // the last of them.
  int lead_rows = 0;
  // A chain of runs over the period of the run (first and last date of
  // each), which must give its rows and its grids by month and year.
  std::vector<std::pair<model_date, model_date>> links;
  // A row the files lack (a gap before the run), or none.
  std::optional<model_date> missing = std::nullopt;
};

// The row k of the files and its values [mm], [degC]: multiples of 0.25,
// so that sums are exact, and a pattern of 7 and 9 rows, so that a row
// counted to the wrong month changes its sum.
model_date row_date(const calendar_run& r, int k) {
  model_date d = days_after(r.start, k * r.step_hours / 24, r.calendar);
  d.hour = k * r.step_hours % 24;
  return d;
}
bool same_date(const model_date& a, const model_date& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}
double precipitation_of(int k) { return 0.25 * (1 + k % 7); }
double temperature_of(int k) { return 0.25 * (k % 9) - 1.0; }

std::string station_rows(const calendar_run& r, double (*value)(int)) {
  std::string text;
  for (int k = 0; k < r.lead_rows + r.rows; ++k) {
    const model_date d = row_date(r, k);
    if (r.missing && same_date(d, *r.missing)) continue;
    std::string row = std::to_string(d.year) + " " + std::to_string(d.month) + " " +
                      std::to_string(d.day) + " " + std::to_string(d.hour);
    for (int station = 0; station < 5; ++station) row += " " + std::to_string(value(k));
    text += row + "\n";
  }
  return text;
}

std::string calendar_words_of(calendar_kind kind) {
  return kind == calendar_kind::days_360   ? "a calendar of 360 days"
         : kind == calendar_kind::days_365 ? "a calendar of 365 days"
                                           : "the Gregorian calendar";
}

// The template with the rows of r, simulating from first to last.
void prepare_calendar_period(const cli_workdir& d, const calendar_run& r, const model_date& first,
                             const model_date& last) {
  std::filesystem::copy(std::filesystem::path(VELMO_EXAMPLES) / "template", d.path(),
                        std::filesystem::copy_options::recursive);
  d.write("MpiSpeedFactor.dat", "1\n1\n1\n");
  for (const char* file : {"temperature.dat", "precipitation.dat"}) {
    const station_text s = split_station_file(d.read(file));
    d.write(file, s.head + station_rows(r, file[0] == 't' ? temperature_of : precipitation_of));
  }
  std::string t = d.read("template.ctl");
  const auto date_lines = [](const model_date& date, const char* what) {
    return std::to_string(date.hour) + "       # " + what + " hour\n" +
           std::to_string(date.day) + "       # " + what + " day\n" +
           std::to_string(date.month) + "       # " + what + " month\n" +
           std::to_string(date.year) + "    # " + what + " year\n";
  };
  t = replaced(t,
               "0       # start hour\n1       # start day\n1       # start month\n2001    # "
               "start year\n0       # end hour\n31      # end day\n3       # end month\n2001 "
               "   # end year\n",
               date_lines(first, "start") + date_lines(last, "end"));
  t = replaced(t, "-0.006  # lapse rate", "0       # lapse rate");
  // Temperature by year, and dated at the end of each year; precipitation
  // by month and over the vegetation period, albedo (written by the
  // settings) by month.
  t = replaced(t, "temperature.asc         # result grid\n0 ",
               "temperature.asc         # result grid\n27 ");
  t = replaced(t, "precipitation.asc       # result grid\n0 ",
               "precipitation.asc       # result grid\n1030 ");
  t = replaced(t,
               "0 0.2   # file, grid name, fill code, start value: the land-use table needs "
               "it\n0 ",
               "0 0.2   # file, grid name, fill code, start value: the land-use table needs "
               "it\n30 ");
  if (r.step_hours == 1) {
    // Hourly steps: rows dated at the start of their hour, every interval an
    // hour; the evapotranspiration of Hamon needs daily steps, and the soil
    // and the routing need the evapotranspiration.
    for (const char* section : {"[evapotranspiration]", "[unsatzon_model]", "[routing_model]"})
      t = replaced(t, std::string(section) + "\n1 ", std::string(section) + "\n0 ");
    for (size_t at; (at = t.find("\n1440")) != std::string::npos;) t.replace(at + 1, 4, "60");
  }
  d.write("template.ctl", t);
}

void prepare_calendar_run(const cli_workdir& d, const calendar_run& r) {
  prepare_calendar_period(d, r, row_date(r, r.lead_rows), r.end);
}

// The values of the basin's cells in a text grid of the output.
std::vector<double> basin_values(const cli_workdir& d, const std::string& name) {
  std::istringstream in(d.read("output/" + name));
  std::string word;
  for (int k = 0; k < 12; ++k) in >> word;  // six header words and values
  std::vector<double> values;
  while (in >> word)
    if (std::stod(word) != -9999) values.push_back(std::stod(word));
  return values;
}

// Every value of the grid is the sum of the rows k of the run for which
// take(k) holds.
void expect_sum_of_rows(const cli_workdir& d, const std::string& name, const calendar_run& r,
                        double (*value)(int), const std::function<bool(const model_date&)>& take) {
  SCOPED_TRACE(name);
  double sum = 0;
  for (int k = r.lead_rows; k < r.lead_rows + r.rows; ++k)
    if (take(row_date(r, k))) sum += value(k);
  const std::vector<double> values = basin_values(d, name);
  ASSERT_FALSE(values.empty());
  for (double v : values) ASSERT_NEAR(v, sum, 1e-6 * std::max(1.0, std::abs(sum)));
}

// The output files whose names begin with stem and end with suffix.
std::vector<std::string> outputs_named(const cli_workdir& d, const std::string& stem,
                                       const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(d.file("output"))) {
    const std::string name = item.path().filename().string();
    if (name.rfind(stem, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The grids of a run by month and year: the sums of a month, the grids
// dated at the end of a year.
std::map<std::string, std::string> month_and_year_grids(const cli_workdir& d) {
  std::map<std::string, std::string> grids;
  for (const char* stem : {"precipitation_", "albedo_"})
    for (const std::string& name : outputs_named(d, stem, ".sum"))
      if (name.size() == std::string(stem).size() + 8) grids[name] = d.read("output/" + name);
  for (const std::string& name : outputs_named(d, "temperature_", ""))
    if (name.find(".sum") == std::string::npos) grids[name] = d.read("output/" + name);
  return grids;
}

// The links of r run one after the other on the same files: their rows
// are those of the whole run, and each grid by month and year of the whole
// run comes from the link that holds its period, the same.
void expect_chain_of_the_run(const calendar_run& r, int np, const cli_workdir& whole) {
  statistic_rows rows;
  std::map<std::string, std::string> grids;
  for (const auto& [first, last] : r.links) {
    SCOPED_TRACE("link from " + statistic_date(first));
    cli_workdir d;
    prepare_calendar_period(d, r, first, last);
    const run_result result = d.run_velmo(np, {"template.ctl"}, "", 1);
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* file : {"temperature.sta", "precipitation.sta"}) {
      const statistic_rows s = statistics_of(d, file);
      ASSERT_FALSE(s.dates.empty()) << file;
      EXPECT_EQ(s.dates.front(), statistic_date(first)) << file;
      EXPECT_EQ(s.dates.back(), statistic_date(last)) << file;
      if (file[0] != 't') continue;
      rows.dates.insert(rows.dates.end(), s.dates.begin(), s.dates.end());
      rows.values.insert(rows.values.end(), s.values.begin(), s.values.end());
    }
    for (const auto& [name, text] : month_and_year_grids(d))
      EXPECT_TRUE(grids.emplace(name, text).second) << name << " written by two links";
  }
  const statistic_rows expected = statistics_of(whole, "temperature.sta");
  EXPECT_EQ(rows.dates, expected.dates);
  EXPECT_EQ(rows.values, expected.values);
  const std::map<std::string, std::string> expected_grids = month_and_year_grids(whole);
  EXPECT_FALSE(expected_grids.empty());
  EXPECT_TRUE(grids == expected_grids) << [&] {
    std::string names;
    for (const auto& [name, text] : grids) names += " " + name;
    names += " instead of";
    for (const auto& [name, text] : expected_grids) names += " " + name;
    return names;
  }();
}

}  // namespace

// Station rows of twelve 30-day months and of 365 days close their months
// and years on their own last days: the sums by month and year are those of
// the rows they cover, alone and on three processes, with the same files.
// The rows before and after a run tell its calendar too: a chain of runs
// over such rows, split at the end of a month, gives the rows and the
// grids by month and year of one run over the whole period, and a run may
// start on any day of the calendar.
TEST(StationDates, MonthsAndYearsCloseOnTheLastDaysOfTheRowsCalendar) {
  const std::vector<calendar_run> runs = {
      {"a calendar of 360 days, daily rows over the end of a year, ending on 30 February; a "
       "chain of monthly links",
       calendar_kind::days_360, {2001, 11, 1, 0}, 120, 24, {2002, 2, 30, 0},
       {"0111", "0112", "0201", "0202"}, {"01"}, "0001", {2001, 12, 30, 0}, 0,
       {{{2001, 11, 1, 0}, {2001, 11, 30, 0}},
        {{2001, 12, 1, 0}, {2001, 12, 30, 0}},
        {{2002, 1, 1, 0}, {2002, 1, 30, 0}},
        {{2002, 2, 1, 0}, {2002, 2, 30, 0}}}},
      {"a calendar of 360 days, hourly rows over the end of a year",
       calendar_kind::days_360, {2001, 12, 1, 0}, 60 * 24, 1, {2002, 1, 30, 23},
       {"0112", "0201"}, {"01"}, "0001", {2001, 12, 30, 23}, 0, {}},
      {"a calendar of 365 days in the leap year 2004",
       calendar_kind::days_365, {2004, 2, 1, 0}, 334, 24, {2004, 12, 31, 0},
       {"0402", "0403", "0404", "0405", "0406", "0407", "0408", "0409", "0410", "0411", "0412"},
       {"04"}, "0004", {2004, 12, 30, 0}, 0, {}},
      {"a calendar of 360 days, daily rows from November on; a chain split at 30 February and 1 "
       "March",
       calendar_kind::days_360, {2001, 11, 1, 0}, 90, 24, {2002, 3, 30, 0},
       {"0201", "0202", "0203"}, {}, "", {}, 60,
       {{{2002, 1, 1, 0}, {2002, 2, 30, 0}}, {{2002, 3, 1, 0}, {2002, 3, 30, 0}}}},
      {"a calendar of 360 days, hourly rows; a chain split at 30 February 23 h and 1 March 0 h",
       calendar_kind::days_360, {2002, 2, 20, 0}, 10 * 24, 1, {2002, 3, 4, 23}, {"0202"}, {}, "",
       {}, 5 * 24,
       {{{2002, 2, 25, 0}, {2002, 2, 30, 23}}, {{2002, 3, 1, 0}, {2002, 3, 4, 23}}}},
      {"a calendar of 360 days, a run that starts on 30 February", calendar_kind::days_360,
       {2001, 11, 1, 0}, 31, 24, {2002, 3, 30, 0}, {"0202", "0203"}, {}, "", {}, 119, {}},
      {"the Gregorian calendar, daily rows from November on; a chain split at 28 February and 1 "
       "March",
       calendar_kind::gregorian, {2001, 11, 1, 0}, 90, 24, {2002, 3, 31, 0},
       {"0201", "0202", "0203"}, {}, "", {}, 61,
       {{{2002, 1, 1, 0}, {2002, 2, 28, 0}}, {{2002, 3, 1, 0}, {2002, 3, 31, 0}}}},
  };
  for (const calendar_run& r : runs) {
    std::map<std::string, std::string> first_files;
    for (int np : {1, 3}) {
      SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np));
      cli_workdir d;
      prepare_calendar_run(d, r);
      const run_result result = d.run_velmo(np, {"template.ctl"}, "", 1);
      ASSERT_EQ(result.status, 0) << result.output;
      const std::string xml = d.read("Velmo_Diag_0.xml");
      for (const char* file : {"temperature", "precipitation"})
        EXPECT_EQ(count_of(xml, std::string("description= \"station data file ./") + file +
                                    ".dat: its rows follow " + calendar_words_of(r.calendar)),
                  r.calendar == calendar_kind::gregorian ? 0 : 1)
            << xml;
      EXPECT_EQ(count_of(xml, "[model_time] of "), 0) << xml;
      // The template reports progress every 90 steps, counted in the rows'
      // calendar.
      std::vector<std::string> progress, expected_progress;
      const std::string label = "         temperature ";
      for (size_t at = 0; (at = xml.find(label, at)) != std::string::npos; at += label.size())
        progress.push_back(xml.substr(at + label.size(),
                                      xml.find(". h", at) - at - label.size()));
      for (int k = 0; k < r.rows; k += 90) {
        const model_date date = row_date(r, r.lead_rows + k);
        expected_progress.push_back(std::to_string(date.day) + "." + std::to_string(date.month) +
                                    "." + std::to_string(date.year) + " " +
                                    std::to_string(date.hour));
      }
      EXPECT_EQ(progress, expected_progress);
      // The run starts with the row of the start date and ends with the
      // last row, at the end date as written.
      const statistic_rows steps = statistics_of(d, "precipitation.sta");
      EXPECT_EQ(steps.dates.size(), static_cast<size_t>(r.rows));
      ASSERT_FALSE(steps.dates.empty());
      EXPECT_EQ(steps.dates.front(), statistic_date(row_date(r, r.lead_rows)));
      EXPECT_EQ(steps.dates.back(), statistic_date(r.end));

      std::vector<std::string> months, years;
      for (const std::string& m : r.month_sums) months.push_back("precipitation_" + m + ".sum");
      for (const std::string& y : r.year_sums) years.push_back("temperature_" + y + "00.sum");
      EXPECT_EQ(outputs_named(d, "precipitation_", ".sum"),
                [&] {
                  std::vector<std::string> all = months;
                  if (!r.vegetation_year.empty())
                    all.push_back("precipitation_" + r.vegetation_year + "_vegper.sum");
                  std::sort(all.begin(), all.end());
                  return all;
                }());
      EXPECT_EQ(outputs_named(d, "temperature_", ".sum"), years);
      std::vector<std::string> albedo_months;
      for (const std::string& m : r.month_sums) albedo_months.push_back("albedo_" + m + ".sum");
      EXPECT_EQ(outputs_named(d, "albedo_", ".sum"), albedo_months);
      for (const std::string& m : r.month_sums) {
        const int year = 2000 + std::stoi(m.substr(0, 2));
        const int month = std::stoi(m.substr(2));
        expect_sum_of_rows(d, "precipitation_" + m + ".sum", r, precipitation_of,
                           [=](const model_date& date) {
                             return date.year == year && date.month == month;
                           });
      }
      for (const std::string& y : r.year_sums) {
        const int year = 2000 + std::stoi(y);
        expect_sum_of_rows(d, "temperature_" + y + "00.sum", r, temperature_of,
                           [=](const model_date& date) { return date.year == year; });
      }
      const model_date until = r.vegetation_until;
      if (!r.vegetation_year.empty())
        expect_sum_of_rows(d, "precipitation_" + r.vegetation_year + "_vegper.sum", r,
                           precipitation_of, [=](const model_date& date) {
                             return std::make_tuple(date.year, date.month, date.day, date.hour) <=
                                    std::make_tuple(until.year, until.month, until.day,
                                                    until.hour);
                           });
      if (!r.links.empty()) expect_chain_of_the_run(r, np, d);
      std::map<std::string, std::string> files;
      for (const auto& item : std::filesystem::directory_iterator(d.file("output"))) {
        const std::string name = item.path().filename().string();
        if (!depends_on_process_count(name)) files[name] = d.read("output/" + name);
      }
      if (np == 1) {
        first_files = files;
      } else {
        EXPECT_TRUE(files == first_files);
      }
    }
  }
}

namespace {

// The dynamic glaciers of the template: half of every cell is one glacier,
// updated every year on the evaluation date of the line given ("day
// month").
std::string with_dynamic_glaciers(std::string t, const std::string& evaluation_date) {
  t = replaced(t, "[standard_grids]\n4\n",
               "[standard_grids]\n6\n"
               "none.asc GlacierizedCells fillcode = 0 readcode = 0 defaultValue = 0.5\n"
               "none.asc GlacierCodes fillcode = 0 readcode = 0 defaultValue = 1\n");
  std::string ice = "[ice_firn]\n11      # dynamic glaciers, degree-day\n";
  for (const char* v : {"6", "5", "4", "2", "0.1", "0.3", "0.05", "0.2", "10", "20", "30", "1.5",
                        "0", "2.25"})
    ice += std::string(v) + "\n";
  ice += "firn.asc\n0\nqfirn.txt 0\nice.asc\n0\nqice.txt 0\nglac.txt 0\nqsog.txt 0\n"
         "0       # readgrid\n3 2500 2\n" +
         evaluation_date +
         "     # evaluation date: day, month\n28.5 1.36 3 1\nfirn.stack\n0\nfirn.txt 0\n"
         "mb.asc\n0\nmbold.asc\n0\nmb1.txt 0\nmb2.txt 0\n1\nsog.txt 0\n";
  for (const char* n : {"solid", "liquid", "total", "melt", "surftemp", "snowtemp", "evap"})
    ice += std::string(n) + "_g.asc\n0\n";
  return replaced(t, "[interception_model]", ice + "800 0.5\n\n[interception_model]");
}

// Irrigation of every cell by the rule of the table (its one entry, after
// its count).
std::string with_irrigation(std::string t, const std::string& entry) {
  t = replaced(t, "[standard_grids]\n4\n",
               "[standard_grids]\n5\n"
               "none.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 1\n");
  return replaced(t, "[irrigation]\n0       # off: no irrigation table\n1440\n",
                  "[irrigation]\n1\n1440\nirrigation_gw.sta 2001\nirrigation_sw.sta 0\n\n"
                  "[irrigation_table]\n1\n" +
                      entry + "\n");
}

// A land use of the dynamic phenology, whose forcing sum is reset on day
// reset_day of the year.
std::string with_dynamic_phenology(std::string t, int reset_day) {
  return replaced(
      t, "1 grassland method VariableDayCount {\n  JulDays = 1 135 180 280 366;\n",
      "1 grassland method DynamicPhenology_1 {\n  JulDays = 1 -1 45 280 366;\n"
      "  F* = 70; DP1_t1_dorm = 60; DP1_T_Bf = 1.6; JDReset_TStart = " +
          std::to_string(reset_day) + "; maxStartJDforDP1 = 200;\n");
}

// The dates of the irrigation statistics' rows that irrigate.
std::vector<std::string> irrigation_days(const cli_workdir& d) {
  std::vector<std::string> days;
  const statistic_rows s = statistics_of(d, "irrigation_gw.sta");
  for (size_t k = 0; k < s.dates.size(); ++k)
    if (s.values[k].find("20.0") == 0) days.push_back(s.dates[k]);
  return days;
}

// An edit of the template's control file that gives its land-use class the
// keys of the vegetation-period balance (reset and write day).
std::function<std::string(const std::string&)> with_balance_days(const std::string& keys) {
  return [keys](const std::string& t) {
    return replaced(t, "  AltDep = 0 0 0 0 0;\n", "  AltDep = 0 0 0 0 0;\n  " + keys + "\n");
  };
}

// The run wrote the precipitation of the vegetation period of year yyyy
// (its last two digits), the rows of r from first to last.
std::function<void(const cli_workdir&)> writes_vegetation_period(const calendar_run& r,
                                                                  const std::string& yyyy,
                                                                  const model_date& first,
                                                                  const model_date& last) {
  return [=](const cli_workdir& d) {
    const auto key = [](const model_date& date) {
      return std::make_tuple(date.year, date.month, date.day, date.hour);
    };
    EXPECT_EQ(outputs_named(d, "precipitation_", "_vegper.sum"),
              std::vector<std::string>{"precipitation_" + yyyy + "_vegper.sum"});
    expect_sum_of_rows(d, "precipitation_" + yyyy + "_vegper.sum", r, precipitation_of,
                       [&](const model_date& date) {
                         return key(date) >= key(first) && key(date) <= key(last);
                       });
  };
}

struct dated_table {
  const char* name;
  const calendar_run* run;  // its rows and period
  std::function<std::string(const std::string&)> edit;  // of the template's control file
  int code;
  std::string entry;  // the start of its entry at level 0 (refused) or 2 (it runs), or ""
  std::function<void(const cli_workdir&)> check;  // of a run that ran
  std::vector<int> process_counts;
};

}  // namespace

// Dates of the control file's tables in the calendar of the station rows:
// with rows of 360 days, a date of a table that the calendar lacks would
// never come, and is refused before the first step; the schedules written
// in words move it into the calendar, as they do in a Gregorian run. The
// same tables run with Gregorian rows, and with their dates on 30th. So
// does a day of the vegetation-period balance that the run's period passes
// over in its calendar. The irrigation runs on one process only.
TEST(StationDates, DatesOfTheTablesInTheRowsCalendar) {
  // 1 May to the end of the year, after four months of rows.
  const calendar_run days_360 = {"",  calendar_kind::days_360, {2001, 1, 1, 0}, 240, 24,
                                 {2001, 12, 30, 0}, {}, {}, "", {}, 120, {}};
  const calendar_run gregorian = {"",  calendar_kind::gregorian, {2001, 1, 1, 0}, 245, 24,
                                  {2001, 12, 31, 0}, {}, {}, "", {}, 120, {}};
  // 2 January to 30 February, after one row.
  const calendar_run winter_360 = {"", calendar_kind::days_360, {2001, 1, 1, 0}, 59, 24,
                                   {2001, 2, 30, 0}, {}, {}, "", {}, 1, {}};
  // 1 February to 31 March 2004, after one month of rows; 1 December to 31
  // January over the end of 2003 (the rows go on to 5 March 2004, showing
  // their calendar) and over the end of 2004, after rows from 1 February.
  const calendar_run leap_365 = {"", calendar_kind::days_365, {2004, 1, 1, 0}, 59, 24,
                                 {2004, 3, 31, 0}, {}, {}, "", {}, 31, {}};
  const calendar_run leap_gregorian = {"", calendar_kind::gregorian, {2004, 1, 1, 0}, 60, 24,
                                       {2004, 3, 31, 0}, {}, {}, "", {}, 31, {}};
  const calendar_run end_of_2003 = {"", calendar_kind::days_365, {2003, 12, 1, 0}, 95, 24,
                                    {2004, 1, 31, 0}, {}, {}, "", {}, 0, {}};
  // 1 March to 31 May 2004 after Gregorian rows from 1 February that lack
  // their 29 February (a one-day gap, or a tool that dropped the day); the
  // same period after a whole record.
  const calendar_run leap_day_lost = {"", calendar_kind::gregorian, {2004, 2, 1, 0}, 92, 24,
                                      {2004, 5, 31, 0}, {}, {}, "", {}, 29, {},
                                      model_date{2004, 2, 29, 0}};
  const calendar_run leap_day_kept = {"", calendar_kind::gregorian, {2004, 2, 1, 0}, 92, 24,
                                      {2004, 5, 31, 0}, {}, {}, "", {}, 29, {}};
  // Rows a gap tells nothing: the run keeps the Gregorian calendar.
  const auto gregorian_run = [](const cli_workdir& d) {
    EXPECT_EQ(count_of(d.read("Velmo_Diag_0.xml"), "its rows follow"), 0);
  };
  const calendar_run end_of_2004 = {"", calendar_kind::days_365, {2004, 2, 1, 0}, 62, 24,
                                    {2005, 1, 31, 0}, {}, {}, "", {}, 303, {}};
  const auto updated_once = [](const cli_workdir& d) {
    EXPECT_EQ(count_of(d.read("Velmo_Diag_0.xml"), "description= \"Glacierbalance;\""), 1);
  };
  const auto irrigates_on = [](int day) {
    return [day](const cli_workdir& d) {
      EXPECT_EQ(irrigation_days(d),
                (std::vector<std::string>{statistic_date({2001, 5, 20, 0}),
                                          statistic_date({2001, 5, day, 0})}));
    };
  };
  // Entry 1: 20 mm on 20 May and on the day of month 5 that follows.
  static const std::string TABLE_ROWS = "1 meadow 1 1 0 0 2\n5 20 20\n5 ";
  const std::string no_date = ", but the station rows follow a calendar of 360 days, which has "
                              "no such date";
  const std::vector<dated_table> rows = {
      {"the glaciers' evaluation date 31 October", &days_360,
       [](const std::string& t) { return with_dynamic_glaciers(t, "31 10"); }, 80,
       "[ice_firn]: the evaluation date of the dynamic glaciers is GMBEvalDay 31 and "
       "GMBEvalMonth 10" +
           no_date + ": the yearly glacier update would never come",
       nullptr, {1, 3}},
      {"the glaciers' evaluation date 30 September", &days_360,
       [](const std::string& t) { return with_dynamic_glaciers(t, "30 9"); }, 0, "",
       updated_once, {1, 3}},
      {"the glaciers' evaluation date 31 October, Gregorian rows", &gregorian,
       [](const std::string& t) { return with_dynamic_glaciers(t, "31 10"); }, 0, "",
       updated_once, {1, 3}},
      {"an irrigation row on 31 May", &days_360,
       [](const std::string& t) { return with_irrigation(t, TABLE_ROWS + "31 20"); }, 29,
       "[irrigation_table]: row 2 of irrigation type 1 (code 1) is dated day 31 of month 5" +
           no_date + ": its irrigation would never come",
       nullptr, {1, 3}},
      {"an irrigation row on 30 May", &days_360,
       [](const std::string& t) { return with_irrigation(t, TABLE_ROWS + "30 20"); }, 0, "",
       irrigates_on(30), {1}},
      {"an irrigation row on 31 May, Gregorian rows", &gregorian,
       [](const std::string& t) { return with_irrigation(t, TABLE_ROWS + "31 20"); }, 0, "",
       irrigates_on(31), {1}},
      {"an irrigation schedule in words from 31 May: the last day of May", &days_360,
       [](const std::string& t) {
         return with_irrigation(t,
                                "1 meadow 2 1 0 0 starting from 5 20 with 20 mm to 5 31 with 20 "
                                "mm every 10 days");
       },
       0,
       "[irrigation_table]: the schedule of irrigation type 1 names day 31 of month 5, which "
       "becomes day 30 of month 5 in a calendar of 360 days, which the station rows follow",
       irrigates_on(30), {1}},
      {"the dynamic phenology reset on day 365", &days_360,
       [](const std::string& t) { return with_dynamic_phenology(t, 365); }, 29,
       "[landuse_table]: land use 1: &quot;JDReset_TStart&quot; is day 365 of the year, but the "
       "station rows follow a calendar of 360 days, whose years have 360 days: the dynamic "
       "phenology would never come to it",
       nullptr, {1, 3}},
      {"the dynamic phenology reset on day 360", &days_360,
       [](const std::string& t) { return with_dynamic_phenology(t, 360); }, 0, "", nullptr,
       {1, 3}},

      // The balance of the vegetation period is written and reset on days
      // of its count of the year: with rows of 360 days their own, 30
      // December standing also for the days after it up to 366; with rows
      // of 365 days the land-use classes' count, which has a 29 February in
      // 2004 (no day 60 then) and no day 366 in 2003.
      {"the vegetation-period write day 31, rows of 360 days: 1 February", &winter_360,
       with_balance_days("JDVegetationWriteForBalance = 31;"),
       0, "", writes_vegetation_period(winter_360, "0001", {2001, 1, 2, 0}, {2001, 2, 1, 0}),
       {1, 3}},
      {"the vegetation-period write day 367, rows of 360 days", &days_360,
       with_balance_days("JDVegetationWriteForBalance = 367;"),
       29,
       "[landuse_table]: land use 1: &quot;JDVegetationWriteForBalance&quot; is day 367 of the "
       "year, but the station rows follow a calendar of 360 days, in which the year 2001 of the "
       "run never comes to it (it counts its last day, 30.12.2001, as days 360 to 366): the grids "
       "of the vegetation period would never be written",
       nullptr, {1, 3}},
      {"the vegetation-period write day 60 in 2004, rows of 365 days", &leap_365,
       with_balance_days("JDVegetationWriteForBalance = 60;"),
       29,
       "[landuse_table]: land use 1: &quot;JDVegetationWriteForBalance&quot; is day 60 of the "
       "year, but the station rows follow a calendar of 365 days, in which the year 2004 of the "
       "run never comes to it (it counts 28.2.2004 as day 59 and 1.3.2004 as day 61): the grids "
       "of the vegetation period would never be written",
       nullptr, {1, 3}},
      {"the vegetation-period reset day 60 in 2004, rows of 365 days", &leap_365,
       with_balance_days("JDVegetationResetForBalance = 60;"),
       29,
       "[landuse_table]: land use 1: &quot;JDVegetationResetForBalance&quot; is day 60 of the "
       "year, but the station rows follow a calendar of 365 days, in which the year 2004 of the "
       "run never comes to it (it counts 28.2.2004 as day 59 and 1.3.2004 as day 61): the "
       "vegetation period of the balance would never be reset",
       nullptr, {1, 3}},
      {"the vegetation-period write day 61 in 2004, rows of 365 days: 1 March", &leap_365,
       with_balance_days("JDVegetationWriteForBalance = 61;"),
       0, "", writes_vegetation_period(leap_365, "0004", {2004, 2, 1, 0}, {2004, 3, 1, 0}),
       {1, 3}},
      {"the vegetation-period write day 60 in 2004, Gregorian rows: 29 February", &leap_gregorian,
       with_balance_days("JDVegetationWriteForBalance = 60;"),
       0, "", writes_vegetation_period(leap_gregorian, "0004", {2004, 2, 1, 0}, {2004, 2, 29, 0}),
       {1, 3}},
      {"the vegetation-period reset day 60 and write day 61 in 2004, Gregorian rows",
       &leap_gregorian,
       with_balance_days("JDVegetationResetForBalance = 60; JDVegetationWriteForBalance = 61;"),
       0, "", writes_vegetation_period(leap_gregorian, "0004", {2004, 3, 1, 0}, {2004, 3, 1, 0}),
       {1}},
      // Rows of 365 days that show their calendar only after the period,
      // by the 29 February they lack, tell nothing: a Gregorian record may
      // lack that day too.
      {"the vegetation-period write day 366 over the end of 2003, rows of 365 days after the "
       "period",
       &end_of_2003, with_balance_days("JDVegetationWriteForBalance = 366;"), 0, "",
       gregorian_run, {1, 3}},
      {"the vegetation-period write day 366 over the end of 2004, rows of 365 days: 31 December",
       &end_of_2004,
       with_balance_days("JDVegetationWriteForBalance = 366;"),
       0, "", writes_vegetation_period(end_of_2004, "0004", {2004, 12, 1, 0}, {2004, 12, 31, 0}),
       {1}},
      {"an irrigation row on 29 February, Gregorian rows without their 29 February before the "
       "period",
       &leap_day_lost,
       [](const std::string& t) {
         return with_irrigation(t, "1 meadow 1 1 0 0 2\n2 29 20\n5 20 20");
       },
       0, "", gregorian_run, {1}},
      {"an irrigation row on 29 February, a whole Gregorian record", &leap_day_kept,
       [](const std::string& t) {
         return with_irrigation(t, "1 meadow 1 1 0 0 2\n2 29 20\n5 20 20");
       },
       0, "", gregorian_run, {1}},
      {"the vegetation-period write day 60, Gregorian rows without their 29 February before the "
       "period",
       &leap_day_lost, with_balance_days("JDVegetationWriteForBalance = 60;"), 0, "",
       gregorian_run, {1, 3}},
  };
  for (const dated_table& r : rows) {
    for (int np : r.process_counts) {
      SCOPED_TRACE(std::string(r.name) + ", np " + std::to_string(np));
      cli_workdir d;
      prepare_calendar_run(d, *r.run);
      d.write("template.ctl", r.edit(d.read("template.ctl")));
      const run_result result = d.run_velmo(np, {"template.ctl"}, "", 1);
      EXPECT_EQ(result.status, r.code) << result.output;
      const std::string xml = d.read("Velmo_Diag_0.xml");
      if (!r.entry.empty()) {
        EXPECT_EQ(count_of(xml, "<line level=\"" + std::string(r.code != 0 ? "0" : "2") +
                                    "\" description= \"" + r.entry),
                  1)
            << xml;
      }
      if (r.code != 0) {
        // Found before the time loop: no step ran.
        EXPECT_EQ(xml.find("(time of meteo data)"), std::string::npos);
      } else if (r.check && result.status == 0) {
        r.check(d);
      }
    }
  }
}

}  // namespace cli_station_dates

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
  model_date start;  // of the first row
  int rows;
  int step_hours;  // 24: daily rows dated at 0 h, 1: hourly rows dated 0 to 23
  model_date end;  // the end date written in [model_time]
  std::vector<std::string> month_sums;  // "YYMM" of every month closed
  std::vector<std::string> year_sums;   // "YY" of every year closed
  // Days of the vegetation-period total written on the land-use table's
  // write day (its default, day 365): "YYYY" and the date of its last row.
  std::string vegetation_year;
  model_date vegetation_until;
};

// The row k of a run and its values [mm], [degC]: multiples of 0.25, so
// that sums are exact, and a pattern of 7 and 9 rows, so that a row
// counted to the wrong month changes its sum.
model_date row_date(const calendar_run& r, int k) {
  model_date d = days_after(r.start, k * r.step_hours / 24, r.calendar);
  d.hour = k * r.step_hours % 24;
  return d;
}
double precipitation_of(int k) { return 0.25 * (1 + k % 7); }
double temperature_of(int k) { return 0.25 * (k % 9) - 1.0; }

std::string station_rows(const calendar_run& r, double (*value)(int)) {
  std::string text;
  for (int k = 0; k < r.rows; ++k) {
    const model_date d = row_date(r, k);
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

void prepare_calendar_run(const cli_workdir& d, const calendar_run& r) {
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
               date_lines(r.start, "start") + date_lines(r.end, "end"));
  t = replaced(t, "-0.006  # lapse rate", "0       # lapse rate");
  // Temperature by year, precipitation by month and over the vegetation
  // period, albedo (written by the settings) by month.
  t = replaced(t, "temperature.asc         # result grid\n0 ",
               "temperature.asc         # result grid\n20 ");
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

// Every value of the grid is the sum of the rows k for which take(k) holds.
void expect_sum_of_rows(const cli_workdir& d, const std::string& name, const calendar_run& r,
                        double (*value)(int), const std::function<bool(const model_date&)>& take) {
  SCOPED_TRACE(name);
  double sum = 0;
  for (int k = 0; k < r.rows; ++k)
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

}  // namespace

// Station rows of twelve 30-day months and of 365 days close their months
// and years on their own last days: the sums by month and year are those of
// the rows they cover, alone and on three processes, with the same files.
TEST(StationDates, MonthsAndYearsCloseOnTheLastDaysOfTheRowsCalendar) {
  const std::vector<calendar_run> runs = {
      {"a calendar of 360 days, daily rows over the end of a year, ending on 30 February",
       calendar_kind::days_360, {2001, 11, 1, 0}, 120, 24, {2002, 2, 30, 0},
       {"0111", "0112", "0201", "0202"}, {"01"}, "0001", {2001, 12, 30, 0}},
      {"a calendar of 360 days, hourly rows over the end of a year",
       calendar_kind::days_360, {2001, 12, 1, 0}, 60 * 24, 1, {2002, 1, 30, 23},
       {"0112", "0201"}, {"01"}, "0001", {2001, 12, 30, 23}},
      {"a calendar of 365 days in the leap year 2004",
       calendar_kind::days_365, {2004, 2, 1, 0}, 334, 24, {2004, 12, 31, 0},
       {"0402", "0403", "0404", "0405", "0406", "0407", "0408", "0409", "0410", "0411", "0412"},
       {"04"}, "0004", {2004, 12, 30, 0}},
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
                  1)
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
        const model_date date = row_date(r, k);
        expected_progress.push_back(std::to_string(date.day) + "." + std::to_string(date.month) +
                                    "." + std::to_string(date.year) + " " +
                                    std::to_string(date.hour));
      }
      EXPECT_EQ(progress, expected_progress);
      // The run ends with the last row, at the end date as written.
      const statistic_rows steps = statistics_of(d, "precipitation.sta");
      EXPECT_EQ(steps.dates.size(), static_cast<size_t>(r.rows));
      ASSERT_FALSE(steps.dates.empty());
      EXPECT_EQ(steps.dates.back(), statistic_date(r.end));

      std::vector<std::string> months, years;
      for (const std::string& m : r.month_sums) months.push_back("precipitation_" + m + ".sum");
      for (const std::string& y : r.year_sums) years.push_back("temperature_" + y + "00.sum");
      EXPECT_EQ(outputs_named(d, "precipitation_", ".sum"),
                [&] {
                  std::vector<std::string> all = months;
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
      expect_sum_of_rows(d, "precipitation_" + r.vegetation_year + "_vegper.sum", r,
                         precipitation_of, [=](const model_date& date) {
                           return std::make_tuple(date.year, date.month, date.day, date.hour) <=
                                  std::make_tuple(until.year, until.month, until.day, until.hour);
                         });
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

}  // namespace cli_station_dates

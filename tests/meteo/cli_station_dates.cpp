// Station data, time steps and model time as people get them wrong: the
// alpine example over its first ten days with one value changed. Each case
// must end the set-up with a FATAL entry naming the file or section, the
// value and the rule (or, for data that end early, warn and run on), on one
// and on three processes, before the first step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/cli_support.h"
#include "support/diag_xml.h"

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
  int code;                   // 0: the run goes on
  std::string entry;          // the start of an entry at its level, without the level word
  int level;                  // 0 FATAL, 2 WARNING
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

TEST(StationDates, RowsMustAdvanceByOneStepOnCalendarDates) {
  const std::string tail = "; rows must follow each other by one step of 24 h, in order, without gaps";
  run_cases({
      {"a gap of one row",
       [](const cli_workdir& d) {
         edit(d, "temperature.dat", [](const std::string& t) { return without_row(t, "2001 1 4 0"); });
       },
       19,
       "station data file ./temperature.dat: row 9 is dated 5.1.2001 0 h, 48 h after the row "
       "before it (3.1.2001 0 h)" + tail,
       0},
      {"a gap of months in every file at once",
       [](const cli_workdir& d) {
         for (const char* file : {"temperature.dat", "precipitation.dat"})
           edit(d, file, [](const std::string& t) { return without_rows(t, "2001 1 5 0", "2001 3 5 0"); });
       },
       19,
       "station data file ./temperature.dat: row 10 is dated 5.3.2001 0 h, 1440 h after the row "
       "before it (4.1.2001 0 h)" + tail,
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
           return replaced(replaced(replaced(t, "\n2001 1 4 0 ", "\n2001 1 X 0 "),
                                    "\n2001 1 5 0 ", "\n2001 1 4 0 "),
                           "\n2001 1 X 0 ", "\n2001 1 5 0 ");
         });
       },
       19,
       "station data file ./temperature.dat: row 9 is dated 5.1.2001 0 h, 48 h after the row "
       "before it (3.1.2001 0 h)" + tail,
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
         edit(d, "precipitation.dat", [](const std::string& t) { return without_row(t, "2001 1 7 0"); });
       },
       19,
       "station data file ./precipitation.dat: row 12 is dated 8.1.2001 0 h, 48 h after the row "
       "before it (6.1.2001 0 h)" + tail,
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
      {"the data end before the end date: a warning, the run ends early",
       [](const cli_workdir& d) {
         for (const char* file : {"temperature.dat", "precipitation.dat"})
           edit(d, file, [](const std::string& t) { return t.substr(0, t.find("\n2001 1 6 0 ") + 1); });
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
       19,
       "read error in ./temperature.dat: a line longer than 4194304 bytes", 0},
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
      {"end month 13",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(t, "$set $endmonth = 1\n", "$set $endmonth = 13\n");
         });
       },
       17,
       "[model_time] of alpine.ctl.$$$: the end date (hour 0, day 10, month 13, year 2001) is no "
       "date of the calendar",
       0},
      {"end before the start",
       [](const cli_workdir& d) {
         edit(d, "alpine.ctl", [](const std::string& t) {
           return replaced(t, "$set $endyear = 2001\n", "$set $endyear = 2000\n");
         });
       },
       17,
       "[model_time] of alpine.ctl.$$$: the end date (hour 0, day 10, month 1, year 2000) is "
       "before the start date (hour 0, day 1, month 1, year 2001)",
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

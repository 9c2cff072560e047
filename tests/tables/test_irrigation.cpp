// The irrigation table: entries of every method, schedules written in words
// (events worked out by hand from the rules: the day grows by the interval
// and loses the length of its month once, amounts linear between the first
// and the last), and the exact entry and code of each unreadable entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_match.h"
#include "tables/irrigation.h"
#include "tests/tables/table_test_support.h"

namespace test_irrigation {

namespace {

// The model time's calendar of a run ending in 2001.
const int MONTH_DAYS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// That of a run on station rows of twelve 30-day months.
const int MONTH_DAYS_360[13] = {0, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

// One event as the test compares it: the month and day the entry stores, and the amount in mm.
struct event {
  int64_t month;
  int64_t day;
  double amount;
};

// The entry's arrays hold event k at index k, as the second row of "rows" is read back from index
// 2 below, so the loop runs 1..tabcnt.
std::vector<event> events_of(const irrigation_entry& e) {
  std::vector<event> out;
  for (int k = 1; k <= e.tabcnt; ++k)
    out.push_back({e.month[static_cast<size_t>(k)], e.day[static_cast<size_t>(k)],
                   e.amount[static_cast<size_t>(k)]});
  return out;
}

// The start of the fatal help text; the unreadable-schedule test passes type 3, which the text
// names.
const std::string HELP_HEAD =
    "irrigation description for irrigation type 3 is wrong there are 4 "
    "possible ways to define irrigation rules:\n";

}  // namespace

// Each line is parsed as type 1. Example: 10 mm on 5 1 to 30 mm on 5 31 every 10 days puts 5 11 at
// a third of the span, 10 + 20*10/30 = 50/3 mm.
TEST(IrrigationSchedules, EventsOfSchedulesInWords) {
  struct row {
    const char* name;
    std::string line;
    std::vector<event> events;
    calendar_kind calendar = calendar_kind::gregorian;
    std::string warning = "";  // the one entry written; "" for none
  };
  // Year wrap: 12 25 plus 10 days is day 35, and losing December's 31 days gives 1 4, then 1 14.
  // In 360 days, 2 30 plus 10 is 40, less 30 gives 3 10.
  const std::vector<row> rows = {
      {"to the end day",
       "starting from 5 1 with 10 mm to 5 31 with 30 mm every 10 days",
       {{5, 1, 10}, {5, 11, 50.0 / 3}, {5, 21, 70.0 / 3}, {5, 31, 30}}},
      {"an event after the end day is left out",
       "starting from 5 1 with 10 mm to 5 25 with 30 mm every 10 days",
       {{5, 1, 10}, {5, 11, 20}, {5, 21, 30}}},
      {"repeated into the next year",
       "starting from 12 25 with 5 mm 3 times every 10 days",
       {{12, 25, 5}, {1, 4, 5}, {1, 14, 5}}},
      {"day 30 of February is its last day",
       "starting from 2 30 with 1 mm 1 times every 5 days",
       {{2, 28, 1}}},
      {"month 13 is December",
       "starting from 13 5 with 2 mm 2 times every 3 days",
       {{12, 5, 2}, {12, 8, 2}}},
      {"day 0 is the first", "starting from 4 0 with 2 mm 1 times every 3 days", {{4, 1, 2}}},
      {"two schedules on one line",
       "starting from 5 1 with 10 mm to 5 11 with 20 mm every 10 days; "
       "starting from 6 1 with 1 mm to 6 3 with 3 mm every 1 days",
       {{5, 1, 10}, {5, 11, 20}, {6, 1, 1}, {6, 2, 2}, {6, 3, 3}}},
      {"first event already after the end day",
       "starting from 5 20 with 4 mm to 5 10 with 8 mm "
       "every 10 days",
       {{5, 20, 8}}},
      {"across the end of a month",
       "starting from 1 25 with 6 mm to 2 20 with 6 mm every 7 days",
       {{1, 25, 6}, {2, 1, 6}, {2, 8, 6}, {2, 15, 6}}},
      // Station rows of twelve 30-day months: their days and month ends.
      {"360 days: 31 May is its last day, the 30th",
       "starting from 5 31 with 3 mm 2 times every 10 days",
       {{5, 30, 3}, {6, 10, 3}},
       calendar_kind::days_360,
       "[irrigation_table]: the schedule of irrigation type 1 names day 31 of month 5, "
       "which becomes day 30 of month 5 in a calendar of 360 days, which the station rows "
       "follow"},
      {"360 days: 30 February stays, and ten days on is 10 March",
       "starting from 2 30 with 1 mm to 3 15 with 1 mm every 10 days",
       {{2, 30, 1}, {3, 10, 1}},
       calendar_kind::days_360},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh capture per row, so one row's warnings never count against the next.
    captured_diag cap;
    irrigation_entry e;
    // The calendar kind picks the month lengths passed as well, so both always agree.
    const bool days_360 = r.calendar == calendar_kind::days_360;
    parse_irrigation_schedules(*cap.diag, r.line, days_360 ? MONTH_DAYS_360 : MONTH_DAYS, 1, e,
                               r.calendar);
    // xml() closes the stream, so the file holds every entry the parser wrote.
    const std::string xml = cap.xml();
    // Level 2 lines are counted over the whole file, so a row expecting none fails on any warning.
    EXPECT_EQ(count_of(xml, "<line level=\"2\""), r.warning.empty() ? 0 : 1) << xml;
    if (!r.warning.empty()) {
      EXPECT_EQ(count_of(xml, "<line level=\"2\" description= \"" + r.warning), 1) << xml;
    }
    const std::vector<event> got = events_of(e);
    // ASSERT ends the row on a size mismatch before the loop indexes r.events.
    ASSERT_EQ(got.size(), r.events.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].month, r.events[i].month) << i;
      EXPECT_EQ(got[i].day, r.events[i].day) << i;
      // Amounts are interpolated in floating point, so values such as 50/3 are compared within
      // 1e-12.
      EXPECT_NEAR(got[i].amount, r.events[i].amount, 1e-12) << i;
    }
  }
}

// Every unreadable line must throw code 29 and leave the help text as its last fatal entry.
TEST(IrrigationSchedules, SchedulesThatCannotBeReadGiveTheHelpText) {
  struct row {
    const char* name;
    std::string line;
    bool keyword_entry;  // "none of the keywords" before the help
  };
  const std::vector<row> rows = {
      {"no schedule", "every day a little", false},
      {"neither to nor times", "starting from 5 1 with 10 mm", false},
      {"no keyword after with", "starting from 5 1 to with 10 mm", true},
      {"no dates", "starting from May with 10 mm to 5 31 with 30 mm every 10 days", false},
      {"no amount", "starting from 5 1 to 5 31 every 10 days", false},
      {"no interval", "starting from 5 1 with 10 mm to 5 31 with 30 mm", false},
      {"interval of no days", "starting from 5 1 with 10 mm to 5 31 with 30 mm every 0 days",
       false},
      {"no repeat", "starting from 5 1 with 10 mm 0 times every 3 days", false},
      {"no count", "starting from 5 1 with 10 mm many times every 3 days", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // An empty control file: only the reader's diagnostics stream and records() are used.
    control_file_reader f("");
    irrigation_entry e;
    // thrown_code gives INT_MIN when parsing returns, so a line wrongly accepted fails this
    // comparison with 29.
    EXPECT_EQ(thrown_code([&] { parse_irrigation_schedules(f.diag(), r.line, MONTH_DAYS, 3, e); }),
              29);
    const std::vector<diag_record> entries = f.records();
    // The help text alone, or the keyword entry and then the help text.
    ASSERT_EQ(entries.size(), r.keyword_entry ? 2u : 1u);
    if (r.keyword_entry) {
      EXPECT_EQ(entries[0], (diag_record{FATAL_LEVEL,
                                         "none of the keywords \"to\" or \"times\" could be "
                                         "found!\n"}));
    }
    EXPECT_EQ(entries.back().level, FATAL_LEVEL);
    // rfind from position 0 only matches at the start, so 0 means the text begins with HELP_HEAD.
    EXPECT_EQ(entries.back().text.rfind(HELP_HEAD, 0), 0u) << entries.back().text;
    // The help must run to its fourth way of defining rules, not be cut short.
    EXPECT_NE(entries.back().text.find(" 4.: irrigation control by demand (2): ratio between ETR "
                                       "and ETP for irrigation start must be provided\n"),
              std::string::npos);
  }
}

// The 4 after the section name is the number of entries. The table has five elements, and element
// 0 is expected to carry that count as its code, with the entries from index 1.
TEST(IrrigationTable, EntriesOfEveryMethod) {
  control_file_reader f(
      "[irrigation_table]\n4\n"
      "1 rows 1 2 0.5 3.0 2\n5 1 3.5\n6 15 4.0\n"
      "7 words 2 1 1.0 2.0 starting from 5 1 with 10 mm 2 times every 10 days\n"
      "9 suction 3 0 20 5\n"
      "11 ratio 4 2 0.6 99 99\n");
  irrigation_table_t t;
  read_irrigation_entries(f.reader(), MONTH_DAYS, t);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].code, 4);
  EXPECT_EQ(t[1].code, 1);
  EXPECT_EQ(t[1].name, "rows");
  EXPECT_EQ(t[1].origin, 2);
  EXPECT_EQ(t[1].psi_dry, 0.5);
  EXPECT_EQ(t[1].psi_wet, 3.0);
  // Method 1 reads tabcnt rows of month, day and amount after its entry line, here 5 1 3.5 and 6
  // 15 4.0.
  EXPECT_EQ(t[1].tabcnt, 2);
  EXPECT_EQ(t[1].month[2], 6);
  EXPECT_EQ(t[1].day[2], 15);
  EXPECT_EQ(t[1].amount[2], 4.0);
  EXPECT_EQ(t[2].code, 7);
  EXPECT_EQ(t[2].method, 2);
  EXPECT_EQ(t[2].tabcnt, 2);
  // The words entry starts on 5 1 and repeats every 10 days, so its second event is day 11.
  EXPECT_EQ(t[2].day[2], 11);
  EXPECT_EQ(t[3].method, 3);
  // Method 3 reads its two thresholds and no schedule, so its arrays stay empty.
  EXPECT_EQ(t[3].tabcnt, 0);
  EXPECT_TRUE(t[3].month.empty());
  EXPECT_EQ(t[3].psi_dry, 20);
  EXPECT_EQ(t[3].psi_wet, 5);
  // Method 4 reads only the ratio; its thresholds are fixed.
  EXPECT_EQ(t[4].min_etr_etp, 0.6);
  // The trailing 99 99 of the ratio entry reach neither psi_dry nor psi_wet.
  EXPECT_EQ(t[4].psi_dry, 20);
  EXPECT_EQ(t[4].psi_wet, 3.45);
}

// Each row is one malformed table; code 29 and the exact last fatal entry, naming the entry's code
// and the field that failed, are expected.
TEST(IrrigationTable, UnreadableEntriesGiveTheirEntryAndCode29) {
  struct row {
    const char* name;
    std::string entries;
    std::string text;
  };
  // In "psi missing" the first entry reads fine, so the text names code 2, whose psi_wet is x.
  const std::vector<row> rows = {
      {"method missing", "1\n1 rows x 2\n",
       "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
      {"psi missing", "2\n1 a 3 0 1 2\n2 b 3 0 x\n",
       "for irrigation code 2: psi_dry or psi_wet could not be read correctly\n"},
      {"ratio missing", "1\n1 a 4 0 none\n",
       "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
      {"count missing", "1\n1 a 1 0 1 2 some\n",
       "for irrigation code 1: tabcnt could not be read correctly\n"},
      {"row missing", "1\n1 a 1 0 1 2 2\n5 1 3\n6 x 4\n",
       "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
      // A type count far beyond the entries given (a slip of the keyboard)
      // fails at the first missing entry, without room made for the rest.
      {"count beyond the entries", "2000000000\n1 a 3 0 1 2\n",
       "for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The section header is put in front, so each row lists only the count and its entries.
    control_file_reader f("[irrigation_table]\n" + r.entries);
    irrigation_table_t t;
    EXPECT_EQ(thrown_code([&] { read_irrigation_entries(f.reader(), MONTH_DAYS, t); }), 29);
    // back() checks only the last entry, so other entries the reader wrote before it do not
    // matter.
    EXPECT_EQ(f.records().back(), (diag_record{FATAL_LEVEL, r.text}));
  }
}

}  // namespace test_irrigation

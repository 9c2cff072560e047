/*
 * Checks the dates of a station file's rows against three calendars at once, and surveys whole
 * files for the calendars their dates allow. row_date_check keeps one candidate per calendar, in
 * the order Gregorian, 365 days, 360 days, each with its own findings. add passes every row to
 * each living candidate. add_to groups rows of one hour, close_group checks the advance when the
 * hour changes, and fail retires a candidate with its first fault. row_calendar_survey gathers the
 * dates a calendar lacks and the row pairs whose advance differs between calendars.
 * calendar_of_rows picks a calendar from those surveys, and it can then be handed to
 * row_date_check as told.
 */
#include "meteo/meteoint_rowdates.h"

#include <tuple>
#include <vector>

namespace {

constexpr int64_t MINUTES_PER_HOUR = 60;
// A clock with daylight saving time skips one hour and writes one twice.
constexpr int64_t DAYLIGHT_SAVING_GAP = 2;  // [h] between the rows around a skipped hour

std::string row_words(int64_t line, const model_date& date) {
  return "row " + std::to_string(line) + " is dated " + date_text(date);
}

// A row that does not follow the one before it by one step of step hours
// (0: the step is not known yet).
std::string step_fault_text(int64_t line, const model_date& date, int64_t advance,
                            const model_date& before, int64_t step) {
  // The advance is 0 when the fault is a second row of the hour already seen. The daylight-saving
  // clause is added only for a step of 1 h, the only step for which a skipped or repeated hour is
  // accepted.
  return row_words(line, date) + ", " + std::to_string(advance) + " h after the row before it (" +
         date_text(before) + "); rows must follow each other by one step of " +
         (step > 0 ? std::to_string(step) + " h" : std::string("more than 0 h")) +
         ", in order, without gaps" +
         (step == 1 ? ", but for an hour skipped and an hour written twice, each once a year" : "");
}

// Two rows of one hour before the step is known: rows shorter than an hour.
std::string shorter_than_an_hour_text(int64_t first_line, const model_date& first, int64_t line,
                                      const model_date& date) {
  // first == date chooses between one date for rows written identically and both dates for rows
  // that differ but resolve to the same hour.
  return "rows " + std::to_string(first_line) + " and " + std::to_string(line) +
         (first == date ? " are both dated " + date_text(date)
                        : " are dated " + date_text(first) + " and " + date_text(date) +
                              ", the same hour") +
         ": a step must be at least one hour long, as the date of a step resolves the hour and "
         "days, months and years end on the step whose hour ends the day; aggregate the rows "
         "to hourly rows";
}

std::string times(int count) {
  return count == 1 ? std::string("once") : std::to_string(count) + " times";
}

// The calendars in the order in which they are preferred.
constexpr std::array<calendar_kind, 3> CALENDARS = {
    calendar_kind::gregorian, calendar_kind::days_365, calendar_kind::days_360};

// The position in CALENDARS, so candidates and date_faults are indexed alike. Any kind other than
// the first two maps to 2.
size_t index_of(calendar_kind kind) {
  return kind == calendar_kind::gregorian ? 0 : kind == calendar_kind::days_365 ? 1 : 2;
}

// A row whose date the calendar lacks.
std::string no_date_text(int64_t line, const model_date& date, calendar_kind kind) {
  // Only the Gregorian text spells out its ranges; the other calendars are named through
  // calendar_words.
  return row_words(line, date) + ", which is no date of " +
         (kind == calendar_kind::gregorian
              ? std::string("the calendar (year 1 to 9999, month 1 to 12, a day of that month, "
                            "hour 0 to 24)")
              : calendar_words(kind));
}

}  // namespace

// Every candidate starts from the start row. A candidate ruled out by told is retired before fail
// can reach it, so its fault stays empty and its fault_line stays 0.
row_date_check::row_date_check(const model_date& start, int64_t start_line,
                               std::optional<calendar_kind> told)
    : told_calendar(told) {
  for (size_t k = 0; k < candidates.size(); ++k) {
    candidate& c = candidates[k];
    c.kind = CALENDARS[k];
    c.found.calendar = c.kind;
    c.found.last = start;
    c.found.last_line = start_line;
    // Rows told to follow one calendar are checked in that one alone.
    if (told && c.kind != *told) c.alive = false;
    if (!is_calendar_date(c.kind, start))
      fail(c, start_line,
           "the start date " + date_text(start) + " is no date of " + calendar_words(c.kind));
  }
}

// Only the first fault of a candidate is kept, because calls on a dead one are ignored. So
// fault_line marks how far the rows fitted that calendar.
void row_date_check::fail(candidate& c, int64_t line, const std::string& why) const {
  if (!c.alive) return;
  c.alive = false;
  c.fault = why;
  c.fault_line = line;
}

// Rows must come in file order: each candidate compares the new date with the last row it
// accepted.
void row_date_check::add(const model_date& date, int64_t line) {
  for (candidate& c : candidates) add_to(c, date, line);
}

void row_date_check::add_to(candidate& c, const model_date& date, int64_t line) const {
  if (!c.alive) return;
  row_date_findings& f = c.found;
  if (!is_calendar_date(c.kind, date)) {
    fail(c, line, no_date_text(line, date, c.kind));
    return;
  }
  // A row of the same hour as the last one is either an hour written twice by a daylight-saving
  // clock or a fault.
  if (hour_number(c.kind, date) == hour_number(c.kind, f.last)) {
    ++c.group_rows;
    // Before the step is known, two rows of one hour mean steps shorter than an hour.
    if (f.step_hours == 0) {
      fail(c, line, shorter_than_an_hour_text(f.last_line, f.last, line, date));
      return;
    }
    // Accepted only for 1 h steps, only as the second row of the hour (group_rows counts the first
    // row as 1), and only when no repeat has been closed in this year. For example, 02:00 then
    // 02:00 passes, but a third 02:00 fails with advance 0.
    const bool written_twice =
        f.step_hours == 1 && c.last_repeat_year != date.year && c.group_rows == 2;
    if (!written_twice) {
      fail(c, line, step_fault_text(line, date, 0, f.last, f.step_hours));
      return;
    }
    // The year is not marked here: close_group records the repeat when the next hour arrives. A
    // repeat on the last row given is therefore not counted in the findings.
    c.repeat_line = line;
    c.group_repeated = true;
  } else {
    // A new hour closes the group of the last row. The last row moves on only if the candidate
    // survives.
    close_group(c, date, line);
    if (!c.alive) return;
  }
  f.last = date;
  f.last_line = line;
}

void row_date_check::close_group(candidate& c, const model_date& date, int64_t line) const {
  row_date_findings& f = c.found;
  // Hours between the new row and the last accepted one in this calendar. For example, 23:00 then
  // 01:00 the next day gives 2.
  const int64_t advance = hour_number(c.kind, date) - hour_number(c.kind, f.last);
  auto step_fault = [&](int64_t step) {
    fail(c, line, step_fault_text(line, date, advance, f.last, step));
  };
  if (f.step_hours == 0) {
    // The start row and the next set the step.
    if (advance <= 0) return step_fault(0);
    // For example, rows at 00:00 then 06:00 give step_hours 6 and step_minutes 360.
    f.step_hours = advance;
    f.step_minutes = advance * MINUTES_PER_HOUR;
  } else {
    // The closing group was a written-twice hour. Marking its year makes a second repeat in that
    // year fail in add_to.
    if (c.group_repeated) {
      c.last_repeat_year = f.last.year;
      // The post-increment compares the old count, so only the first repeat sets the first line
      // and date.
      if (f.repeated_hours++ == 0) {
        f.first_repeat_line = c.repeat_line;
        f.first_repeat_date = f.last;
      }
    }
    // 1 h rows may skip one hour (an advance of 2) once a year. For example, 01:00 then 03:00
    // passes, while a second such gap in that year, or an advance of 3, fails with step 1.
    if (advance != f.step_hours) {
      const bool skipped =
          f.step_hours == 1 && advance == DAYLIGHT_SAVING_GAP && c.last_skip_year != date.year;
      if (!skipped) return step_fault(f.step_hours);
      c.last_skip_year = date.year;
      if (f.skipped_hours++ == 0) {
        f.first_skip_line = line;
        f.first_skip_date = date;
      }
    }
  }
  // Starts the group of the hour that date opens.
  c.group_rows = 1;
  c.group_repeated = false;
}

bool row_date_check::fits() const {
  for (const candidate& c : candidates)
    if (c.alive) return true;
  return false;
}

// Falls back to the Gregorian findings when no calendar fits, so the returned reference always
// refers to a member.
const row_date_findings& row_date_check::findings() const {
  for (const candidate& c : candidates)
    if (c.alive) return c.found;
  return candidates[0].found;
}

// With a told calendar, only that candidate can hold a fault, because the others were retired
// without one.
std::string row_date_check::fault() const {
  if (told_calendar) {
    const candidate& told = candidates[index_of(*told_calendar)];
    if (told.kind == calendar_kind::gregorian) return told.fault;
    return told.fault + " (in " + calendar_words(told.kind) + ", which the station rows follow)";
  }
  const candidate* longest = &candidates[0];
  for (const candidate& c : candidates)
    if (!c.alive && c.fault_line > longest->fault_line) longest = &c;
  if (longest == &candidates[0]) return longest->fault;
  return longest->fault + " (in " + calendar_words(longest->kind) +
         ", which the rows follow longest); in the Gregorian calendar: " + candidates[0].fault;
}

// The parts are joined with "; ". Gregorian rows without skipped or repeated hours give an empty
// text.
std::string row_date_check::unusual_findings() const {
  const row_date_findings& f = findings();
  std::vector<std::string> parts;
  if (f.calendar != calendar_kind::gregorian && !told_calendar)
    parts.push_back(calendar_finding_text(f.calendar, candidates[0].fault));
  if (f.skipped_hours > 0)
    parts.push_back("it skips an hour " + times(f.skipped_hours) +
                    ", once a year at most, as a clock does that changes to daylight saving "
                    "time (first at row " +
                    std::to_string(f.first_skip_line) + ", dated " + date_text(f.first_skip_date) +
                    ")");
  if (f.repeated_hours > 0)
    parts.push_back("it writes an hour twice " + times(f.repeated_hours) +
                    ", once a year at most, as a clock does that changes back from daylight "
                    "saving time (first at row " +
                    std::to_string(f.first_repeat_line) + ", dated " +
                    date_text(f.first_repeat_date) + ")");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// The 360-day note says where monthly and yearly grids close; the 365-day note names the missing
// 29 February.
std::string calendar_finding_text(calendar_kind kind, const std::string& why_not_gregorian) {
  return "its rows follow " + calendar_words(kind) +
         (kind == calendar_kind::days_360
              ? " (twelve months of 30 days: grids by month close on the 30th, grids by year on "
                "30 December)"
              : " (no 29 February)") +
         ", not the Gregorian one (" + why_not_gregorian + ")";
}

row_calendar_survey::row_calendar_survey(const model_date& first, const model_date& end)
    : period_first(first), period_last(end) {}

// Dates are compared as written, field by field in tuple order, so a row is placed without any
// calendar. Both ends are inclusive.
bool row_calendar_survey::in_period(const model_date& date) const {
  const auto key = [](const model_date& d) { return std::tuple(d.year, d.month, d.day, d.hour); };
  return key(date) >= key(period_first) && key(date) <= key(period_last);
}

void row_calendar_survey::add(const model_date& date, int64_t line) {
  bool dated = false;
  for (calendar_kind kind : CALENDARS) dated = dated || is_calendar_date(kind, date);
  // A date that no calendar holds is skipped entirely and does not become last, so the next pair
  // spans it.
  if (!dated) return;
  for (calendar_kind kind : CALENDARS) {
    std::string& fault = date_faults[index_of(kind)];
    // Keeps only the first date that each calendar lacks.
    if (fault.empty() && !is_calendar_date(kind, date)) fault = no_date_text(line, date, kind);
  }
  if (has_last) {
    bool any = false;
    bool agree = true;
    int64_t advance = 0;
    for (calendar_kind kind : CALENDARS) {
      // Only calendars that hold both dates take part. If just one does, its advance counts as
      // agreed.
      if (!is_calendar_date(kind, last) || !is_calendar_date(kind, date)) continue;
      const int64_t a = hour_number(kind, date) - hour_number(kind, last);
      if (any && a != advance) agree = false;
      advance = a;
      any = true;
    }
    // A gap outside the period explains any advance.
    if (any && !agree && in_period(last) && in_period(date))
      disputed.push_back(row_pair{last, date, line});
    // Only positive agreed advances feed usual_step, so rows standing still or going backwards add
    // nothing.
    if (any && agree && advance > 0) ++agreed_steps[advance];
  }
  last = date;
  has_last = true;
}

// The map runs by ascending advance and only a larger count replaces the choice, so a tie keeps
// the shorter step. For example, {24: 300, 48: 2} gives 24, and {1: 5, 24: 5} gives 1.
int64_t row_calendar_survey::usual_step() const {
  int64_t step = 0;
  int64_t most = 0;
  for (const auto& [advance, count] : agreed_steps)
    if (count > most) {
      step = advance;
      most = count;
    }
  return step;
}

// A date the calendar lacks is the first evidence. Without it, and without a usual step, nothing
// rules the calendar out.
std::string row_calendar_survey::evidence(calendar_kind kind) const {
  const std::string& fault = date_faults[index_of(kind)];
  if (!fault.empty()) return fault;
  const int64_t step = usual_step();
  if (step == 0) return std::string();
  const auto advance_in = [](calendar_kind k, const row_pair& p, int64_t& advance) {
    if (!is_calendar_date(k, p.before) || !is_calendar_date(k, p.after)) return false;
    advance = hour_number(k, p.after) - hour_number(k, p.before);
    return true;
  };
  // For example, daily rows of the period dated 30 January then 1 February: 24 h in 360 days, 48 h
  // in Gregorian and in 365 days. With a usual step of 24, Gregorian is ruled out by the 360-day
  // advance, while 360 days keeps an empty evidence for this pair.
  for (const row_pair& p : disputed) {
    int64_t advance = 0;
    if (!advance_in(kind, p, advance) || advance == step) continue;
    for (calendar_kind other : CALENDARS) {
      int64_t a = 0;
      if (other == kind || !advance_in(other, p, a) || a != step) continue;
      return row_words(p.line, p.after) + ", " + std::to_string(advance) +
             " h after the row before it (" + date_text(p.before) + "), where the rows follow " +
             "each other by " + std::to_string(step) + " h, as in " + calendar_words(other);
    }
  }
  return std::string();
}

// With no files every calendar is allowed, so Gregorian is returned.
std::optional<calendar_kind> calendar_of_rows(const std::vector<row_calendar_survey>& files) {
  for (calendar_kind kind : CALENDARS) {
    bool allowed = true;
    for (const row_calendar_survey& f : files) allowed = allowed && f.allows(kind);
    if (allowed) return kind;
  }
  return std::nullopt;
}

// Reading of the routing descriptions. Entries are read from the joined
// text: a code after its keyword, then each value as the first number after
// the next "=". The spans the entries take are remembered, so that a keyword
// standing inside another entry (in a file name or a label) or starting no
// entry is refused with the line that holds it.
#include "routing/routing_descriptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "modelbase/textutil.h"
#include "routing/routing_reach.h"

const char* const DESCRIPTION_KEYWORDS[KW_COUNT] = {"OL", "&", "SUMTRIB", "ZL", "AL", "SP"};

namespace {

// Marks the stretch of the joined text an entry occupies, as a half-open range [begin, end). It is
// used to refuse a keyword that falls inside another entry and to end the own text of AL and SP
// entries.
struct span {
  size_t begin = 0;  // the keyword
  size_t end = 0;    // one past the last character read
};

class description_reader {
 public:
  // The lines are joined with nothing between them. starts_ holds the offset of each line's first
  // character, so a position in the joined text can be mapped back to the line that holds it.
  description_reader(const std::vector<std::string>& lines, int number)
      : lines_(lines), number_(number) {
    for (const std::string& line : lines) {
      starts_.push_back(text_.size());
      text_ += line;
    }
  }

  const std::string& text() const { return text_; }

  [[noreturn]] void refuse_at(size_t position, const std::string& what) const {
    const auto line = static_cast<size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin() - 1);
    throw description_fault{38, "routing description " + std::to_string(number_) + ": " + what +
                                    " in the line:\n" + lines_[line]};
  }

  // The integer right after the keyword at position (blanks allowed).
  int integer_after(size_t keyword, size_t length, size_t& end) const {
    // strtol skips leading blanks, so "SP 3" and "SP3" both give 3. With length 0 the integer is
    // read straight from the cursor, as the ZL start row and tracer column are.
    const char* start = text_.c_str() + keyword + length;
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(start, &stop, 10);
    // long may be wider than int, so values outside the int range are refused instead of being cut
    // down.
    if (stop == start || errno == ERANGE || v < INT_MIN || v > INT_MAX ||
        !std::isdigit(static_cast<unsigned char>(stop[-1]))) {
      std::string what(1, '"');
      what.append(text_, keyword, length);
      what += "\" is not followed by a number";
      refuse_at(keyword, what);
    }
    // end points one past the last digit read. Callers pass their cursor as end, so the next read
    // starts there.
    end = static_cast<size_t>(stop - text_.c_str());
    return static_cast<int>(v);
  }

  // The first number after the next "=" from pos.
  double value_after_equals(size_t keyword, size_t& pos) const {
    // Any text between the cursor and the "=" is skipped, such as labels or units. Because pos
    // moves past each number read, repeated calls return an entry's values in the order they
    // appear.
    const size_t eq = text_.find('=', pos);
    if (eq == std::string::npos)
      refuse_at(keyword, "a value of the entry \"" + keyword_at(keyword) + "\" is missing");
    const char* start = text_.c_str() + eq + 1;
    char* stop = nullptr;
    const double v = strtod_readable(start, &stop);
    if (stop == start)
      refuse_at(keyword, "a value of the entry \"" + keyword_at(keyword) + "\" is not a number");
    refuse_decimal_comma(keyword, label_before(eq), start, stop);
    // Advancing pos here is what keeps two calls from reading the same "=".
    pos = static_cast<size_t>(stop - text_.c_str());
    return v;
  }

  // Labels may follow a number, but a decimal comma ("I=0,01") is never
  // read as its leading number: refused, naming the key and the value.
  void refuse_decimal_comma(size_t keyword, const std::string& key, const char* start,
                            const char* stop) const {
    // Nothing is refused unless decimal_comma_at reports a comma right after the number that was
    // read.
    if (!decimal_comma_at(start, stop)) return;
    refuse_at(keyword, "the value \"" + decimal_comma_number(start, stop) + "\" of \"" + key +
                           "\" " + DECIMAL_COMMA_RULE);
  }

  // The label that stands right before the "=" at eq ("I" in "(I= 0.01").
  std::string label_before(size_t eq) const {
    // The walk goes back over blanks, then over letters, digits and underscores. A "=" with none
    // of these before it gives an empty label.
    auto key_char = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    size_t end = eq;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text_[end - 1])) != 0) --end;
    size_t begin = end;
    while (begin > 0 && key_char(text_[begin - 1])) --begin;
    return text_.substr(begin, end - begin);
  }

  void ten_values(size_t keyword, size_t& pos, double (&values)[CHANNEL_VALUES]) const {
    // CHANNEL_VALUES values are read in order, one after each "=". Too few "=" signs end in the
    // "is missing" refusal for this entry.
    for (double& v : values) v = value_after_equals(keyword, pos);
  }

  // The next word from pos (blanks skipped).
  std::string word_after(size_t& pos) const {
    while (pos < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos])) != 0) ++pos;
    // Returns an empty word when only blanks remain. pos is left just past the word.
    const size_t begin = pos;
    while (pos < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos])) == 0) ++pos;
    return text_.substr(begin, pos - begin);
  }

  std::string keyword_at(size_t position) const {
    // The name is used only in messages. An empty string comes back when no listed keyword starts
    // at the position.
    for (const char* kw : {"SUMTRIB", "TG", "OL", "ZL", "AL", "SP", "&"})
      if (text_.compare(position, std::strlen(kw), kw) == 0) return kw;
    return {};
  }

 private:
  const std::vector<std::string>& lines_;
  int number_;
  std::string text_;
  std::vector<size_t> starts_;
};

std::vector<size_t> occurrences(const std::string& text, const std::string& pattern) {
  std::vector<size_t> at;
  // The search resumes one character after each hit, so overlapping matches count: "&&" gives two.
  for (size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1))
    at.push_back(p);
  return at;
}

// The character right after the last "&" code. '\0' appears when the list ends the text, because
// c_str() is null-terminated.
bool ends_code_list(char c) { return c == '\0' || c == ' ' || c == '(' || c == 'k'; }

}  // namespace

// Every substring match counts, including one inside a file name or a label.
int count_substring(const std::string& text, const std::string& pattern) {
  return static_cast<int>(occurrences(text, pattern).size());
}

bool continues_description(const std::string& line) {
  // "TG" and "&" are not in this list, so a line that holds only them does not count as continuing
  // a description.
  for (const char* kw : {"OL", "SUMTRIB", "ZL", "AL", "SP"})
    if (line.find(kw) != std::string::npos) return true;
  return false;
}

routing_description parse_description(const std::vector<std::string>& lines, int number) {
  const description_reader r(lines, number);
  const std::string& text = r.text();
  routing_description d;
  // counts follows the order of DESCRIPTION_KEYWORDS and comes from raw substring counts, not from
  // the entries that are read.
  for (int k = 0; k < KW_COUNT; ++k) d.counts[k] = count_substring(text, DESCRIPTION_KEYWORDS[k]);

  std::vector<span> spans;        // every entry read
  std::vector<span> code_lists;   // the "&" lists of the SUMTRIB entries
  const std::vector<size_t> tg = occurrences(text, "TG");
  // Only the first "TG" is read. Any later "TG" is not in spans, so the check further down refuses
  // it.
  if (tg.empty()) r.refuse_at(0, "the description holds no \"TG\"");
  size_t pos = 0;
  // pos is one cursor shared by all reads. Each entry restarts it right after that entry's own
  // code.
  d.code = r.integer_after(tg.front(), 2, pos);
  d.area = r.value_after_equals(tg.front(), pos);
  d.factor = r.value_after_equals(tg.front(), pos);
  spans.push_back({tg.front(), pos});
  const size_t after_tg = pos;

  // Entry numbers run across kinds in the fixed order OL, SUMTRIB, ZL, AL, SP, not in the order
  // the entries stand in the text.
  int entry = 0;
  for (const size_t at : occurrences(text, "OL")) {
    if (at < after_tg) continue;  // refused below: it stands inside the TG entry
    channel_entry e;
    e.entry_number = ++entry;
    e.code = r.integer_after(at, 2, pos);
    r.ten_values(at, pos, e.values);
    spans.push_back({at, pos});
    d.ol.push_back(e);
  }
  for (const size_t at : occurrences(text, "SUMTRIB")) {
    channel_entry e;
    e.entry_number = ++entry;
    e.code = r.integer_after(at, 7, pos);
    const size_t list_begin = pos;
    // The first "&" must follow the code with no blank between them, and each later "&" must
    // follow the code before it. With "SUMTRIB 5&12&13" the list is {12, 13}. With "SUMTRIB 5 &12"
    // the list stays empty, and that "&" is later refused as joining no codes.
    while (pos < text.size() && text[pos] == '&') {
      if (static_cast<int>(e.listed.size()) == MAX_AMP_CODES)
        throw description_fault{41, "subbasin " + std::to_string(d.code) +
                                        ": more than " + std::to_string(MAX_AMP_CODES) +
                                        " codes after \"&\" in one SUMTRIB entry"};
      e.listed.push_back(r.integer_after(pos, 1, pos));
    }
    if (!ends_code_list(text.c_str()[pos]))
      r.refuse_at(at, "the codes of a SUMTRIB entry end in \"" + text.substr(pos, 1) + "\"");
    // This records the code list's own range, so that each "&" can later be checked to lie inside
    // one.
    code_lists.push_back({list_begin, pos});
    r.ten_values(at, pos, e.values);
    spans.push_back({at, pos});
    d.sumtrib.push_back(e);
  }
  for (const size_t at : occurrences(text, "ZL")) {
    inflow_entry e;
    e.entry_number = ++entry;
    e.number = r.integer_after(at, 2, pos);
    const size_t eq = text.find('=', pos);
    if (eq == std::string::npos) r.refuse_at(at, "the modus of the inflow is missing");
    pos = eq + 1;
    // The modus is the first blank-delimited word after the "=".
    e.modus = r.word_after(pos);
    if (e.modus.size() > MAX_MODUS_LENGTH)
      throw description_fault{42, "the modus \"" + e.modus + "\" of inflow " +
                                      std::to_string(e.number) + " is longer than " +
                                      std::to_string(MAX_MODUS_LENGTH) + " characters"};
    if (e.modus == "constant") {
      e.kind = INFLOW_CONSTANT;
      const char* start = text.c_str() + pos;
      char* stop = nullptr;
      // For "constant", the number comes right after the modus word, with no "=" of its own.
      e.constant = strtod_readable(start, &stop);
      if (stop == start) r.refuse_at(at, "the constant inflow is not a number");
      r.refuse_decimal_comma(at, e.modus, start, stop);
      pos = static_cast<size_t>(stop - text.c_str());
    } else if (e.modus == "extern") {
      e.kind = INFLOW_EXTERN;
      e.file = r.word_after(pos);
      if (e.file.empty()) r.refuse_at(at, "the file of the inflow is missing");
      if (e.file.size() > MAX_INFLOW_FILE)
        throw description_fault{42, "the file name of inflow " + std::to_string(e.number) +
                                        " is longer than " + std::to_string(MAX_INFLOW_FILE) +
                                        " characters"};
      // Both integers are read straight after the file name, because length 0 starts the read at
      // the cursor.
      e.start_row = r.integer_after(pos, 0, pos);
      e.first_tracer_column = r.integer_after(pos, 0, pos);
    } else if (e.modus == "intern") {
      e.kind = INFLOW_INTERN;
    } else {
      throw description_fault{42, "the modus \"" + e.modus + "\" is not supported for inflow " +
                                      std::to_string(e.number)};
    }
    r.ten_values(at, pos, e.values);
    spans.push_back({at, pos});
    d.zl.push_back(e);
  }
  for (const char* kw : {"AL", "SP"}) {
    for (const size_t at : occurrences(text, kw)) {
      marked_entry e;
      e.entry_number = ++entry;
      e.position = at;
      // For AL and SP entries only the code is read here. The rest of their text is cut out below
      // and handed on.
      e.code = r.integer_after(at, 2, pos);
      e.text_begin = pos;
      spans.push_back({at, pos});
      (kw[0] == 'A' ? d.al : d.sp).push_back(e);
    }
  }
  // The own text of an AL or SP entry ends where the next entry begins, so
  // that no key of a later entry is taken for one of its own.
  for (std::vector<marked_entry>* list : {&d.al, &d.sp}) {
    for (marked_entry& e : *list) {
      const size_t begin = e.text_begin;
      size_t end = text.size();
      for (const span& s : spans)
        if (s.begin > e.position && s.begin < end) end = s.begin;
      // The text runs to the earliest entry that begins after this one, or to the end of the text.
      // The spans of AL and SP entries count too, so two SP entries never share text.
      e.text = text.substr(begin, end - begin);
    }
  }

  // Every keyword must start an entry and stand inside no other one.
  for (const char* kw : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"}) {
    // A keyword is refused if it falls inside another entry's range. Otherwise it must be the
    // beginning of some span. A "SP" inside a file name of a ZL entry fails the first test.
    for (const size_t at : occurrences(text, kw)) {
      bool starts = false;
      for (const span& s : spans) {
        if (s.begin == at) starts = true;
        else if (at > s.begin && at < s.end)
          r.refuse_at(at, std::string("\"") + kw + "\" stands inside another entry");
      }
      if (!starts) r.refuse_at(at, std::string("\"") + kw + "\" starts no entry");
    }
  }
  for (const size_t at : occurrences(text, "&")) {
    bool listed = false;
    // Each "&" must lie inside the code-list range of some SUMTRIB entry.
    for (const span& s : code_lists) listed = listed || (at >= s.begin && at < s.end);
    if (!listed) r.refuse_at(at, "\"&\" joins no codes of a SUMTRIB entry");
  }
  return d;
}

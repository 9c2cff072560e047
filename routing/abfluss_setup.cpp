// Construction of the channel-routing module: the head of "[routing_model]",
// two passes over the routing descriptions (the first counts, the second
// builds one reach per description), the routed-discharge statistic and the
// window of observed discharges around the current step.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "modelbase/calendar.h"
#include "modelbase/file_kind.h"
#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/textutil.h"
#include "routing/abfluss.h"
#include "routing/channel_tables.h"
#include "routing/observed_dates.h"
#include "routing/routing_descriptions.h"

namespace {

// Size of the read buffer handed to both TimeSeriesReader opens of the observed file; a row that
// does not fit makes the reader report TSR_ROW_TOO_WIDE, which open_observed_file turns into a
// fatal error naming this size.
constexpr uint64_t OBSERVED_BUFFER_BYTES = 1000000;
// rsquare_sums and log_rsquare_sums also get one row per shift, so window row j and sums row j
// describe the same time shift.
constexpr int WINDOW_ROWS = EFFICIENCY_SHIFTS;  // rows 0..20, row 10 the current step
// Precision handed to the routed-discharge statistic when it is constructed in make_statistic.
constexpr int STATISTIC_PRECISION = 5;

// One line of the control file without its break; false at the end of the
// file. too_long: the line holds more than MAX_DESCRIPTION_LINE characters.
bool read_line(std::FILE* file, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  // EOF on the very first read is the only end-of-file answer; a last line without a trailing
  // break is still returned with true.
  int c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // Dropping a trailing carriage return lets files with CR LF breaks parse like files with bare LF
  // breaks.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The length is checked after the carriage return is dropped, and the line is kept whole;
  // build_reaches decides what to do with an overlong line.
  too_long = line.size() > MAX_DESCRIPTION_LINE;
  return true;
}

bool holds(const std::string& line, const char* keyword) {
  // Matches the keyword anywhere in the line, not only at its start, and counts no occurrences.
  return line.find(keyword) != std::string::npos;
}

// Years below 1000 are taken as offsets from 1900. For example, 95 becomes 1995 and 105 becomes
// 2005; 1998 stays 1998.
int full_year(int year) { return year < 1000 ? year + 1900 : year; }

// The date of the reader's current row, its year completed.
model_date row_date(const TimeSeriesReader& reader) {
  // Zeroed so that the returned date holds zeros in any field get_date leaves unset.
  int year = 0, month = 0, day = 0, hour = 0;
  reader.get_date(year, month, day, hour);
  return {full_year(year), month, day, hour};
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& status, DiagStream* diag_stream,
                                         statistics_registry* registry_in, int registry_size_in,
                                         const std::string& section, grid_store* store_in,
                                         const settings_context& settings_in,
                                         int tracer_count_in, tracer_entry* tracer_list_in,
                                         const zone_table_view& zone_table, int readgrid_in)
    : teilmodellklasse(diag_stream, section, store_in, settings_in, 1, 1, &zone_table),
      routed_tracer_count(tracer_count_in),
      routed_tracers(tracer_list_in),
      state_readgrid(readgrid_in) {
  run_constructor_body(status, [&] {
    // Channel routing runs on process 0 alone.
    if (rank != 0) {
      // Other processes remember whether routing was switched on, then switch it off for
      // themselves and drop the control file, so they never read descriptions or build reaches.
      routing_active_elsewhere = flow_control;
      flow_control = 0;
      control.reset();
      return;
    }
    routing_active_elsewhere = 1;
    // With flow_control 0 nothing is read or built, and the control file stays open in its owner.
    if (flow_control == 0) return;
    write_source_banner(*diag, "abfluss", __DATE__, __TIME__);
    // Comparison with observed discharge is requested only by flow_control 2; open_observed_file
    // clears switch2 again when the observed file cannot be opened.
    switch2 = flow_control == 2 ? 1 : 0;
    registry = registry_in;
    registry_size = registry_size_in;
    start = settings().start_date;
    make_irrigation_tables();
    // Indexed by subbasin index 1..zone_count; 0 means the subbasin has no observed column, which
    // compare_with_observed skips.
    observed_column.assign(static_cast<size_t>(zone_count) + 1, 0);
    // The head and the description count both read onward from the current position in the control
    // file, so this order is required; build_reaches later seeks the section again to read the
    // descriptions a second time.
    read_section_head();
    count_descriptions();
    int tracer_status = 0;
    init_tracers(tracer_status, routed_tracer_count, routed_tracers, registry_in, registry_size_in);
    // A non-zero status from the tracer set-up is thrown as an int out of the constructor body.
    if (tracer_status != 0) throw tracer_status;
    read_lake_parameters("[lake_model]");
    publish_precipitation_on_lakes();
    link_lake_grids();
    // One row per time shift, each holding one sum set per subbasin index 0..zone_count, all
    // starting from zero.
    rsquare_sums.assign(WINDOW_ROWS,
                        std::vector<comparison_sums>(static_cast<size_t>(zone_count) + 1,
                                                     comparison_sums{}));
    log_rsquare_sums = rsquare_sums;
    // build_reaches fills routing_target.downstream through add_tributary; the cycle check walks
    // that table, so it must run afterwards.
    build_reaches();
    refuse_tributary_cycles();
    // Reservoir and abstraction rules are read only after every reach exists, from wherever the
    // control file position now stands, in reach order.
    for (int i = 1; i <= reach_count(); ++i)
      reach(i).read_reservoir_rules(control.get(), static_cast<int>(start.year),
                                    static_cast<int>(start.month), static_cast<int>(start.day),
                                    static_cast<int>(start.hour));
    for (int i = 1; i <= reach_count(); ++i) reach(i).read_abstraction_rules(control.get());
    for (int i = 1; i <= reach_count(); ++i) {
      reach(i).check_areas();
      reach(i).write_wq_tables();
      reach(i).set_routed_arrays(&maxirrig, &maxirrig_from_reservoirs);
    }
    make_statistic();
    const int ntr = routed_tracer_count;
    // Columns cover every subbasin and, beyond them, every ZL inflow of the whole basin, plus the
    // unused slot 0.
    const auto width = static_cast<size_t>(zone_count + section_counts[KW_ZL]) + 1;
    // Indexed by tracer 0..routed_tracer_count; the inner vectors start empty.
    channel_storage_table.assign(static_cast<size_t>(ntr) + 1,
                                 std::vector<std::vector<double>>(width));
    // Indexed by tracer, then by sub-interval 0..time_splitting, then by column as above, and
    // zero-filled.
    interval_flows.assign(
        static_cast<size_t>(ntr) + 1,
        std::vector<std::vector<double>>(static_cast<size_t>(time_splitting) + 1,
                                         std::vector<double>(width, 0.0)));
    open_observed_file();
    if (registry != nullptr && rank == 0) kept_outputs.list_in(registry->buffered);
    // Ownership is taken from control before closing, so the file is closed exactly once here; a
    // failed close is fatal and reports errno.
    std::FILE* f = control.release();
    if (std::fclose(f) != 0)
      fail_fatal(*diag, 11, "error closing ", control_path, errno_text(errno));
  });
}

void abflussmodellklasse::read_section_head() {
  std::FILE* file = control.get();
  std::string line;
  bool too_long = false;
  double values[3] = {};
  int splitting = 0;
  // The first line of the section must hold three readable numbers followed by an integer: qmin,
  // qmax, intervals and time_splitting.
  if (!read_line(file, line, too_long) ||
      std::sscanf(line.c_str(), "%lf%lf%lf%d", &values[0], &values[1], &values[2], &splitting) !=
          4 ||
      !readable_number(values[0]) || !readable_number(values[1]) || !readable_number(values[2]))
    fail_fatal(*diag, 17,
               "values for min/max specific discharge and/or discharge and time interval "
               "splitting   \nnot found in control file");
  qmin = values[0];
  qmax = values[1];
  intervals = values[2];
  time_splitting = splitting;
  // A splitting below 1 would leave no sub-interval for interval_flows and the channels.
  if (time_splitting < 1)
    fail_fatal(*diag, 17, "the time splitting of ", name, " must be at least 1 (read ",
               time_splitting, ")");
  // The next lines give the statistic file name with its code, then the observed discharge file
  // name, then the number of column descriptors.
  read_two_values(file, "%s%d", qstat_file, qstat_code, "name of the Qstatfiles for ", line);
  read_value(file, "%s", observed_file, "name of " + SPECIFIC_SHORT + "discharge files for ",
             line);
  read_value(file, "%d", descriptor_count, "number column descriptors for", line);
  // Code and column pairs are read with fscanf and may run across lines. Codes outside zone_index,
  // or mapping to index 0, are skipped without a message; a later pair for the same subbasin
  // overwrites an earlier one.
  for (int c = 0; c < descriptor_count; ++c) {
    int code = 0;
    int column = 0;
    if (std::fscanf(file, "%d", &code) != 1)
      fail_fatal(*diag, 17, "error reading a subbasin index for column indexing in routing model");
    if (std::fscanf(file, "%d", &column) != 1)
      fail_fatal(*diag, 17, "error reading a column number for column indexing in routing model");
    const int index = code >= 0 && static_cast<size_t>(code) < zone_index->size()
                          ? (*zone_index)[static_cast<size_t>(code)]
                          : 0;
    if (index > 0) observed_column[static_cast<size_t>(index)] = column;
    // After the last pair, the rest of its line is consumed so that the next read_value starts on
    // a fresh line. build_reaches skips 7 + descriptor_count lines to reach the descriptions, so
    // the head's line layout and that count must change together.
    if (c == descriptor_count - 1) read_line_rest(file, line);
  }
  // Steps up to this count take no part in the efficiency sums; compare_with_observed skips while
  // comparison_step <= rsquare_offset.
  read_value(file, "%d", rsquare_offset,
             "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", line);
}

void abflussmodellklasse::count_descriptions() {
  std::FILE* file = control.get();
  std::string line;
  bool too_long = false;
  for (;;) {
    // Reaching the end of the file before a line that ends the descriptions is fatal, even after
    // complete descriptions.
    if (!read_line(file, line, too_long))
      fail_fatal(*diag, 38,
                 "error reading a routing description from control file! (eof reached).");
    const bool tg = holds(line, "TG");
    // The first line that neither holds "TG" nor continues a description ends the count; it has
    // already been read, and build_reaches does not depend on it because it reads the section
    // again.
    if (!tg && !continues_description(line)) break;
    if (tg) ++description_count;
    // Every occurrence of each keyword is counted, so one line may add several entries to a
    // section count.
    for (int k = 0; k < KW_COUNT; ++k)
      section_counts[k] += count_substring(line, DESCRIPTION_KEYWORDS[k]);
  }
  const int* n = section_counts;
  diag_entry(*diag, "number inbetween areas (routings)    : ", description_count);
  // AMP and SUMTRIB entries both count as tributaries flowing in at the start, but only SUMTRIB
  // entries, with the OL entries, count as routing channels.
  diag_entry(*diag, "number tributaries  total      (OL)  : ", n[KW_OL] + n[KW_AMP] + n[KW_SUMTRIB]);
  diag_entry(*diag, " - flowing into another at the end   : ", n[KW_OL]);
  diag_entry(*diag, " - flowing into another at the start : ", n[KW_AMP] + n[KW_SUMTRIB]);
  diag_entry(*diag, "so the total of routingchannels is   : ", n[KW_OL] + n[KW_SUMTRIB]);
  diag_entry(*diag, "number of inflows              (ZL)  : ", n[KW_ZL]);
  diag_entry(*diag, "number of abstractions         (AL)  : ", n[KW_AL]);
  diag_entry(*diag, "number reservoirs              (SP)  : ", n[KW_SP]);
}

void abflussmodellklasse::publish_precipitation_on_lakes() {
  // A missing grid store is treated like a full one and ends the run.
  const int index = store != nullptr ? store->first_free(1) : GRID_STORE_FULL;
  if (index >= GRID_STORE_FULL)
    fail_fatal(*diag, GRID_STORE_FULL_CODE, "no more free grids in memory, (max. ",
               GRID_STORE_FULL, ")!");
  // One-based matrix with rows 1..nrows and columns 1..ncols.
  precipitation_on_lakes = matrix(1, nrows, 1, ncols, nrows);
  precipitation_on_lakes_index = index;
  register_grid(index, "PrecOnLakes", &precipitation_on_lakes, nullptr, 0, "PrecOnLakes", 0, 1,
                nrows);
}

void abflussmodellklasse::build_reaches() {
  std::FILE* file = control.get();
  // The second pass starts again from the section header; read_section_head's reads are not
  // repeated here but skipped as lines.
  seek_section("[" + name + "]", true);
  std::string line;
  bool too_long = false;
  for (int k = 0; k < 7 + descriptor_count; ++k)
    if (!read_line(file, line, too_long))
      fail_fatal(*diag, 38,
                 "error searching the second time for routing descriptions\nthe first run was "
                 "ok., but not the second");
  // The line after the head must exist; if it does not hold "TG", the loop below builds no reach.
  if (!read_line(file, line, too_long))
    fail_fatal(*diag, 38, "rerror reading routing description \n2nd run, (1st run: o.k.)");
  // Slot 0 stays empty, so description number n is pushed at position n.
  reaches.resize(1);
  int number = 0;
  while (holds(line, "TG")) {
    ++number;
    diag_entry(*diag, "reading routing description ", number);
    std::vector<std::string> lines;
    for (;;) {
      // An overlong line is fatal only here, when it belongs to a description; the message states
      // the limit as 1200 characters.
      if (too_long)
        fail_fatal(*diag, 40, "string is too long (max. ", 1200, " chars):\n", line);
      lines.push_back(line);
      if (!read_line(file, line, too_long))
        fail_fatal(*diag, 38,
                   "unexpected end of control file reached reading routing descriptions");
      // A new "TG" line starts the next description; a line that neither holds "TG" nor continues
      // one ends both loops. The end of the file is fatal even after the last description.
      if (holds(line, "TG") || !continues_description(line)) break;
    }
    build_reach(number, lines);
  }
}

int abflussmodellklasse::subbasin_index_or_fail(int code, int tg_code, int entry_number,
                                                bool first_of_entry) {
  const int index = code >= 0 && static_cast<size_t>(code) < zone_index->size()
                        ? (*zone_index)[static_cast<size_t>(code)]
                        : 0;
  // The line break is added only to messages about an entry's first code.
  const char* end = first_of_entry ? "\n" : "";
  // Unknown codes and codes mapping to index 0 are both rejected.
  if (index <= 0)
    fail_fatal(*diag, 41, "there cant be a tributary with code ", code,
               " for no subbasin (according to zones)", end);
  // A tributary with the same code as the description's own subbasin would route that subbasin's
  // outflow into itself.
  if (code == tg_code)
    fail_fatal(*diag, 41, "subbasin ", tg_code, ": code of tributary ", entry_number, " (",
               tg_code,
               ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
               "subbasin back into \nthe same subbasin. Use a reservoir instead.",
               end);
  return index;
}

void abflussmodellklasse::add_tributary(int index, int downstream) {
  // The tributaries table takes at most 2 * zone_count entries, filled from position 1.
  if (tributary_count >= 2 * zone_count)
    fail_fatal(*diag, 41, "more tributaries in the routing descriptions than ", 2 * zone_count,
               " (twice the number of subbasins)");
  // A subbasin routed twice would deliver its water twice.
  const int before = routing_target.downstream[static_cast<size_t>(index)];
  // The same target twice is reported as a duplicate listing; a different earlier target is
  // reported as a double route.
  if (before == downstream)
    fail_fatal(*diag, 41, "subbasin ", zone_code(downstream), ": tributary ", zone_code(index),
               " is listed twice in its routing description");
  if (before != 0)
    fail_fatal(*diag, 41, "tributary ", zone_code(index), " is routed into subbasin ",
               zone_code(before), " and into subbasin ", zone_code(downstream),
               ": its water would reach the outlet through two reaches");
  // For example, if tributary index 7 is listed in the description of index 3, it is appended to
  // tributaries and downstream[7] becomes 3.
  routing_target.tributaries[static_cast<size_t>(++tributary_count)] = index;
  routing_target.downstream[static_cast<size_t>(index)] = downstream;
}

int abflussmodellklasse::zone_code(int index) const {
  return static_cast<int>((*zones)[static_cast<size_t>(index)].code);
}

// Water routed around a cycle of tributaries would be counted again on
// every pass; the first subbasin (index order) on a cycle names it.
void abflussmodellklasse::refuse_tributary_cycles() const {
  const std::vector<int>& down = routing_target.downstream;
  for (int first = 1; first <= zone_count; ++first) {
    int at = first;
    // Each walk follows downstream links for at most zone_count steps and stops at 0, meaning no
    // downstream subbasin; this bound also ends a walk that runs into a cycle not containing
    // first.
    for (int steps = 0; steps < zone_count && at != 0; ++steps) {
      at = down[static_cast<size_t>(at)];
      if (at != first) continue;
      std::string cycle = std::to_string(zone_code(first));
      // The cycle text is rebuilt by following the links once around from first; A -> B -> A gives
      // "A -> B -> A".
      for (int j = down[static_cast<size_t>(first)]; j != first; j = down[static_cast<size_t>(j)])
        cycle += " -> " + std::to_string(zone_code(j));
      cycle += " -> " + std::to_string(zone_code(first));
      fail_fatal(*diag, 41, "the routing descriptions route subbasins in a cycle (tributary -> "
                 "subbasin it flows into): ", cycle);
    }
  }
}

void abflussmodellklasse::build_reach(int number, const std::vector<std::string>& lines) {
  routing_description d;
  try {
    // A parse fault is turned into a fatal error that keeps the fault's own code and message.
    d = parse_description(lines, number);
  } catch (const description_fault& fault) {
    fail_fatal(*diag, fault.code, fault.message);
  }
  // tg is the subbasin index of the description's own code; codes outside zone_index count as
  // unknown.
  const int tg = d.code < 0 || static_cast<size_t>(d.code) >= zone_index->size()
                     ? 0
                     : (*zone_index)[static_cast<size_t>(d.code)];
  if (tg <= 0) fail_fatal(*diag, 41, "there is no subbasin with code ", d.code);
  // The factor scales every channel's share of the reach's runoff; 0 gives
  // 0 / 0 in the routed discharge.
  if (!(d.factor > 0 && std::isfinite(d.factor)))
    fail_fatal(*diag, 41, "subbasin ", d.code,
               ": the reach factor AN (second value after \"TG\") is ", value_as_read(d.factor),
               ", but it must be above 0");

  reach_setup s;
  s.subbasin_count = zone_count;
  s.dt = time_interval;
  s.area = d.area;
  s.factor = d.factor;
  s.ol_count = static_cast<int>(d.ol.size());
  s.sumtrib_count = static_cast<int>(d.sumtrib.size());
  // AMP entries are passed only as a count taken from the keyword counts of this description, with
  // no list of entries.
  s.amp_count = d.counts[KW_AMP];
  s.zl_count = static_cast<int>(d.zl.size());
  s.al_count = static_cast<int>(d.al.size());
  s.sp_count = static_cast<int>(d.sp.size());
  s.lake_switch = lake_switch;
  // The reach gets the state readgrid only when lakes are switched on.
  s.lake_readgrid = lake_switch != 0 ? state_readgrid : 0;
  s.lakes = &lake_links;
  s.code = d.code;
  s.abfrel = &abfrel;
  s.zone_index = zone_index;
  s.tracer_count = routed_tracer_count;
  s.tracers = routed_tracers;
  s.step_decay = &step_decay;
  int status = 0;
  reaches.push_back(std::make_unique<routingclass>(status, diag, s, settings()));
  // A failed reach construction is thrown as an int status after the reach has already been
  // appended.
  if (status != 0) throw status;
  routingclass& r = *reaches.back();
  // pass_demand_downstream uses this entry to tell which subbasins have a description of their
  // own.
  routing_target.description[static_cast<size_t>(tg)] = number;

  // An empty list of extra codes, used for channels that carry a single code.
  const std::vector<int> none;
  for (const channel_entry& e : d.ol) {
    const int index = subbasin_index_or_fail(e.code, d.code, e.entry_number, true);
    // Each OL entry becomes one channel carrying only its own code; its subbasin then becomes a
    // tributary of tg.
    r.setup_channel(e.entry_number, e.code, none, time_splitting, switch2, e.values, qmin, qmax,
                    intervals);
    add_tributary(index, tg);
  }
  for (const channel_entry& e : d.sumtrib) {
    // Every SUMTRIB code, the first one and those listed after it, becomes a tributary of tg, yet
    // all of them share one channel built with the listed codes.
    add_tributary(subbasin_index_or_fail(e.code, d.code, e.entry_number, false), tg);
    // Codes after "&" are checked as the first one: an unknown code would
    // address no subbasin.
    for (const int code : e.listed)
      add_tributary(subbasin_index_or_fail(code, d.code, e.entry_number, false), tg);
    r.setup_channel(e.entry_number, e.code, e.listed, time_splitting, switch2, e.values, qmin,
                    qmax, intervals);
  }
  const int total_inflows = section_counts[KW_ZL];
  for (const inflow_entry& e : d.zl) {
    // A number of 0 or less would address the flows of a subbasin.
    if (e.number > total_inflows || e.number <= 0)
      fail_fatal(*diag, 42, "there is/are only ", total_inflows,
                 " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ",
                 e.number, "! in ", name);
    r.setup_inflow(e.entry_number, e.number, e.kind, e.file, e.start_row, e.constant,
                   e.first_tracer_column, static_cast<int>(start.year),
                   static_cast<int>(start.month), static_cast<int>(start.day),
                   static_cast<int>(start.hour));
    // The inflow's channel is keyed by the inflow number instead of a subbasin code.
    r.setup_channel(e.entry_number, e.number, none, time_splitting, switch2, e.values, qmin,
                    qmax, intervals);
  }
  for (const marked_entry& e : d.al)
    r.SetAblaufModus(e.entry_number, e.code, e.text, time_splitting, static_cast<int>(start.year),
                     static_cast<int>(start.month), static_cast<int>(start.day),
                     static_cast<int>(start.hour));
  // Abstraction and reservoir entries pass their raw text on to the reach for parsing.
  for (const marked_entry& e : d.sp) r.SetSpeicherParams(e.entry_number, e.code, e.text, time_splitting);
}

void abflussmodellklasse::make_statistic() {
  // Index 0 is filled as well, so the statistic receives codes and area shares for 0..zone_count.
  statistic_zones.assign(static_cast<size_t>(zone_count) + 1, zone_record{});
  for (int z = 0; z <= zone_count; ++z) {
    statistic_zones[static_cast<size_t>(z)].code = (*zones)[static_cast<size_t>(z)].code;
    statistic_zones[static_cast<size_t>(z)].share = abfrel.area_share[static_cast<size_t>(z)];
  }
  int stat_status = 0;
  std::string file = qstat_file;
  statistic = std::make_unique<routstatistic>(
      stat_status, diag, registry, registry_size, nullptr, 1, 1, statistic_zones.data(),
      abfrel.area_share.data(), zone_count, qstat_code, STATISTIC_PRECISION, file,
      output_directory, selected_zone_count, &selected_zones, comm());
  // The section's first two lines are skipped, and output_unit is read from the third.
  seek_section("[output_interval]", true);
  std::string line;
  std::FILE* f = control.get();
  read_line_rest(f, line);
  read_line_rest(f, line);
  read_value(f, "%d", output_unit, "[output_interval]", line);
  // A failed statistic construction is thrown only after output_unit has been read.
  if (stat_status != 0) throw stat_status;
  // output_unit 0 is mm per subbasin, 1 is m3 per second, and any other value is labelled unknown.
  const char* text = output_unit == 0   ? "routed discharge [mm per subbasin] "
                     : output_unit == 1 ? "routed discharge [ m3 per sec ] "
                                        : "routed discharge (unknown measure)";
  observed_registry_index = statistic->write_header(text, name, registry, registry_size);
}

void abflussmodellklasse::open_observed_file() {
  // Every process claims it: every process refuses an output onto it.
  claim_file(observed_file, "observed discharge file", false);
  refuse_unreadable_kind(*diag, 203, "observed discharge file", observed_file);
  auto reader = std::make_unique<TimeSeriesReader>();
  reader->open(observed_file, OBSERVED_BUFFER_BYTES);
  if (reader->reader_status == TSR_CANNOT_OPEN) {
    diag_entry(*diag, "INFO: error opening ", observed_file,
               "\nRouting will be done without comparison to observed discharge data!");
    // A count of 10 or more is what compare_with_observed treats as the end of the file;
    // observed_reader also stays null here, which makes compare_with_observed return at once.
    observed_end_count = 10;
    switch2 = 0;
    return;
  }
  // Every row is read before the run starts: a row that cannot be read would
  // otherwise end the comparison in the middle of the run as if the file
  // ended there.
  if (reader->reader_status == TSR_BAD_DATA || reader->reader_status == TSR_ROW_TOO_WIDE ||
      !reader->rest_readable()) {
    diag_entry(*diag, "FATAL: error analysing or reading ", observed_file, " at row ",
               reader->unreadable_row(),
               " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
               "date not found)");
    // The reasons are reported from the most specific to the most general: rows too wide for the
    // buffer, then a file without any data row, then the reader's own reason.
    if (reader->reader_status == TSR_ROW_TOO_WIDE)
      fail_fatal(*diag, 203, "the observed discharge file ", observed_file,
                 ": its rows hold too many values for the reader's buffer of ",
                 OBSERVED_BUFFER_BYTES, " bytes");
    if (reader->unreadable_row() == 0)
      fail_fatal(*diag, 203, "the observed discharge file ", observed_file,
                 " holds no data row (a line that begins with a digit: year, month, day, hour "
                 "and the values)");
    fail_fatal(*diag, 203, "the observed discharge file ", observed_file, ": ",
               reader->unreadable_reason());
  }
  // The reader becomes a member only after every check has passed.
  observed_reader = std::move(reader);
  TimeSeriesReader& r = *observed_reader;
  observed_columns = static_cast<int>(r.value_count);
  // Descriptor columns past the file's value count are reset to 0, so those subbasins are not
  // compared.
  for (int& c : observed_column)
    if (c > observed_columns) c = 0;
  // Each row holds the values in columns 1..observed_columns, with slot 0 unused.
  window.assign(WINDOW_ROWS, std::vector<double>(static_cast<size_t>(observed_columns) + 1, 0.0));
  const int64_t period_row = check_observed_dates();
  observed_end_count = 0;
  // The reader is placed before its first row; the loop then calls next_row period_row times,
  // leaving the reader on that 1-based row. For period_row 3, next_row runs 3 times.
  r.set_row(-1);
  r.get_date(obs_year, obs_month, obs_day, obs_hour);
  // The rows before the period's first row belong to no step.
  for (int64_t row = 1; period_row == 0 || row <= period_row; ++row) {
    r.next_row();
    if (r.reader_status == TSR_PAST_END || r.reader_status == TSR_BAD_DATA) {
      // Running out of data before the period's first row counts once toward the end count.
      ++observed_end_count;
      break;
    }
    r.get_date(obs_year, obs_month, obs_day, obs_hour);
    obs_year = full_year(obs_year);
  }
  // Rows 10..20 take the current step and the 10 steps after it. A gap row becomes NODATA and
  // consumes no file row; each call to fill_gap_of_observed_file advances observed_fills, so row
  // 10 + k is always step k.
  for (int row = OBSERVED_CURRENT_ROW; row < WINDOW_ROWS; ++row) {
    if (fill_gap_of_observed_file(row)) continue;
    fill_window_row(row);
    if (r.reader_status == TSR_PAST_END || r.reader_status == TSR_BAD_DATA) {
      ++observed_end_count;
    } else {
      // Keeps the date of the last row read for the end-of-file report.
      r.get_date(obs_year, obs_month, obs_day, obs_hour);
      obs_year = full_year(obs_year);
    }
    r.next_row();
  }
  // The past shifts, rows 0..9, start as copies of the first step's row.
  for (int row = 0; row < OBSERVED_CURRENT_ROW; ++row)
    window[static_cast<size_t>(row)] = window[OBSERVED_CURRENT_ROW];
}

int64_t abflussmodellklasse::check_observed_dates() {
  const calendar_kind calendar = settings().calendar;
  observed_start_hour = hour_number(calendar, start);
  // Whole hours: the step of a run is that of its station rows.
  observed_step_hours = std::max<int64_t>(1, std::llround(time_interval / 60));
  observed_row_dates dates(calendar, start, settings().end_date);
  // A second reader scans the dates on its own, so the kept reader's position is not disturbed.
  TimeSeriesReader rows;
  rows.open(observed_file, OBSERVED_BUFFER_BYTES);
  int64_t row = 0;
  for (; rows.reader_status == TSR_MORE_ROWS || rows.reader_status == TSR_LAST_WINDOW;
       rows.next_row())
    if (!dates.add(row_date(rows), ++row)) break;
  if (!dates.finish()) {
    diag_entry(*diag, "FATAL: error analysing or reading ", observed_file, " at row ", row,
               " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
               "date not found)");
    fail_fatal(*diag, 203, "the observed discharge file ", observed_file, ": ", dates.fault(),
               "; the rows are paired with the steps by their dates");
  }
  const std::string notes = dates.notes();
  if (!notes.empty())
    diag_entry(*diag, "WARNING: observed discharge file ", observed_file, ": ", notes);
  // The returned row is used by open_observed_file as the number of rows to advance before the
  // window is filled.
  return dates.first_row();
}

bool abflussmodellklasse::fill_gap_of_observed_file(int row) {
  TimeSeriesReader& r = *observed_reader;
  const calendar_kind calendar = settings().calendar;
  const int64_t fill = observed_fills++;
  // Each call stands for the next step. With a start hour of 0 and a step of 24 hours, the third
  // call (fill 2) expects hour 48.
  const int64_t expected = observed_start_hour + fill * observed_step_hours;
  // The hour of the row at hand; none past the end of the file.
  const auto row_hour = [&]() -> std::optional<int64_t> {
    if ((r.reader_status != TSR_MORE_ROWS && r.reader_status != TSR_LAST_WINDOW) ||
        r.current() < 0 || r.current() >= r.rows_held())
      return std::nullopt;
    return observed_row_hour(calendar, row_date(r));
  };
  std::optional<int64_t> hour = row_hour();
  // Rows dated between two steps, or on a day the calendar lacks, belong to
  // no step.
  for (; hour && *hour < expected; hour = row_hour()) r.next_row();
  // When the row's hour matches, or no row remains, the caller reads the row itself; a row dated
  // later than expected is kept for a later step, and this step gets NODATA.
  if (!hour || *hour == expected) return false;
  std::vector<double>& w = window[static_cast<size_t>(row)];
  for (int c = 1; c <= observed_columns; ++c) w[static_cast<size_t>(c)] = NODATA;
  // Only the first missing step is reported, once per run.
  if (!observed_gap_warned) {
    observed_gap_warned = true;
    diag_entry(*diag, "WARNING: the observed discharge file ", observed_file,
               " has no row dated ",
               date_text(hours_after(calendar, start, fill * observed_step_hours)),
               ", the first date of a step that it lacks: such a step has no observed value, as "
               "with a row of -9999 (nothing is compared, no routed flow is replaced)");
  }
  return true;
}

void abflussmodellklasse::fill_window_row(int row) {
  std::vector<double>& w = window[static_cast<size_t>(row)];
  for (int c = 1; c <= observed_columns; ++c)
    w[static_cast<size_t>(c)] = observed_reader->get_value(c - 1);
}

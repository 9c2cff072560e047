// Reservoirs and lakes: the entry, the lake set-up with its level-volume
// table, the coupling to the ponding storage of the lake cells, the step
// balance and the buffered output file.
#include "routing/reservoirs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "modelbase/diagstream.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"
#include "modelbase/signals.h"
#include "modelbase/textutil.h"
#include "modelbase/units.h"
#include "settings/tracer_entry.h"

namespace {

// Allowed spread in metres of DEM plus maximum ponding between the cells of one lake. With a first
// cell at 401.50, a cell at 401.505 passes and a cell at 401.52 fails with code 213.
constexpr double ALTITUDE_TOLERANCE = 0.01;  // [m] DEM + max ponding of one lake
// In balance_step, a q_downext value whose magnitude is at or below this counts as zero, and the
// cell's baseflow is then subtracted instead.
constexpr double GROUNDWATER_THRESHOLD = 1e-10;
// parse_entry always demands nine numbers after "C0 =", even when fewer tracers are modelled.
constexpr int C0_VALUES = 9;

// The first number after the next "=" from pos; false when there is none.
// A decimal comma ("1,5"), which is never read as its leading number, is
// noted in comma_word as written.
bool number_after_equals(const std::string& text, size_t& pos, double& value,
                         std::string& comma_word) {
  // The search starts at pos. On success pos moves past the number, so the caller's next key is
  // looked for only after it. If no number follows the "=", pos is left unchanged.
  const size_t eq = text.find('=', pos);
  if (eq == std::string::npos) return false;
  const char* start = text.c_str() + eq + 1;
  char* stop = nullptr;
  value = strtod_readable(start, &stop);
  if (stop == start) return false;
  // A number that stops at a decimal comma still parses; comma_word gets the written word so the
  // caller can reject the entry.
  if (decimal_comma_at(start, stop)) comma_word = decimal_comma_number(start, stop);
  pos = static_cast<size_t>(stop - text.c_str());
  return true;
}

}  // namespace

SP_class::SP_class() = default;
SP_class::~SP_class() = default;

void SP_class::fail(int code, const std::string& message) { fail_fatal(*ctx.diag, code, message); }

// Must run before parse_entry, which writes into contents_. Index 0 of each per-tracer array is
// the volume in m^3 and indices 1..ntr are the concentrations.
void SP_class::init_context(const reservoir_context& context) {
  ctx = context;
  const auto size = static_cast<size_t>(ctx.ntr) + 1;
  contents_.assign(size, 0.0);
  previous_contents.assign(size, 0.0);
  lake_totals.assign(size, 0.0);
}

// The keys are found in the order file, V0, C0, dTmin, and each search starts after the previous
// value. A "V0" written before the file name, for example, is not found.
void SP_class::parse_entry(int n, const std::string& text) {
  n_ = n;
  const std::string who = "for reservoir " + std::to_string(n) + ": ";
  size_t key = text.find("file");
  if (key == std::string::npos) fail(35, who + "no \"file =\" found!");
  size_t eq = text.find('=', key);
  if (eq == std::string::npos) fail(35, who + "no \"file =\" found!");
  size_t pos = eq + 1;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
  const size_t begin = pos;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) == 0) ++pos;
  output_name = text.substr(begin, pos - begin);
  // An empty name, or one longer than MAX_ABSTRACTION_FILE, counts as missing.
  if (output_name.empty() || output_name.size() > MAX_ABSTRACTION_FILE)
    fail(35, who + "no \"file =\" found!");
  // Names starting with '/' or '~' are kept as written; other names get the output directory in
  // front.
  if (output_name[0] != '/' && output_name[0] != '~' && !ctx.output_directory.empty())
    output_name = ctx.output_directory + output_name;

  key = text.find("V0", pos);
  if (key == std::string::npos) fail(35, who + "no \"V0 =\" found!");
  pos = key;
  std::string comma_word;
  // V0 is read directly into contents_[0], the stored volume.
  if (!number_after_equals(text, pos, contents_[0], comma_word))
    fail(35, who + "no \"V0 =\" found!");
  if (!comma_word.empty())
    fail(35, who + "the value \"" + comma_word + "\" of \"V0\" " + DECIMAL_COMMA_RULE);

  key = text.find("C0", pos);
  if (key == std::string::npos) fail(35, who + "no \"C0 =\" found!");
  pos = key;
  eq = text.find('=', pos);
  if (eq == std::string::npos) fail(35, who + "no \"C0 =\" found!");
  pos = eq + 1;
  // Exactly nine numbers are parsed. With ntr = 3, values 4 to 9 must be present but are
  // discarded.
  for (int t = 1; t <= C0_VALUES; ++t) {
    const char* start = text.c_str() + pos;
    char* stop = nullptr;
    const double c = strtod_readable(start, &stop);
    if (stop == start) fail(35, who + "\"C0 =\" needs nine initial concentrations");
    pos = static_cast<size_t>(stop - text.c_str());
    if (t <= ctx.ntr) contents_[static_cast<size_t>(t)] = c;
  }

  // 60 s is the sub-step when dTmin is absent.
  sub_step_ = 60;
  key = text.find("dTmin", pos);
  if (key != std::string::npos) {
    pos = key;
    double v = 0;
    // !(v > 0) also rejects NaN.
    if (!number_after_equals(text, pos, v, comma_word) || !(v > 0))
      fail(35, who + "\"dTmin =\" needs a sub-step length above 0 s");
    if (!comma_word.empty())
      fail(35, who + "the value \"" + comma_word + "\" of \"dTmin\" " + DECIMAL_COMMA_RULE);
    sub_step_ = v;
  }
  // Buffer rows hold roughly ntr + 35 doubles of 8 bytes each. With ntr = 2 that is 296 bytes, and
  // the buffer holds the floor of ROUTING_ROW_BUFFER_BYTES / 296 rows, but at least 1.
  const double row_bytes = (ctx.ntr + 35) * 8.0;
  capacity = std::max(1, static_cast<int>(std::floor(ROUTING_ROW_BUFFER_BYTES / row_bytes)));
  rows.assign(static_cast<size_t>(capacity), std::vector<double>());
  pending = 0;
}

template <class F>
void SP_class::for_each_lake_cell(F f) const {
  const lake_grids& g = ctx.grids;
  const double n = n_;
  for (int row = box_first_row; row <= box_last_row; ++row) {
    const row_strip& s = (*ctx.strips)[static_cast<size_t>(row)];
    const int first = std::max(s.first, box_first_col);
    const int last = std::min(s.last, box_last_col);
    for (int col = std::max(first, 1); col <= last; ++col)
      if ((*g.zonegrid)[row][col] != ctx.nodata && (*g.lake_codes)[row][col] == n) f(row, col);
  }
}

int SP_class::lake_cell_count() const {
  if (!lake_on()) return 0;
  int count = 0;
  for_each_lake_cell([&](int, int) { ++count; });
  return count;
}

// A tracer index beyond the storage list, or a null grid or row, reads as 0. Absent tracer grids
// therefore act as zero concentration.
double SP_class::tracer_at(int t, int row, int col) const {
  if (static_cast<size_t>(t) >= ctx.grids.tracer_storage.size()) return 0;
  const grid_matrix* s = ctx.grids.tracer_storage[static_cast<size_t>(t)];
  if (s == nullptr || (*s)[row] == nullptr) return 0;
  return (*s)[row][col];
}

// The write is skipped in the same cases where tracer_at returns 0.
void SP_class::set_tracer_at(int t, int row, int col, double value) const {
  if (static_cast<size_t>(t) >= ctx.grids.tracer_storage.size()) return;
  grid_matrix* s = ctx.grids.tracer_storage[static_cast<size_t>(t)];
  if (s == nullptr || (*s)[row] == nullptr) return;
  (*s)[row][col] = value;
}

// The first pass checks that all lake cells share one level and lie in the reservoir's own
// subbasin, and it grows the bounding box. The second pass, over that box, gathers the DEM values
// and the top level for the level-volume table, which is then written to W_V_Table_NN.dat.
void SP_class::init_lake() {
  if (!lake_on()) return;
  const lake_grids& g = ctx.grids;
  // The box starts inverted, with first above the grid and last at 0, so the first lake cell sets
  // all four bounds.
  box_first_col = ctx.ncols + 1;
  box_first_row = ctx.nrows + 1;
  box_last_col = 0;
  box_last_row = 0;
  // This is the zone index of the reservoir's own reach, or -1 when reach_code is out of range.
  // Every lake cell must map to the same index.
  const int own = ctx.reach_code >= 0 && static_cast<size_t>(ctx.reach_code) < ctx.zone_index->size()
                      ? (*ctx.zone_index)[static_cast<size_t>(ctx.reach_code)]
                      : -1;
  bool first = true;
  double s0 = 0;
  for (int row = 1; row <= ctx.nrows; ++row) {
    const row_strip& s = (*ctx.strips)[static_cast<size_t>(row)];
    for (int col = std::max(s.first, 1); col <= s.last; ++col) {
      const double zone = (*g.zonegrid)[row][col];
      if (zone == ctx.nodata || (*g.lake_codes)[row][col] != static_cast<double>(n_)) continue;
      // This level is the cell's DEM plus its maximum ponding depth converted from millimetres to
      // metres. All cells are compared with the first cell's level.
      const double level = (*g.elevation)[row][col] + (*g.max_ponding_storage)[row][col] / MM_PER_M;
      if (first) {
        s0 = level;
        first = false;
      } else if (std::fabs(s0 - level) > ALTITUDE_TOLERANCE) {
        std::ostringstream m;
        m << "\n============== ERROR ====================\nError in initialization for lake " << n_
          << ".All Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row "
          << row << ", col " << col << " is " << (*g.elevation)[row][col]
          << "\nbut first value of dhm for this lake was " << s0
          << "\n\n\n=======================================\n";
        fail(213, m.str());
      }
      // The cell's zone value is mapped through zone_index, with -1 when out of range, and
      // compared with own.
      const auto code = static_cast<int64_t>(zone);
      const int index = code >= 0 && static_cast<size_t>(code) < ctx.zone_index->size()
                            ? (*ctx.zone_index)[static_cast<size_t>(code)]
                            : -1;
      if (index != own)
        fail(224, " error in routing description or LAKE grid:\n Lake " + std::to_string(n_) +
                      " must be located completely within subbasin " +
                      std::to_string(ctx.reach_code) + ".");
      box_first_col = std::min(box_first_col, col);
      box_last_col = std::max(box_last_col, col);
      box_first_row = std::min(box_first_row, row);
      box_last_row = std::max(box_last_row, row);
    }
  }
  // Without cells the lake would have no table at all.
  if (first)
    fail(224, " error in routing description or LAKE grid:\n Lake " + std::to_string(n_) +
                  " has no cell in the lake grid (no \"lake_codes\" value " + std::to_string(n_) +
                  " in subbasin " + std::to_string(ctx.reach_code) + ").");
  std::vector<double> dem;
  double top = 0;
  for_each_lake_cell([&](int row, int col) {
    dem.push_back((*g.elevation)[row][col]);
    // top is the highest DEM plus maximum ponding among the cells, and it starts from 0.
    top = std::max(top, (*g.elevation)[row][col] + (*g.max_ponding_storage)[row][col] / MM_PER_M);
  });
  // The table is built from the cell elevations, the top level and the area of one cell.
  table_ = build_level_volume_table(dem, top, ctx.cellsize * ctx.cellsize);

  char file_name[64];
  // %02d pads the lake number, so lake 3 writes W_V_Table_03.dat.
  std::snprintf(file_name, sizeof file_name, "W_V_Table_%02d.dat", n_);
  std::ostringstream text;
  text << "waterlevel-volume-table lake " << n_ << "\n" << "Level[m a.s.l.]\tVolume[m^3]\n";
  for (int i = 0; i < table_.N; ++i)
    text << table_.levels[static_cast<size_t>(i)] << "\t" << table_.volumes[static_cast<size_t>(i)]
         << "\n";
  if (!ctx.files->write_whole_file(file_name, "water level-volume table of lake " + std::to_string(n_),
                                   text.str()))
    fail(225, std::string("error opening ") + file_name +
                  " for writing the waterlevel-volume-relation to disk.");
}

// Both conversions return 0 when the lake is off or the table is empty. For example,
// write_output_row then reports a level of 0 for a plain reservoir.
double SP_class::level_from_volume(double V) const {
  if (!lake_on() || table_.N == 0) return 0;
  return interpolate_descending(table_.volumes, table_.levels, table_.N, V);
}

double SP_class::volume_from_level(double L) const {
  if (!lake_on() || table_.N == 0) return 0;
  return interpolate_descending(table_.levels, table_.volumes, table_.N, L);
}

// totals[0] receives the ponded volume in m^3 over the wet cells. totals[t] receives the
// volume-weighted mean concentration. Two cells of 100 and 300 m^3 at concentrations 2 and 4 give
// (200 + 1200) / 400 = 3.5. If every cell is dry, the concentrations are 0.
double SP_class::sum_lake_cells(std::vector<double>& totals) const {
  if (!lake_on()) return 0;
  const lake_grids& g = ctx.grids;
  const double a = ctx.cellsize * ctx.cellsize;
  // Zeroed first because balance_step passes the same lake_totals vector every step.
  std::fill(totals.begin(), totals.end(), 0.0);
  for_each_lake_cell([&](int row, int col) {
    const double p = (*g.ponding_storage)[row][col];
    if (!(p > 0)) return;
    const double v = p / MM_PER_M * a;
    totals[0] += v;
    for (int t = 1; t <= ctx.ntr; ++t) totals[static_cast<size_t>(t)] += tracer_at(t, row, col) * v;
  });
  for (int t = 1; t <= ctx.ntr; ++t) {
    double& c = totals[static_cast<size_t>(t)];
    c = totals[0] > 0 ? c / totals[0] : 0.0;
  }
  return totals[0];
}

// One level L is derived from V, and each cell's ponding becomes its depth below L in millimetres.
// With L = 401.2 and a DEM of 400.7, the depth is 0.5 m. Cells at or above L become dry with
// tracers 0; wet cells take the reservoir's concentrations contents_[t].
void SP_class::set_ponding_from_level(double V) {
  if (!lake_on()) return;
  const lake_grids& g = ctx.grids;
  const double L = level_from_volume(V);
  for_each_lake_cell([&](int row, int col) {
    const double dem = (*g.elevation)[row][col];
    const bool wet = dem < L;
    (*g.ponding_storage)[row][col] = wet ? (L - dem) * MM_PER_M : 0.0;
    for (int t = 1; t <= ctx.ntr; ++t)
      set_tracer_at(t, row, col, wet ? contents_[static_cast<size_t>(t)] : 0.0);
  });
}

// Only the first wet cell is read. Its DEM plus ponding gives the shared level, which the table
// turns into a volume, and its tracer values become the concentrations. With every cell dry, all
// contents stay 0.
void SP_class::volume_from_ponding() {
  if (!lake_on()) return;
  const lake_grids& g = ctx.grids;
  std::fill(contents_.begin(), contents_.end(), 0.0);
  bool found = false;
  for_each_lake_cell([&](int row, int col) {
    const double p = (*g.ponding_storage)[row][col];
    if (found || !(p > 0)) return;
    found = true;
    contents_[0] = volume_from_level(p / MM_PER_M + (*g.elevation)[row][col]);
    for (int t = 1; t <= ctx.ntr; ++t) contents_[static_cast<size_t>(t)] = tracer_at(t, row, col);
  });
}

// A rule_fault thrown while reading "[abstraction_rule_reservoir_N]" is passed to fail with its
// code and message.
void SP_class::read_rule_section(std::FILE* control) {
  const std::string section = "[abstraction_rule_reservoir_" + std::to_string(n_) + "]";
  try {
    rule_ = read_operation_rule(control, section);
  } catch (const rule_fault& f) {
    fail(f.code, f.message);
  }
}

// Only abstractions in AL_INTERN_FROM_RESERVOIR mode take part. release_over_substeps returns the
// outflow rate and fills taken with one volume per abstraction. Each volume is divided by dt × 60
// s and stored as that abstraction's rate in amount()[0].
double SP_class::evaluate_rule(const std::vector<std::vector<std::vector<double>>>* queues,
                               const std::vector<AL_class*>& als, int year, int month, double qin,
                               double dt, int day, int hour) {
  year_ = year;
  month_ = month;
  day_ = day;
  hour_ = hour;
  std::vector<AL_class*> from_reservoir;
  for (AL_class* al : als)
    if (al->modus() == AL_INTERN_FROM_RESERVOIR) from_reservoir.push_back(al);
  release_inputs in;
  in.storage = contents_[0];
  in.inflow = qin;
  in.dt = dt;
  in.sub_step = sub_step_;
  // The level callback and spill level are set only when a level-volume table exists. The spill
  // level is the table's first level.
  in.lake = lake_on() && table_.N > 0;
  if (in.lake) {
    in.level_of = [this](double V) { return level_from_volume(V); };
    in.spill_level = table_.levels[0];
  }
  in.abstraction_count = static_cast<int>(from_reservoir.size());
  // This lambda captures local vectors and the date by reference. It is valid only during the
  // release_over_substeps call below.
  in.abstraction_rate = [&](int i, double S) {
    return from_reservoir[static_cast<size_t>(i)]->evaluate_rule_with_weekdays(queues, year, month,
                                                                               day, hour, S);
  };
  std::vector<double> taken;
  const double q = release_over_substeps(rule_, rule_date{year, month, day, hour}, in, taken);
  for (size_t i = 0; i < from_reservoir.size(); ++i)
    from_reservoir[i]->amount()[0] = taken[i] / (dt * 60);
  return q;
}

void SP_class::balance_step(const std::vector<std::vector<std::vector<double>>>* queues,
                            const subbasin_flow_arrays& routing_flows,
                            const std::vector<double>& exchange, const std::vector<AL_class*>& als,
                            int own, double dt, double V_irr, double V_AL, int year, int month,
                            int day, int hour) {
  // m is the step length in seconds (dt in minutes × 60). It converts the m^3/s rates into step
  // volumes.
  const double m = 60 * dt;
  report_ = reservoir_report{};
  double* vol = report_.volume;
  vol[SP_QIN] = exchange[0] * m;
  if (lake_on()) {
    const lake_grids& g = ctx.grids;
    const double a = ctx.cellsize * ctx.cellsize;
    // Groundwater terms are booked only when both the exchange grid and the baseflow grid exist.
    const bool groundwater = g.q_downext != nullptr && g.baseflow != nullptr;
    for_each_lake_cell([&](int row, int col) {
      if (!((*g.ponding_storage)[row][col] > 0)) return;
      // Transpiration and precipitation are millimetre depths and become m^3 through a / MM_PER_M.
      // Groundwater values are multiplied by the area and the step seconds. Only wet cells
      // contribute.
      vol[SP_ETR] += (*g.real_transpiration0)[row][col] * a / MM_PER_M;
      if (groundwater) {
        const double x = (*g.q_downext)[row][col];
        if (std::fabs(x) > GROUNDWATER_THRESHOLD)
          vol[SP_QGW] += x * a * m;
        else
          vol[SP_QGW] -= (*g.baseflow)[row][col] * a * m;
      }
      if (g.prec_on_lakes != nullptr) vol[SP_PREC] += (*g.prec_on_lakes)[row][col] * a / MM_PER_M;
    });
    // For a lake, the storage and concentrations come from the ponding of the cells. The previous
    // storage is kept for the error term in SP_ERR.
    sum_lake_cells(lake_totals);
    previous_contents = contents_;
    contents_ = lake_totals;
    // The water is spread again at one level with the concentrations just
    // summed. Without a date (the initial routing) no exchange with the
    // owners of the lake cells follows: respreading then would leave process
    // 0's copy different from theirs.
    if (year >= 1) set_ponding_from_level(contents_[0]);
    // The reported area counts the cells that are wet after any respreading.
    int wet = 0;
    for_each_lake_cell([&](int row, int col) {
      if ((*g.ponding_storage)[row][col] > 0) ++wet;
    });
    report_.area = a * wet;
  } else {
    previous_contents = contents_;
  }
  // What was delivered cannot exceed what the reservoir holds.
  const double irrigation = std::min(V_irr, std::max(contents_[0], 0.0));
  contents_[0] -= irrigation;
  const double abstracted = std::min(V_AL, std::max(contents_[0], 0.0));
  contents_[0] -= abstracted;
  vol[SP_IRRIG] = irrigation;
  vol[SP_ABSTR] = abstracted;
  year_ = year;
  month_ = month;
  day_ = day;
  hour_ = hour;
  const double qin_volume = vol[SP_QIN];
  // Runs only when there is a date and at least one tracer. A radioactive tracer is first decayed,
  // using the per-step factor for t when step_decay holds it and the tracer's decay_factor
  // otherwise. It is then mixed with the routed inflow concentration of subbasin own, against the
  // storage before the inflow is added.
  if (year >= 1 && ctx.ntr >= 1) {
    for (int t = 1; t <= ctx.ntr; ++t) {
      double& c = contents_[static_cast<size_t>(t)];
      if (ctx.tracers[t].radioactive == 1)
        c *= ctx.step_decay != nullptr && static_cast<size_t>(t) < ctx.step_decay->size()
                 ? (*ctx.step_decay)[static_cast<size_t>(t)]
                 : ctx.tracers[t].decay_factor;
      c = mix_reservoir_concentrations(c, routing_flows[static_cast<size_t>(t)][static_cast<size_t>(own)],
                             contents_[0], qin_volume);
    }
  }
  // The rule is evaluated on the storage as it stands here, before this step's inflow is added. It
  // also sets the rates of the reservoir abstractions used just below.
  rule_outflow = evaluate_rule(queues, als, year, month, exchange[0], dt, day, hour);
  // The initial routing, with year below 1, neither abstracts nor adds inflow.
  if (year >= 1) {
    for (AL_class* al : als) {
      if (al->modus() != AL_INTERN_FROM_RESERVOIR) continue;
      const double v = al->amount()[0] * dt * 60;
      contents_[0] -= v;
      vol[SP_ABSTR] += v;
    }
    contents_[0] += qin_volume;
  }
  // The outflow volume cannot exceed the storage. With 600 m^3 stored, dt = 1 and a rule rate of
  // 20 m^3/s, 1200 > 600, so the rate becomes 10 m^3/s. A negative storage gives 0.
  if (rule_outflow * dt * 60 > contents_[0]) rule_outflow = std::max(0.0, contents_[0]) / 60 / dt;
  if (year >= 1) {
    contents_[0] -= rule_outflow * m;
    set_ponding_from_level(contents_[0]);
  }
  vol[SP_QOUT] = m * rule_outflow;
  if (lake_on()) {
    // The balance and error terms are computed only for lakes. For plain reservoirs they stay 0
    // from the report reset. SP_ERR is the actual storage change minus the sum of the booked
    // terms.
    vol[SP_DV] = vol[SP_QIN] + vol[SP_QGW] + vol[SP_PREC] - vol[SP_ETR] - vol[SP_IRRIG] -
                 vol[SP_ABSTR] - vol[SP_QOUT];
    vol[SP_ERR] = contents_[0] - previous_contents[0] - vol[SP_DV];
  }
  for (int i = 0; i < SP_TERMS; ++i) {
    // Depth is millimetres over the wet area, and 0 when there is no area. Rate is the step volume
    // per second.
    report_.depth[i] = report_.area > 0 ? vol[i] / report_.area * MM_PER_M : 0.0;
    report_.rate[i] = vol[i] / m;
  }
}

// The header is the title line, a "reservoir_N" line, and the title again. It is written before
// flush_output appends any rows.
void SP_class::write_output_header() {
  std::string title =
      "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout["
      "m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR["
      "m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr["
      "m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
  // One column per tracer 1..ntr, matching the concentrations at the end of each row.
  for (int t = 1; t <= ctx.ntr; ++t) title += "\t" + ctx.tracers[t].name;
  const std::string header = title + "\nreservoir_" + std::to_string(n_) + "\n" + title + "\n";
  if (!ctx.files->write_whole_file(output_name, "output of reservoir " + std::to_string(n_), header))
    fail(37, "error opening " + output_name + " for reservoir " + std::to_string(n_));
}

// Flushes first when every buffer row is in use. The row holds the date, level, area and volume,
// then volume, depth and rate for each term, then the concentrations.
void SP_class::write_output_row(int year, int month, int day, int hour) {
  if (pending >= capacity) flush_output(1);
  std::vector<double>& row = rows[static_cast<size_t>(pending++)];
  row.assign({static_cast<double>(year), static_cast<double>(month), static_cast<double>(day),
              static_cast<double>(hour), level_from_volume(contents_[0]), report_.area,
              contents_[0]});
  for (int i = 0; i < SP_TERMS; ++i) {
    // Columns in the header's order: Qin, Qout, Irrig, QGW, ETR, PREC, dV, Abstr, Err.
    row.push_back(report_.volume[i]);
    row.push_back(report_.depth[i]);
    row.push_back(report_.rate[i]);
  }
  for (int t = 1; t <= ctx.ntr; ++t) row.push_back(contents_[static_cast<size_t>(t)]);
}

// Does nothing when flag is 0 or below, or when no row is pending. After appending, both pending
// and marked restart at 0.
void SP_class::flush_output(int flag) {
  if (flag <= 0 || pending <= 0) return;
  append_dated_rows(*ctx.diag, *ctx.files, output_name, rows, pending);
  pending = 0;
  marked = 0;
}

// Rows buffered after the count in marked are discarded, and the rest are appended.
void SP_class::keep_completed_rows() {
  pending = std::min(pending, marked);
  flush_output(1);
}

void SP_class::release() {
  // Nothing is freed while n_ is 0.
  if (n_ == 0) return;
  rows.clear();
  contents_.clear();
  previous_contents.clear();
  lake_totals.clear();
  table_ = level_volume_table{};
  rule_ = operation_rule{};
}

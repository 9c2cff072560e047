/*
 * Keeps the shared grid table and the modelobject operations on it: bounds-checked entries, the
 * search for free entries, and a map from each grid or stack pointer to the file it was read from.
 * register_grid fills an entry, splits its write code into the derived grids it allocates, and
 * claims the entry's input and fixed output files; free_grid_entry releases the derived grids and
 * the names again. Read sources must be noted before mark_state or claim_entry_files look them up,
 * since both consult the map only as it is at that moment. The look-ups return 0 for not found, as
 * entry 0 is never used.
 */
#include "modelbase/gridstore.h"

#include <cmath>
#include <new>
#include <stdexcept>

#include "modelbase/diagstream.h"
#include "modelbase/file_claims.h"
#include "modelbase/gridoutput.h"
#include "modelbase/modelobject.h"
#include "modelbase/run_files.h"
#include "modelbase/textutil.h"

// Each digit is taken by place: 2317 gives units 7, tens 1, hundreds 3 (both the minimum and the
// maximum flag) and thousands 2; 12317 gives the same, and a hundreds digit other than 1, 2 or 3
// sets neither flag.
write_code_digits split_write_code(unsigned code) {
  write_code_digits d;
  d.units = static_cast<int>(code % 10);
  d.tens = static_cast<int>((code % 100) / 10);
  const int hundreds = static_cast<int>((code % 1000) / 100);
  d.min_flag = hundreds == 1 || hundreds == 3 ? 1 : 0;
  d.max_flag = hundreds == 2 || hundreds == 3 ? 1 : 0;
  d.thousands = static_cast<int>((code % 10000) / 1000);
  return d;
}

grid_store::grid_store() : entries_(GRID_STORE_ENTRIES) {}

grid_entry& grid_store::operator[](int index) {
  if (!valid_index(index)) throw std::out_of_range("grid store index");
  return entries_[static_cast<size_t>(index)];
}

const grid_entry& grid_store::operator[](int index) const {
  if (!valid_index(index)) throw std::out_of_range("grid store index");
  return entries_[static_cast<size_t>(index)];
}

// Goes through operator[], so an index outside 0 to 1000 throws rather than reporting free.
bool grid_store::is_free(int index) const { return !(*this)[index].file_name.has_value(); }

int grid_store::first_free(int from) const {
  // Index 0 is skipped even when from is 0 or below, and entry 1000 is never handed out: its index
  // is the full marker that register_grid rejects.
  for (int i = from < 1 ? 1 : from; i < GRID_STORE_FULL; ++i)
    if (is_free(i)) return i;
  return GRID_STORE_FULL;
}

// ---- files the run read ----

void grid_store::note_read_source(const void* data, const std::string& path) {
  // One path per data pointer; noting the same grid again replaces its path.
  read_sources_[data] = path;
}

const std::string* grid_store::read_source_of(const void* data) const {
  const auto found = read_sources_.find(data);
  return found == read_sources_.end() ? nullptr : &found->second;
}

void grid_store::mark_state(int index, const std::string& writer) {
  grid_entry& e = (*this)[index];
  e.state = true;
  e.writer = writer;
  // The sources of the grid and the stack are copied now, so a read noted after mark_state does
  // not count for read_as_state; marking twice adds the paths again.
  for (const void* data : {static_cast<const void*>(e.grid), static_cast<const void*>(e.stack)})
    if (const std::string* source = read_source_of(data)) state_sources_.push_back(*source);
}

bool grid_store::read_as_state(const std::string& read_path) const {
  for (const std::string& source : state_sources_)
    if (source == read_path || file_claims::same_file(source, read_path)) return true;
  return false;
}

std::vector<named_state_file> grid_store::state_outputs() const {
  std::vector<named_state_file> outputs;
  for (int i = 1; i < GRID_STORE_FULL; ++i) {
    const grid_entry& e = (*this)[i];
    // Unmarked or free entries add nothing, nor do units digits outside 1 to 8 (no plain-name
    // output); an empty first name is skipped as well.
    if (!e.state || is_free(i) || e.units < 1 || e.units > 8) continue;
    const std::string name = e.first_file_name.value_or(std::string());
    if (!name.empty()) outputs.push_back({name, std::string(), e.writer});
  }
  return outputs;
}

std::vector<named_state_file> grid_store::state_files_read() const {
  std::vector<named_state_file> files;
  for (int i = 1; i < GRID_STORE_FULL; ++i) {
    const grid_entry& e = (*this)[i];
    if (!e.state || is_free(i)) continue;
    // One record per grid or stack with a noted source, so an entry whose grid and stack were both
    // read gives two.
    for (const void* data : {static_cast<const void*>(e.grid), static_cast<const void*>(e.stack)})
      if (const std::string* source = read_source_of(data))
        files.push_back({e.first_file_name.value_or(std::string()), *source, e.writer});
  }
  return files;
}

std::string output_path_sparing_inputs(DiagStream& diag, run_files& files, const grid_store* store,
                                       const std::string& path,
                                       const std::string* output_directory) {
  const std::string* input = files.read_file_named_by(path);
  // Path is kept when it names no file this run read, or a file a state entry read, since that
  // entry's output replaces its file in place.
  if (input == nullptr || (store != nullptr && store->read_as_state(*input))) return path;
  const std::string read_path = *input;
  const size_t slash = path.rfind('/');
  std::string moved = slash == std::string::npos ? path : path.substr(slash + 1);
  if (output_directory != nullptr) prefix_directory(*output_directory, moved);
  const std::string names[2] = {moved, moved + ".out"};
  const bool warn = files.first_warning_for(read_path);
  const std::string why = " was read by this run and is not replaced; ";
  for (const std::string& target : names) {
    // The first candidate the run did not read wins; the warning appears only when
    // files.first_warning_for(read_path) is true.
    if (files.read_file_named_by(target) != nullptr) continue;
    if (warn) diag_entry(diag, "WARNING: ", read_path, why, "the output goes to ", target);
    return target;
  }
  if (warn)
    diag_entry(diag, "WARNING: ", read_path, why, names[0], " and ", names[1],
               " were read as well, so this output is not written");
  // Both candidates were read: the caller gets an empty path and writes nothing.
  return std::string();
}

// ---- modelobject: look-ups ----

int modelobject::find_grid(const std::string& grid_name, char include_gridless) {
  const grid_store& s = *store;
  // Entries are filled one after the other, so the search ends at the first
  // free entry (and, without the flag, at the first entry without a grid).
  int i = 1;
  // Entry i is matched before the tests on entry i + 1, so the last filled entry is still found;
  // 999 is the last entry checked, and 0 means not found.
  for (;;) {
    const grid_entry& e = s[i];
    if (e.grid_name && *e.grid_name == grid_name) return i;
    if (i + 1 >= GRID_STORE_FULL) return 0;
    const grid_entry& next = s[i + 1];
    if ((next.grid == nullptr && include_gridless == 0) || !next.file_name) return 0;
    ++i;
  }
}

namespace {

// Unlike find_grid, this stops only at the first entry without a grid name, whatever its grid
// pointer.
int search_grid_name(const grid_store& s, const std::string& grid_name) {
  for (int i = 1; i < GRID_STORE_FULL; ++i) {
    const grid_entry& e = s[i];
    if (!e.grid_name) return 0;
    if (*e.grid_name == grid_name) return i;
  }
  return 0;
}

// "a, b or c": the names separated by ", " with " or " before the last.
std::string name_alternatives(const std::vector<std::string>& names) {
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    // {a, b, c} gives 'a, b or c', {a, b} gives 'a or b', and a single name stands alone.
    if (k > 0) text += k + 1 == names.size() ? " or " : ", ";
    text += names[k];
  }
  return text;
}

}  // namespace

int modelobject::require_grid(const std::string& grid_name) {
  const int index = search_grid_name(*store, grid_name);
  if (index > 0) return index;
  fail_fatal(*diag, 33, "\n---------------- !!! ERROR !!!  --------------------------\n", grid_name,
             " not found in memory,\nThese data are needed within ", name,
             " \nif they are interpolated data, please specify an interpolator for\n", grid_name,
             " in the control file or read it in as a standardfile,\n"
             "-----------------------------------------------------------\n");
}

namespace {

[[noreturn]] void fail_none_of(DiagStream& diag, const std::string& object_name,
                               const std::vector<std::string>& names) {
  const std::string alternatives = name_alternatives(names);
  fail_fatal(diag, 33, "\n---------------- !!! ERROR !!!  ------------------------------------\n",
             "Wether ", alternatives, " \nwhere found in memory,\n",
             "One of these data sets has to be present within ", object_name, " \n",
             "If the data are to be interpolated, please specify an interpolatior for\n",
             alternatives, " in the control file,\n", "or read it as a standard grid \n",
             std::string(71, '-'), "\n");
}

}  // namespace

int modelobject::require_one_of_3_grids(const std::string& a, const std::string& b,
                                        const std::string& c) {
  // The first name in argument order that is found wins, even when a later name sits at a lower
  // index.
  for (const std::string* n : {&a, &b, &c}) {
    const int index = search_grid_name(*store, *n);
    if (index > 0) return index;
  }
  fail_none_of(*diag, name, {a, b, c});
}

int modelobject::require_one_of_4_grids(const std::string& a, const std::string& b,
                                        const std::string& c, const std::string& d) {
  for (const std::string* n : {&a, &b, &c, &d}) {
    const int index = search_grid_name(*store, *n);
    if (index > 0) return index;
  }
  fail_none_of(*diag, name, {a, b, c, d});
}

int modelobject::require_first_of(const std::vector<std::string>& names) {
  // Lists of 1, 3 or 4 names reuse the fixed forms and their messages; any other count, 2 or 0
  // included, searches in order and reports all the names, an empty list with an empty alternative
  // text.
  switch (names.size()) {
    case 1:
      return require_grid(names[0]);
    case 3:
      return require_one_of_3_grids(names[0], names[1], names[2]);
    case 4:
      return require_one_of_4_grids(names[0], names[1], names[2], names[3]);
    default:
      for (const std::string& n : names) {
        const int index = search_grid_name(*store, n);
        if (index > 0) return index;
      }
      fail_none_of(*diag, name, names);
  }
}

// ---- modelobject: statistics accumulator ----

void modelobject::reset_statistics(double threshold) {
  stat_threshold = threshold;
  stat_count = 0;
  stat_min = 0;
  stat_max = 0;
  stat_sum = 0;
  stat_sum_squares = 0;
  stat_started = false;
}

void modelobject::add_to_statistics(double value, double weight) {
  add_row_to_statistics(&value, &weight, 0, 0);
}

void modelobject::add_row_to_statistics(const double* cells, const double* weights, int first,
                                        int last) {
  // The sums stay in locals over the row: a call per cell that loads and
  // stores every sum cost more than the sums themselves.
  const double floor = stat_threshold + 1.0;
  double count = stat_count;
  double minimum = stat_min;
  double maximum = stat_max;
  double sum = stat_sum;
  double squares = stat_sum_squares;
  bool started = stat_started;
  for (int col = first; col <= last; ++col) {
    const double value = cells[col];
    if (!(value > floor)) continue;
    // Without weights each counted cell weighs 1, so count is the number of cells; with weights,
    // count, sum and squares are weighted sums.
    const double weight = weights != nullptr ? weights[col] : 1.0;
    // The first value counted sets both bounds, whatever its weight.
    if (!started) {
      minimum = value;
      maximum = value;
      started = true;
    } else if (value < minimum) {
      minimum = value;
    } else if (value > maximum) {
      maximum = value;
    }
    count += weight;
    sum += value * weight;
    squares += weight * value * value;
  }
  stat_count = count;
  stat_min = minimum;
  stat_max = maximum;
  stat_sum = sum;
  stat_sum_squares = squares;
  stat_started = started;
}

void modelobject::get_statistics(double& count, double& minimum, double& maximum, double& sum,
                                 double& mean, double& stddev) {
  count = stat_count;
  minimum = stat_min;
  maximum = stat_max;
  sum = stat_sum;
  mean = stat_count > 0 ? stat_sum / stat_count : NODATA;
  // The spread needs a count above 2 and uses the sample variance over count - 1: values 1, 2, 3
  // of weight 1 give (14 - 36 / 3) / 2 = 1, so stddev 1. A variance at or below 0 is returned as
  // it is, not rooted.
  if (stat_count > 2) {
    const double variance =
        (stat_sum_squares - stat_sum * stat_sum / stat_count) / (stat_count - 1.0);
    stddev = variance > 0 ? std::sqrt(variance) : variance;
  } else {
    stddev = NODATA;
  }
}

// ---- modelobject: registration ----

void modelobject::register_grid(int index, const std::string& file_name, grid_matrix* grid,
                                stack_matrix* stack, int levels, const std::string& grid_name,
                                unsigned write_code, int entry_first_row, int entry_last_row) {
  // GRID_STORE_FULL is what first_free returns when no entry is free, so it gets the full-store
  // message; 0 and indices above 1000 get the range message.
  if (index == GRID_STORE_FULL)
    fail_fatal(*diag, GRID_STORE_FULL_CODE, "no free grid in memory,(max. ", GRID_STORE_FULL, ")!");
  if (index < 1 || index > GRID_STORE_FULL)
    fail_fatal(*diag, GRID_STORE_FULL_CODE, "grid index ", index, " for ", grid_name,
               " outside the grid store (1 to ", GRID_STORE_FULL - 1, ")!");
  grid_entry& e = (*store)[index];
  // Each string assignment can throw std::bad_alloc, which is turned into fail_allocation(1).
  try {
    e.file_name = file_name;
    // Only the first registration sets the first file name and marks it as owned; later ones
    // change file_name alone.
    if (!e.first_file_name) {
      e.first_file_name = file_name;
      e.owns_first_file_name = 1;
    }
    e.grid_name = grid_name;
  } catch (const std::bad_alloc&) {
    fail_allocation(1);
  }
  e.grid = grid;
  e.stack = stack;
  e.levels = levels;
  const write_code_digits d = split_write_code(write_code);
  e.units = d.units;
  e.tens = d.tens;
  e.min_flag = d.min_flag;
  e.max_flag = d.max_flag;
  e.thousands = d.thousands;
  e.derived_first_row = entry_first_row;
  e.derived_last_row = entry_last_row;
  e.output_flag = 0;
  e.step_counter = 0;

  auto derived = [&](grid_matrix& m, std::string& derived_name) {
    // Each derived grid covers rows entry_first_row to entry_last_row and columns 1 to ncols, and
    // its file name starts as the registered file name.
    m = matrix(entry_first_row, entry_last_row, 1, ncols, nrows);
    try {
      derived_name = file_name;
    } catch (const std::bad_alloc&) {
      fail_allocation(1);
    }
  };
  if (d.tens != 0) derived(e.sum_grid, e.sum_file_name);
  if (d.min_flag != 0) derived(e.min_grid, e.min_file_name);
  if (d.max_flag != 0) derived(e.max_grid, e.max_file_name);
  if (d.thousands != 0) derived(e.vegetation_grid, e.vegetation_file_name);

  // Claims come after every field is set, since fixed_output_names reads the digits and the
  // derived names just filled in.
  claim_entry_files(index);
  // A units digit of 8 is written at once, but only once output by write code has installed the
  // hook.
  if (d.units == 8 && store->write_at_registration) store->write_at_registration(*this, index);
}

void modelobject::claim_entry_files(int index) {
  grid_entry& e = (*store)[index];
  const std::string grid_name = e.grid_name.value_or(std::string());
  const std::string* sources[] = {store->read_source_of(e.grid), store->read_source_of(e.stack)};
  for (const std::string* source : sources)
    if (source != nullptr) claim_file(*source, "grid file of " + grid_name, false);
  // A re-registration keeps the output names of the first one.
  if (e.output_claim || e.first_file_name.value_or("").empty()) return;
  std::vector<std::string> names = fixed_output_names(e);
  if (names.empty()) return;
  // One holder serves all output claims of the entry and is released by output_claim.reset in
  // free_grid_entry.
  e.output_claim = std::make_shared<const int>(0);
  for (std::string& path : names) {
    // The output directory is prefixed before the compare with the read sources, so each name is
    // matched as it will be written.
    if (output_directory != nullptr) prefix_directory(*output_directory, path);
    // An output onto the entry's own file clashes with nothing: it is the
    // entry's state, or it is moved (output_path_sparing_inputs).
    bool own_file = false;
    for (const std::string* source : sources)
      own_file = own_file || (source != nullptr && file_claims::same_file(path, *source));
    if (!own_file) claim_file(path, "grid output of " + grid_name, true, e.output_claim);
  }
}

void modelobject::claim_file(const std::string& path, const std::string& what, bool output,
                             const std::shared_ptr<const int>& holder) {
  files().claim_or_fail(*diag, path, what, output, holder);
}

void modelobject::free_grid_entry(int index) {
  // Only entries of the store; the grid and the stack stay with their owner.
  if (!grid_store::valid_index(index)) return;
  grid_entry& e = (*store)[index];
  e.file_name.reset();
  e.grid_name.reset();
  e.grid = nullptr;
  e.stack = nullptr;
  e.levels = 0;
  e.units = 0;
  e.step_counter = 0;
  e.state = false;
  e.output_claim.reset();
  const int r0 = e.derived_first_row;
  const int r1 = e.derived_last_row;
  // The derived grids are freed by the same digit tests that allocated them; the digits themselves
  // are kept.
  if (e.tens != 0) {
    free_matrix(e.sum_grid, r0, r1, 1, ncols);
    e.sum_file_name.clear();
  }
  if (e.min_flag != 0) {
    free_matrix(e.min_grid, r0, r1, 1, ncols);
    e.min_file_name.clear();
  }
  if (e.max_flag != 0) {
    free_matrix(e.max_grid, r0, r1, 1, ncols);
    e.max_file_name.clear();
  }
  if (e.thousands != 0) {
    free_matrix(e.vegetation_grid, r0, r1, 1, ncols);
    e.vegetation_file_name.clear();
  }
  if (e.owns_first_file_name != 0) {
    // A later registration of this index makes a new first file name.
    e.first_file_name.reset();
    e.owns_first_file_name = 0;
  }
}

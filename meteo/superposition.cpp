/*
 * Reads a control-file section that gives a count of entities and one "name { ... }" block per
 * entity, and builds one weighted combination of input grids per block. RegionalSuperposition
 * reads the count and the raw blocks, then hands each block to a cSuperposition. The
 * cSuperposition constructor parses the block, checks the region lists and weights against the
 * settings' region table, allocates and registers the output grid, and opens the zonal statistic.
 * Per step, time_step calls superpose, which fills the output cells from the input grids.
 * write_output then adds those cells to the statistic, flush_outputs writes its rows, and release
 * frees the grid and the statistic.
 */
#include "meteo/superposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/parallel_cells.h"
#include "modelbase/statistic_rows.h"
#include "modelbase/textutil.h"
#include "settings/zonetable.h"

namespace {

// Codes handed to the diagnostic stream when a block, a region list or a weight list cannot be
// used.
constexpr int BLOCK_ERROR = 133;
constexpr int REGION_LIST_ERROR = 134;
constexpr int WEIGHT_ERROR = 135;
constexpr int MISSING_GRID = 33;
// A region fails check_weight_sums when its weights over all inputs differ from 1 by more than
// this, e.g. 0.3 + 0.6 = 0.9 fails.
constexpr double WEIGHT_SUM_TOLERANCE = 0.0001;  // [-]
// Newline, carriage return, tab, space, semicolon and comma all separate list items, so "1, 2;3"
// yields three words.
constexpr const char* LIST_SEPARATORS = "\n\r\t ;,";

// Skips leading separators and cuts at the next one: " abc;def" gives "abc"; text made only of
// separators gives "".
std::string first_word(const std::string& text) {
  const size_t from = text.find_first_not_of(LIST_SEPARATORS);
  if (from == std::string::npos) return "";
  const size_t to = text.find_first_of(LIST_SEPARATORS, from);
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Repeated separators produce no empty words, so "1,,2" gives {"1","2"} and an empty text gives an
// empty vector.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  size_t at = text.find_first_not_of(LIST_SEPARATORS);
  while (at != std::string::npos) {
    const size_t end = text.find_first_of(LIST_SEPARATORS, at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : text.find_first_not_of(LIST_SEPARATORS, end);
  }
  return words;
}

// Reads the block key by key: rest is the text still to read.
struct block_reader {
  // diag, section and entity are only used to build failure messages; the referenced objects must
  // outlive the reader.
  DiagStream& diag;
  const std::string& section;
  const std::string& entity;
  std::string rest;

  // Moves rest behind key (and skip more characters); false when absent.
  bool skip_past(const char* key, size_t skip = 0) {
    // Matches the first occurrence of key anywhere in rest, not only at a word start.
    const size_t at = rest.find(key);
    if (at == std::string::npos) return false;
    // The min keeps the erase inside rest when the skip reaches past its end.
    rest.erase(0, std::min(rest.size(), at + std::string(key).size() + skip));
    return true;
  }
  // The text between the first "=" of rest and the first ";" after it.
  std::string value_of(const char* key) {
    // The key argument only names the key in the failure message; the value is taken from whatever
    // "=" comes first in rest.
    const size_t eq = rest.find('=');
    const size_t semi = eq == std::string::npos ? eq : rest.find(';', eq);
    // Also reached when there is no "=" at all, because semi then stays npos.
    if (semi == std::string::npos)
      fail_fatal(diag, BLOCK_ERROR, "the key \"", key, "\" of entity ", entity, " in section [",
                 section, "] has no value written as \"= value;\"\n");
    return rest.substr(eq + 1, semi - eq - 1);
  }
  // key, then its value: the "=" is searched from one character behind it.
  std::string required(const char* key) {
    // On success rest starts just behind the key, so value_of reads the value that belongs to this
    // key.
    if (!skip_past(key, 1))
      fail_fatal(diag, BLOCK_ERROR, "the key \"", key, "\" is missing in entity ", entity,
                 " of section [", section, "]\n");
    return value_of(key);
  }
};

// Returns 0 for an empty word, for trailing characters ("12a") and for values outside the int
// range, so an unreadable number and a written 0 are not distinguished.
int whole_number(const std::string& word) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || v < -2147483647 || v > 2147483647) return 0;
  return static_cast<int>(v);
}

}  // namespace

// Each occurrence of "entityinputgrid" opens one input group; its "regions" and "weights" must
// follow it before the next group starts. The output keys are then looked up in the text behind
// the last group.
superposition_block parse_superposition_block(DiagStream& diag, const std::string& section,
                                              const std::string& text) {
  superposition_block b;
  const size_t open = text.find('{');
  // The entity name is the first word before "{"; without "{", open is npos and the whole text is
  // searched.
  b.entity = first_word(text.substr(0, open));
  const size_t close = open == std::string::npos ? open : text.find('}', open);
  // Missing "{" or a "}" after it both end here, before open + 1 is used as an offset.
  if (close == std::string::npos)
    fail_fatal(diag, BLOCK_ERROR, "the block of entity ", b.entity, " in section [", section,
               "] is not written as \"name { ... }\"\n");
  block_reader in{diag, section, b.entity, text.substr(open + 1, close - open - 1)};
  while (in.skip_past("entityinputgrid")) {
    superposition_input input;
    input.grid_name = first_word(in.value_of("entityinputgrid"));
    // Region codes that are not whole numbers become 0 here and are rejected later by
    // check_regions.
    for (const std::string& w : words_of(in.required("regions")))
      input.regions.push_back(whole_number(w));
    for (const std::string& w : words_of(in.required("weights"))) {
      char* end = nullptr;
      const double v = strtod_readable(w.c_str(), &end);
      // The whole word must be read as a number, so "0.5x" fails while "0.5" passes.
      if (end == w.c_str() || *end != '\0')
        fail_unprefixed(diag, WEIGHT_ERROR, "\nerror reading weights for regions in ", section,
                   " entity: ", b.entity, ", inputgrid ", input.grid_name, "\nthe weight \"", w,
                   "\" is no number\n");
      input.weights.push_back(v);
    }
    b.inputs.push_back(std::move(input));
  }
  // The output keys may stand in any order behind the last input group.
  const std::string tail = in.rest;
  auto value = [&](const char* key) {
    // Resetting rest for each key makes the four output keys independent of their order.
    in.rest = tail;
    return in.required(key);
  };
  b.output_file = first_word(value("outputgrid"));
  // An unreadable write code becomes 0, and a negative one is raised to 0 when the grid is
  // registered.
  b.write_code = whole_number(first_word(value("writecode")));
  b.statistics_file = first_word(value("outputtable"));
  b.statistics_code = whole_number(first_word(value("statcode")));
  return b;
}

cSuperposition::cSuperposition(RegionalSuperposition& owner_in, const std::string& text)
    : owner(owner_in) {
  // Order matters: the input grids must be found in the store before their regions are checked,
  // and the weights table must be filled before check_weight_sums reads it.
  DiagStream& diag = *owner.diag;
  owner.require_grid("MPIRegions");
  owner.require_grid("MPIHelper");
  owner.find_division_grids();
  block = parse_superposition_block(diag, owner.name, text);
  // Checked only after parsing, so the message can name the entity.
  if (owner.region_index == nullptr)
    fail_fatal(diag, MISSING_GRID, "entity ", block.entity, " of section [", owner.name,
               "] needs the region-code table of the settings, which has no region grid\n");
  for (superposition_input& input : block.inputs) {
    input.store_index = owner.require_grid(input.grid_name);
    input.grid = (*owner.store)[input.store_index].grid;
    // After check_regions and check_weights, every input holds exactly region_count weights, which
    // the table fill below depends on.
    check_regions(input);
    check_weights(input);
  }
  weights.inputs = static_cast<int>(block.inputs.size());
  weights.regions = owner.region_count;
  weights.weights.assign(
      static_cast<size_t>(weights.inputs) * static_cast<size_t>(weights.regions + 1), 0.0);
  for (int i = 0; i < weights.inputs; ++i)
    for (int k = 1; k <= weights.regions; ++k)
      weights.weights[static_cast<size_t>(i) * static_cast<size_t>(weights.regions + 1) +
                      static_cast<size_t>(k)] =
          block.inputs[static_cast<size_t>(i)].weights[static_cast<size_t>(k - 1)];
  check_weight_sums();
  find_region_grids();
  create_output_grid();
  create_statistics();
}

// Position p of the list must hold the region code whose rank in the region table is p, so the
// list reproduces the table's order. Example: codes 3, 7 and 9 with ranks 1, 2 and 3 accept "3 7
// 9"; "3 9 7" fails at position 2 with "should have value 7".
void cSuperposition::check_regions(const superposition_input& input) const {
  DiagStream& diag = *owner.diag;
  const int listed = static_cast<int>(input.regions.size());
  // A different count ends the run before any position is compared.
  if (listed != owner.region_count)
    fail_unprefixed(diag, REGION_LIST_ERROR, "\nerror reading regions in ", owner.name,
               " entity: ", block.entity, ", inputgrid ", input.grid_name,
               "\nThe number of regions here (", listed, ") does not equal the number of",
               "\nregions in the regiongrid (", owner.region_count, ")\n");
  const std::vector<int>& ranks = *owner.region_index;
  for (int p = 1; p <= listed; ++p) {
    const int c = input.regions[static_cast<size_t>(p - 1)];
    const int rank = region_rank(ranks, c);
    if (rank == p) continue;
    // A rank of 0 is taken to mean that the code is not in the region table.
    if (rank == 0)
      fail_unprefixed(diag, REGION_LIST_ERROR, "\nerror reading regions in ", owner.name,
                 " entity: ", block.entity, ", inputgrid ", input.grid_name,
                 "\nregion on position ", p, " was read as ", c,
                 "\nThere is now region with this code in the region grid\n",
                 "\nOnly the region codes from the region grid must be listet in ascending "
                 "order here\n",
                 "regardless of their actual weight for this superposition instance\n");
    // Searches the table for the code whose rank is p, for the message; it stays 0 when no code
    // has that rank.
    int code_of_rank = 0;
    for (size_t code = 1; code < ranks.size(); ++code)
      if (ranks[code] == p) code_of_rank = static_cast<int>(code);
    fail_unprefixed(diag, REGION_LIST_ERROR, "\nerror reading regions in ", owner.name,
               " entity: ", block.entity, ", inputgrid ", input.grid_name, "\nregion on position ",
               p, " in the region list should have value ", code_of_rank, "\nbut was read as ", c,
               "\nAll regions must be listet in ascending order here\n",
               "regardless of their actual weight for this superposition instance\n");
  }
}

void cSuperposition::check_weights(const superposition_input& input) const {
  // Compared with the region count, which check_regions has already matched to region_count.
  if (input.weights.size() == input.regions.size()) return;
  fail_unprefixed(*owner.diag, WEIGHT_ERROR, "\nerror reading weights for regions in ", owner.name,
             " entity: ", block.entity, ", inputgrid ", input.grid_name,
             "\nThe number of regions (", static_cast<int>(input.regions.size()),
             ") does not equal the number of weights (", static_cast<int>(input.weights.size()),
             ")\n");
}

void cSuperposition::check_weight_sums() const {
  // Region k sums the column of weights from every input, read through weights.at(i, k).
  for (int k = 1; k <= weights.regions; ++k) {
    double sum = 0;
    for (int i = 0; i < weights.inputs; ++i) sum += weights.at(i, k);
    if (std::fabs(sum - 1) > WEIGHT_SUM_TOLERANCE)
      fail_unprefixed(*owner.diag, WEIGHT_ERROR, "\nerror reading weights for regions in ", owner.name,
                 "\nentity: ", block.entity, "\nregion ", k,
                 ": The sum of all weights is not 1.0 but ", sum, " \n");
  }
}

void cSuperposition::find_region_grids() {
  static const char* const region_names[3] = {"regression_regions", "regression_regions2",
                                              "regression_regions3"};
  static const char* const weight_names[3] = {"regression_weights1", "regression_weights2",
                                              "regression_weights3"};
  // Region 1 always; regions 2 and 3 only where a cell can lie between that many.
  const int needed = std::max(1, std::min(3, owner.region_count));
  auto lookup = [&](const char* grid_name) {
    const int index = owner.find_grid(grid_name);
    // An index of 0 counts as not found, just like a store entry without a grid.
    if (index == 0 || (*owner.store)[index].grid == nullptr)
      fail_fatal(*owner.diag, MISSING_GRID, "entity ", block.entity, " of section [", owner.name,
                 "] needs the grid \"", grid_name,
                 "\" of the settings, which is not in the grid store\n");
    return (*owner.store)[index].grid;
  };
  for (int k = 0; k < needed; ++k) {
    region_grids[k] = lookup(region_names[k]);
    weight_grids[k] = lookup(weight_names[k]);
  }
}

void cSuperposition::create_output_grid() {
  // A result at or above GRID_STORE_FULL means the store has no free slot left.
  output_index = owner.store->first_free(1);
  if (output_index >= GRID_STORE_FULL)
    fail_fatal(*owner.diag, GRID_STORE_FULL_CODE,
               "no free grid anymore, allowed number of grids is ", GRID_STORE_FULL, "!");
  // Allocates one extra row on each side of the process's band, clamped to the range 1..nrows. For
  // first_row 1 and last_row 50 of 100, rows 1 to 51 are allocated.
  const int first = std::max(1, owner.first_row - 1);
  const int last = std::min(owner.nrows, owner.last_row + 1);
  output_grid = owner.matrix(first, last, 1, owner.ncols, owner.nrows);
  const cell_ownership own = owner.ownership(owner.zone_grid);
  // Cells outside the zone grid and cells of other processes hold nodata.
  for (int r = first; r <= last; ++r) {
    const cell_ownership::row_test own_in_row = own.row(r);
    const bool band = r >= owner.first_row && r <= owner.last_row;
    for (int c = 1; c <= owner.ncols; ++c)
      output_grid[r][c] = band && own_in_row(c) ? 0.0 : owner.nodata;
  }
  // The grid is registered by address, so output_grid must stay at the same place until release
  // frees the store entry.
  owner.register_grid(output_index, block.output_file, &output_grid, nullptr, 0, block.entity,
                      static_cast<unsigned>(std::max(block.write_code, 0)), owner.first_row,
                      owner.last_row);
}

void cSuperposition::create_statistics() {
  // Without zones, count is 0 and the statistic gets one default zone record.
  const int count = owner.zones != nullptr ? owner.zone_count : 0;
  // Indices 0..count are filled, which is count + 1 records; only code, share and weight are
  // copied from the settings' zones.
  statistic_zones.assign(static_cast<size_t>(count) + 1, zone_record{});
  for (int z = 0; z <= count && owner.zones != nullptr; ++z) {
    const zone_record& from = (*owner.zones)[static_cast<size_t>(z)];
    zone_record& to = statistic_zones[static_cast<size_t>(z)];
    to.code = from.code;
    to.share = from.share;
    to.weight = from.weight;
  }
  int status = 0;
  std::string file = block.statistics_file;
  statistic = std::make_unique<zonalstatistic>(
      status, owner.diag, owner.statistics, owner.statistics_size, owner.rel_cell_area, owner.nrows,
      owner.ncols, statistic_zones.data(), count, block.statistics_code, 4, file,
      owner.output_directory, owner.selected_zone_count, &owner.selected_zones, owner.comm());
  // A nonzero status from the statistic constructor is thrown as a plain int.
  if (status != 0) throw status;
  statistic->write_header(block.entity, owner.name, owner.statistics, owner.statistics_size);
}

void cSuperposition::superpose(int64_t hour_in, int64_t day_in, int64_t month_in, int64_t year_in) {
  // The date is stored so that write_output can close the statistic step with it.
  hour = hour_in;
  day = day_in;
  month = month_in;
  year = year_in;
  statistic->clear_step_sums();
  const std::vector<int>& ranks = *owner.region_index;
  const size_t inputs = block.inputs.size();
  // The same clamp of region levels as in find_region_grids, so only grids that were looked up
  // there are read.
  const int region_levels = std::min(3, std::max(1, weights.regions));
  // Each thread's input values; a cell cannot fail, and a failed allocation
  // is thrown on this process after the loop.
  owner.own_cell_loop(owner.zone_grid, row_shares::runtime)
      .threaded(true)
      .on_this_process()
      .run_noting(per_thread{[&] { return owner.checked_array<double>(inputs + 1, 2); }},
                        [&](int r, int c, std::vector<double>& values) {
                          // values[i] is the cell's value in input grid i, in the same order as
                          // the rows of the weights table.
                          for (size_t i = 0; i < inputs; ++i)
                            values[i] = (*block.inputs[i].grid)[r][c];
                          int rank[3] = {0, 0, 0};
                          double share[3] = {0, 0, 0};
                          for (int k = 0; k < region_levels; ++k) {
                            const double code = (*region_grids[k])[r][c];
                            // Regions 2 and 3 count only where their grid
                            // holds a code above 0.
                            if (k > 0 && !(code > 0)) continue;
                            rank[k] = region_rank(ranks, code);
                            share[k] = (*weight_grids[k])[r][c];
                          }
                          // Only cells this process owns are written, so the extra rows keep the
                          // nodata set by create_output_grid.
                          output_grid[r][c] =
                              superpose_cell(weights, values.data(), rank[0], share[0], rank[1],
                                             share[1], rank[2], share[2]);
                        });
}

void cSuperposition::write_output() {
  // Must follow superpose within a step, because the statistic takes output_grid and the stored
  // date as they are now.
  owner.output_grid(output_index, 1, 0);
  const grid_matrix& zone = *owner.zone_grid;
  const std::vector<int>& index = *owner.zone_index;
  zonalstatistic* const to = statistic.get();
  owner.add_own_statistics(owner.zone_grid, [&](int r, int c, statistic_row& row) {
    int code = 0;
    // A zone value that zone_code_of rejects, or a code beyond the zone index, adds the cell to
    // zone 0.
    const int z = zone_code_of(zone[r][c], code) && code < static_cast<int>(index.size())
                      ? index[static_cast<size_t>(code)]
                      : 0;
    row.add_value(to, r, c, z, output_grid[r][c], 1.0);
  });
  statistic->complete_step(year, month, day, hour, 1);
}

void cSuperposition::flush_outputs() {
  if (statistic) statistic->write_rows();
}

void cSuperposition::release() {
  // Frees the store entry only while it still points at this object's grid; output_index 0 makes a
  // second call skip it.
  if (output_index > 0 && (*owner.store)[output_index].grid == &output_grid)
    owner.free_grid_entry(output_index);
  output_index = 0;
  output_grid = grid_matrix();
  if (statistic) {
    statistic->release();
    // After the reset, flush_outputs and a second release do nothing with the statistic.
    statistic.reset();
  }
  statistic_zones.clear();
}

RegionalSuperposition::RegionalSuperposition(DiagStream* diag_stream,
                                             statistics_registry* registry_in, int registry_size_in,
                                             const std::string& section, grid_store* store_in,
                                             const settings_context& settings)
    : teilmodellklasse(diag_stream, section, store_in, settings, 1, 1, nullptr,
                       time_interval_use::unused) {
  // With flow_control 0, nothing is read and entities stays empty, so time_step, write_output and
  // flush_outputs do nothing.
  if (flow_control == 0) return;
  statistics = registry_in;
  statistics_size = registry_size_in;
  region_index = settings.region_table.region_index;
  // Without a region table, region_count is 0, and every entity then fails in its constructor.
  region_count = region_index != nullptr ? settings.region_table.region_count : 0;
  max_region_code = settings.region_table.max_region_code;
  std::string line;
  // The count is read from the rest of the current control-file line.
  read_line_rest(control.get(), line);
  const size_t key = line.find("NumberOfEntities");
  if (key == std::string::npos)
    fail_fatal(*diag, BLOCK_ERROR, "could not read \"NumberOfEntities\" keyword in section [", name,
               "]\n\n");
  const size_t eq = line.find('=');
  const size_t semi = eq == std::string::npos ? eq : line.find(';', eq);
  // Without "=", the count is 0; the text up to ";" is read by whole_number, so an unreadable
  // count also gives 0 entities.
  const int n = eq == std::string::npos
                    ? 0
                    : whole_number(first_word(line.substr(
                          eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1)));
  for (int k = 1; k <= n; ++k)
    entities.push_back(std::make_unique<cSuperposition>(*this, read_block(k)));
  // Closes the control file once every block has been read.
  control.reset();
}

// Collects whole lines until one holds "}"; any text after "}" on that line stays in the block,
// and the next block starts on the next line.
std::string RegionalSuperposition::read_block(int number) {
  std::string block;
  std::FILE* file = control.get();
  for (;;) {
    std::string line;
    int ch = 0;
    while ((ch = std::fgetc(file)) != EOF && ch != '\n') line += static_cast<char>(ch);
    block += line + "\n";
    // The check runs before the EOF test, so a last line that ends at EOF without a newline can
    // still close the block.
    if (line.find('}') != std::string::npos) return block;
    if (ch == EOF) {
      // The name is taken from the text before "{"; without one, the message names the block's
      // number instead.
      std::string entity = first_word(block.substr(0, block.find('{')));
      if (entity.empty()) entity = "number " + std::to_string(number);
      fail_fatal(*diag, BLOCK_ERROR, "the block of entity ", entity, " in section [", name,
                 "] is not closed by \"}\" before the control file ends\n");
    }
  }
}

void RegionalSuperposition::time_step(int64_t hour, int64_t day, int64_t month, int64_t year) {
  // The time is stored even when the section is off.
  cur_hour = hour;
  cur_day = day;
  cur_month = month;
  cur_year = year;
  if (flow_control == 0) return;
  for (auto& entity : entities) entity->superpose(hour, day, month, year);
}

void RegionalSuperposition::write_output() {
  if (flow_control == 0) return;
  for (auto& entity : entities) entity->write_output();
}

void RegionalSuperposition::flush_outputs() {
  if (flow_control == 0) return;
  for (auto& entity : entities) entity->flush_outputs();
}

void RegionalSuperposition::release() {
  // Runs whatever the value of flow_control; entities are released before the base class.
  for (auto& entity : entities) entity->release();
  entities.clear();
  teilmodellklasse::release();
}

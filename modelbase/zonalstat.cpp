/*
 * Collects per-zone weighted sums of a grid quantity each model step, turns them into zone means
 * and a total mean, and buffers dated rows of those means that are appended in blocks to a
 * tab-separated text file. Values enter through add_value, add_sums or add_sums_in_order; with
 * several processes each process keeps its additions, and add_kept_sums_of passes running sums
 * from the highest rank down to rank 0 so that the additions follow row order. A step runs
 * clear_step_sums, the additions, then complete_step (optionally after sum_steps_over_processes
 * for many statistics at once). On rank 0, form_step_row emits a row every steps_per_row_ steps,
 * carrying earlier steps in accumulators. write_header writes the file once; write_rows appends
 * rows when the buffer is full or on release.
 */
#include "modelbase/zonalstat.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>

#include "modelbase/diagstream.h"
#include "modelbase/signals.h"
#include "modelbase/distribution.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"
#include "modelbase/textutil.h"

// A code of 1000 or less leaves parts at their defaults; otherwise the thousands give the kind and
// the rest the steps per row, e.g. 2024 gives kind 2 and 24 steps per row.
statistics_code_parts split_statistics_code(int code) {
  statistics_code_parts parts;
  if (code <= 1000) return parts;
  parts.kind = code / 1000;
  parts.steps_per_row = code % 1000;
  return parts;
}

// Kinds 1 and 3 have no zone columns, only the total mean (2 values). Kinds 2 and 4 have one
// column per zone plus the total, e.g. 5 zones give 6. The remaining kinds have one column per
// listed code plus the total.
int statistics_values_per_row(int kind, int zone_count, int listed_count) {
  if (kind == 1 || kind == 3) return 2;
  if (kind == 2 || kind == 4) return zone_count + 1;
  return listed_count + 1;
}

// Each buffered row costs 8 bytes per value plus 32 for its date; write_rows reports its use with
// the same formula. At least 1, so the buffer always takes one row before it is written.
long statistics_capacity(int values_per_row) {
  const long capacity = STATISTICS_BUFFER_BYTES / (static_cast<long>(values_per_row) * 8 + 32);
  return std::max(capacity, 1L);
}

// status 0 and valid_ 1 are set first, so a code that yields kind -1 leaves an inactive statistic
// that is not in error. status 1 with valid_ 0 follows an unknown listed code or a failed
// allocation; registry_size is ignored.
zonalstatistic::zonalstatistic(int& status, DiagStream* diag, statistics_registry* registry,
                               int /*registry_size*/, const grid_matrix* weights, int nrows,
                               int ncols, zone_record* zones, int zone_count, int code,
                               int precision, std::string& file_name,
                               const std::string* output_directory, int listed_count,
                               const std::vector<int>* listed_codes, const communicator& comm)
    : diag_(diag), comm_(comm) {
  files_ = &files_or_own(registry != nullptr ? &registry->files() : nullptr, own_files_);
  status = 0;
  valid_ = 1;
  rank_ = comm_.rank();
  processes_ = comm_.size();
  const statistics_code_parts parts = split_statistics_code(code);
  if (parts.kind == -1) return;

  weights_ = weights;
  nrows_ = nrows;
  ncols_ = ncols;
  zones_ = zones;
  zone_count_ = zone_count;
  kind_ = parts.kind;
  steps_per_row_ = parts.steps_per_row;
  precision_ = precision;
  // Clamped to 0 .. zone_count, and 0 without a list, so the loops below never read beyond the
  // zones or the listed codes.
  listed_count_ = listed_codes != nullptr ? std::max(0, std::min(zone_count, listed_count)) : 0;
  if (output_directory != nullptr) prefix_directory(*output_directory, file_name);
  file_name_ = file_name;
  if (registry != nullptr)
    files_->claim_or_fail(*diag_, file_name_, "statistics file", true, claim_holder_);

  // Index 0 stays unused: listed codes, like the zones, count from 1.
  listed_codes_.assign(static_cast<size_t>(listed_count_) + 1, 0);
  listed_index_.assign(static_cast<size_t>(listed_count_) + 1, 0);
  for (int i = 1; i <= listed_count_; ++i) {
    listed_codes_[i] = (*listed_codes)[i];
    // The zone records are sorted by code, so the i-th listed code lies at
    // index i or above.
    int found = 0;
    for (int z = i; z <= zone_count_ && found == 0; ++z)
      if (static_cast<int>(zones_[z].code) == listed_codes_[i]) found = z;
    if (found == 0) {
      diag_entry(*diag_,
                 "\n\n ------ error ------\n\n there is a code in the output list which no zone "
                 "exists for (",
                 listed_codes_[i], ")");
      status = 1;
      valid_ = 0;
      return;
    }
    listed_index_[i] = found;
  }

  values_per_row_ = statistics_values_per_row(kind_, zone_count_, listed_count_);
  capacity_ = statistics_capacity(values_per_row_);
  // One slot more than values per row, because push_row_value fills current_values_ from index 1.
  const auto array_length = static_cast<size_t>(values_per_row_) + 1;
  current_values_.assign(array_length, 0.0);
  second_values_.assign(array_length, 0.0);
  share_values_.assign(array_length, 0.0);
  column_codes_.assign(array_length, 0);
  // Zone 0 is cleared as well; the records run from 0 to zone_count_.
  for (int z = 0; z <= zone_count_; ++z) {
    zones_[z].count = 0;
    zones_[z].sum = 0;
    zones_[z].weight = 0;
  }
  // Accumulators carry a row's earlier steps and so are needed only when a row spans more than one
  // step.
  if (steps_per_row_ > 1) {
    try {
      acc_sum_.assign(static_cast<size_t>(zone_count_) + 1, 0.0);
      acc_count_.assign(static_cast<size_t>(zone_count_) + 1, 0.0);
      acc_weight_.assign(static_cast<size_t>(zone_count_) + 1, 0.0);
    } catch (const std::bad_alloc&) {
      diag_entry(*diag_, "FATAL: no free memory in zonalstatistik::zonalstatistik ");
      status = 1;
      valid_ = 0;
      return;
    }
  }
  // image_ holds pointers into the vectors assigned above; they are not resized afterwards, so the
  // pointers stay valid for the registry.
  image_.value_count = values_per_row_;
  point_image_at_arrays();
  if (registry != nullptr) list_in(registry->buffered);
}

zonalstatistic::~zonalstatistic() {
  unlist();
  if (file_ != nullptr) std::fclose(file_);
}

void zonalstatistic::point_image_at_arrays() {
  image_.values = current_values_.data();
  image_.second = second_values_.data();
  image_.shares = share_values_.data();
  image_.entity_name = &entity_name_;
  image_.codes = column_codes_.data();
}

void zonalstatistic::open_file(const char* mode) {
  file_ = files_->open_stream(file_name_, mode, "statistics file");
  if (file_ == nullptr) {
    const int error = errno;
    files_->fail_if_refused(*diag_, file_name_);
    fail_fatal(*diag_, 15, "error opening \n", file_name_, errno_text(error));
  }
}

// file_ is cleared before fclose, so a failed close never leaves a stream that the destructor
// would close a second time.
void zonalstatistic::close_file() {
  std::FILE* f = file_;
  file_ = nullptr;
  if (f == nullptr) fail_fatal(*diag_, 16, "cannot close ", file_name_, ": the file is not open");
  if (std::fclose(f) != 0) fail_fatal(*diag_, 16, "cannot close ", file_name_, errno_text(errno));
}

// Writes the text whole through pending_file; the commit is tried only after the stream was both
// written and closed without error.
void zonalstatistic::write_whole_file(const std::string& text) {
  pending_file pending(*files_, file_name_, "statistics file");
  std::FILE* file = pending.create_stream("w");
  if (file == nullptr) {
    const int error = errno;
    files_->fail_if_refused(*diag_, file_name_);
    fail_fatal(*diag_, 15, "error opening \n", file_name_, errno_text(error));
  }
  // The first failure gives the reason: a write refused, else the close.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_error = written ? 0 : errno;
  const bool closed = std::fclose(file) == 0;
  const int close_error = closed ? 0 : errno;
  if (!written || !closed)
    fail_fatal(*diag_, 16, "cannot close ", file_name_,
               errno_text(written ? close_error : write_error));
  if (!pending.commit())
    fail_fatal(*diag_, 15, "error opening \n", file_name_, errno_text(errno));
}

// What "nothing half-written" means for a file that grows by appended
// blocks: after a failed append the file holds exactly the rows it held
// before, never part of a block. Writing a temporary copy of the whole file
// for every block would make a long run quadratic in its output, so a block
// is appended in place and cut off again when the disk does not take all of
// it.
void zonalstatistic::append_block(const std::string& text) {
  // "a+" appends and creates the file when it is missing. On a failed append the stream is closed
  // and file_ cleared before the fatal report, so the destructor does not close it again.
  open_file("a+");
  if (!append_whole_block(file_, text)) {
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    fail_fatal(*diag_, 16, "cannot close ", file_name_, errno_text(error));
  }
  close_file();
}

// Formats every buffered row into one block: the date as four %2ld fields, then values_in_row_
// values with precision_ decimals (precision 3 writes 1.23456 as 1.235) or, from 99 up, as %.6g.
// completed_ receives each row's offset within the block and then the appended length.
void zonalstatistic::write_rows() {
  if (off() || row_dates_.empty()) return;
  file_operation_guard guard(sigint_after::arm);
  *diag_ << "write " << file_name_;
  const long rows = rows_in_use();
  std::string block;
  for (long r = 0; r < rows; ++r) {
    completed_.before_row(r, block.size());
    const row_date& d = row_dates_[static_cast<size_t>(r)];
    append_format(block, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(d.year),
                  static_cast<long>(d.month), static_cast<long>(d.day), static_cast<long>(d.hour));
    const double* values = row_values_.data() + r * (values_per_row_ + 1);
    for (long k = 0; k < values_in_row_; ++k) {
      if (precision_ < 99)
        append_format(block, "\t%.*f", precision_, values[k]);
      else
        append_format(block, "\t%.6g", values[k]);
    }
    block.push_back('\n');
  }
  append_block(block);
  completed_.appended(block.size());
  *diag_ << "(" << (static_cast<long>(values_per_row_) * 8 + 32) * rows << " of "
         << STATISTICS_BUFFER_BYTES << " buffer-bytes)"
         << "[end-entry]";
  // The buffer is emptied only after the block was appended; a failed append ends in fail_fatal
  // first.
  row_dates_.clear();
  row_values_.clear();
}

void zonalstatistic::add_value(int row, int col, int zone, double value, double weight) {
  if (off()) return;
  // Adding the cell's sums to zeros first changes no bit of the record.
  zone_sums cell;
  add_value_to(cell, row, col, value, weight);
  add_sums(zone, cell);
}

// count grows by weight alone. When (row, col) lies in the grid and its weight exceeds
// WEIGHT_GRID_MISSING, sum and weight are scaled by it: value 2, weight 1, grid 0.5 adds 0.5 to
// weight and 1.0 to sum. Otherwise value and weight are added unscaled.
void zonalstatistic::add_value_to(zone_sums& partial, int row, int col, double value,
                                  double weight) const {
  if (off()) return;
  partial.count += weight;
  const double* weight_row = nullptr;
  if (row >= 1 && row <= nrows_ && col >= 1 && col <= ncols_ && weights_ != nullptr &&
      !weights_->empty() && row < weights_->pointer_count())
    weight_row = (*weights_)[row];
  if (weight_row != nullptr && weight_row[col] > WEIGHT_GRID_MISSING) {
    const double w = weight_row[col];
    partial.weight += w * weight;
    partial.sum += value * w * weight;
  } else {
    partial.weight += weight;
    partial.sum += value * weight;
  }
}

void zonalstatistic::add_sums(int zone, const zone_sums& partial) {
  if (off()) return;
  // With several processes the sums are kept rather than added, so add_kept_sums_of can add them
  // after the sums of higher ranks and keep the row order.
  if (processes_ > 1) {
    kept_.push_back({zone, partial});
    return;
  }
  zone_record& z = zones_[zone];
  z.count += partial.count;
  z.sum += partial.sum;
  z.weight += partial.weight;
}

void zonalstatistic::add_sums_in_order(int zone, const std::vector<zone_sums>& sums) {
  if (off() || sums.empty()) return;
  if (processes_ > 1) {
    for (const zone_sums& partial : sums) kept_.push_back({zone, partial});
    return;
  }
  // The running sums stay in registers: neighbouring zones, summed on other
  // threads, share cache lines with this one.
  zone_record& z = zones_[zone];
  double count = z.count, sum = z.sum, weight = z.weight;
  for (const zone_sums& partial : sums) {
    count += partial.count;
    sum += partial.sum;
    weight += partial.weight;
  }
  z.count = count;
  z.sum = sum;
  z.weight = weight;
}

void zonalstatistic::add_kept_sums(bool reduce) { add_kept_sums_of({this}, reduce); }

// running holds count, sum and weight for zones 0 .. zone_count of each statistic in turn:
// statistics with 2 and 3 zones give 9 + 12 = 21 doubles. With reduce, each rank but the last
// receives from rank + 1, each rank but 0 sends to rank - 1 and then writes zeros into its
// records, so only rank 0 ends with the totals. Without reduce each process only adds its own kept
// sums.
void zonalstatistic::add_kept_sums_of(const std::vector<zonalstatistic*>& statistics,
                                      bool reduce) {
  constexpr int RUNNING_SUMS_TAG = 32451;
  if (statistics.empty()) return;
  // count, sum, weight per zone of each statistic, one statistic after the
  // other
  size_t length = 0;
  for (const zonalstatistic* s : statistics) length += 3 * (static_cast<size_t>(s->zone_count_) + 1);
  std::vector<double> running(length, 0.0);
  size_t at = 0;
  for (const zonalstatistic* s : statistics)
    for (int z = 0; z <= s->zone_count_; ++z, at += 3) {
      running[at] = s->zones_[z].count;
      running[at + 1] = s->zones_[z].sum;
      running[at + 2] = s->zones_[z].weight;
    }
  const int rank = statistics.front()->rank_, processes = statistics.front()->processes_;
  const MPI_Comm comm = statistics.front()->comm_.handle();
  const int n = static_cast<int>(running.size());
  // This process's additions to every zone, in their order, from the
  // starting sums in running; with only_zones, to the zones it marks.
  auto add_kept = [&](const std::vector<char>* only_zones) {
    size_t first = 0;
    for (zonalstatistic* s : statistics) {
      for (const kept_sums& k : s->kept_) {
        // Offset of the zone's count in running; z / 3 is then the zone's slot over all
        // statistics, the index that again uses.
        const size_t z = first + 3 * static_cast<size_t>(k.zone);
        if (only_zones != nullptr && (*only_zones)[z / 3] == 0) continue;
        running[z] += k.sums.count;
        running[z + 1] += k.sums.sum;
        running[z + 2] += k.sums.weight;
      }
      first += 3 * (static_cast<size_t>(s->zone_count_) + 1);
    }
  };
  // The highest rank has no rank to its north, so it adds its sums directly and starts the chain.
  if (reduce && rank < processes - 1) {
    // While the sums of the processes to the north are on their way, the
    // own additions are made from zero: a zone whose sums arrive as zeros
    // (no cell of it lies to the north) then has its bits already, and only
    // the zones that arrive otherwise are added again from what arrived.
    // The additions so stay in row order, and the chain of processes waits
    // only for the zones they share.
    const std::vector<double> held = running;
    std::fill(running.begin(), running.end(), 0.0);
    add_kept(nullptr);
    const std::vector<double> from_zero = running;
    MPI_Recv(running.data(), n, MPI_DOUBLE, rank + 1, RUNNING_SUMS_TAG, comm,
             MPI_STATUS_IGNORE);
    // What a module wrote into this process's records itself (process 0
    // sets some zones outright) joins the received sums, as in a reduction.
    for (size_t i = 0; i < running.size(); ++i)
      if (held[i] != 0) running[i] += held[i];
    // A received -0 counts as an arrival, so such a zone is added again on top of what arrived;
    // only zones that arrive as +0 in all three values keep the additions from zero.
    const auto positive_zero = [](double x) { return x == 0 && !std::signbit(x); };
    std::vector<char> again(running.size() / 3, 0);
    bool any_again = false;
    for (size_t z = 0; z < again.size(); ++z) {
      again[z] = positive_zero(running[3 * z]) && positive_zero(running[3 * z + 1]) &&
                         positive_zero(running[3 * z + 2])
                     ? 0
                     : 1;
      if (again[z] == 0)
        for (size_t i = 3 * z; i < 3 * z + 3; ++i) running[i] = from_zero[i];
      any_again = any_again || again[z] != 0;
    }
    if (any_again) add_kept(&again);
  } else {
    add_kept(nullptr);
  }
  // Every statistic's kept sums are consumed here, whichever branch ran.
  for (zonalstatistic* s : statistics) s->kept_.clear();
  if (reduce && rank > 0) {
    MPI_Send(running.data(), n, MPI_DOUBLE, rank - 1, RUNNING_SUMS_TAG, comm);
    std::fill(running.begin(), running.end(), 0.0);
  }
  at = 0;
  for (zonalstatistic* s : statistics)
    for (int z = 0; z <= s->zone_count_; ++z, at += 3) {
      s->zones_[z].count = running[at];
      s->zones_[z].sum = running[at + 1];
      s->zones_[z].weight = running[at + 2];
    }
}

// Must open each step: besides clearing the records it counts the step in period_steps_, which
// form_step_row compares with steps_per_row_.
void zonalstatistic::clear_step_sums() {
  if (off()) return;
  kept_.clear();
  step_summed_ = false;
  ++period_steps_;
  for (int z = 0; z <= zone_count_; ++z) {
    zones_[z].count = 0;
    zones_[z].sum = 0;
    zones_[z].weight = 0;
  }
}

// For kinds 5 and 6 this relies on zones being visited in ascending order with the listed codes in
// the same order, next_listed advancing on each match: listed codes 7 and 12 over zone codes 3, 7,
// 9, 12 make zones 2 and 4 columns. Kinds 1 and 3 have none.
bool zonalstatistic::zone_is_column(int zone, int& next_listed) const {
  if (kind_ == 2 || kind_ == 4) return true;
  if (kind_ == 5 || kind_ == 6) {
    if (next_listed <= listed_count_ &&
        static_cast<int>(zones_[zone].code) == listed_codes_[next_listed]) {
      ++next_listed;
      return true;
    }
  }
  return false;
}

int zonalstatistic::column_count() const {
  if (kind_ == 2 || kind_ == 4) return zone_count_;
  if (kind_ == 5 || kind_ == 6) return listed_count_;
  return 0;
}

// Each row reserves values_per_row_ + 1 zeroed values in row_values_; image_ shows the new date at
// once.
void zonalstatistic::start_row(int64_t year, int64_t month, int64_t day, int64_t hour) {
  values_in_row_ = 0;
  row_dates_.push_back({year, month, day, hour});
  row_values_.resize(row_dates_.size() * static_cast<size_t>(values_per_row_ + 1), 0.0);
  image_.year = year;
  image_.month = month;
  image_.day = day;
  image_.hour = hour;
}

void zonalstatistic::push_row_value(double value) {
  // Every row is laid out for values_per_row_ + 1 values; the file gets the
  // number of values of the last completed row.
  const size_t row = row_dates_.size() - 1;
  const size_t stride = static_cast<size_t>(values_per_row_ + 1);
  // Values beyond the row's slots are dropped; current_values_ counts from 1 while row_values_
  // counts from 0.
  if (values_in_row_ >= values_per_row_ + 1) return;
  ++values_in_row_;
  row_values_[row * stride + static_cast<size_t>(values_in_row_ - 1)] = value;
  current_values_[static_cast<size_t>(values_in_row_)] = value;
}

// Sums always carry over; counts and weights only for kinds 1, 2 and 5, so the other kinds divide
// the period's sum by one step's weight. Two steps with sums 4 and 6 and weight 2 each give 10 / 2
// = 5 for kind 3 and 10 / 4 = 2.5 for kind 1.
void zonalstatistic::add_accumulators(int first_zone) {
  const bool means = kind_ == 1 || kind_ == 2 || kind_ == 5;
  for (int z = first_zone; z <= zone_count_; ++z) {
    zones_[z].sum += acc_sum_[z];
    if (means) {
      zones_[z].count += acc_count_[z];
      zones_[z].weight += acc_weight_[z];
    }
  }
}

// After add_accumulators the records hold the period's totals so far, which this carries into the
// next step.
void zonalstatistic::copy_to_accumulators() {
  for (int z = 0; z <= zone_count_; ++z) {
    acc_sum_[z] = zones_[z].sum;
    acc_count_[z] = zones_[z].count;
    acc_weight_[z] = zones_[z].weight;
  }
}

void zonalstatistic::clear_accumulators() {
  std::fill(acc_sum_.begin(), acc_sum_.end(), 0.0);
  std::fill(acc_count_.begin(), acc_count_.end(), 0.0);
  std::fill(acc_weight_.begin(), acc_weight_.end(), 0.0);
}

namespace {

// The mean of a zone; a zone whose cells all carry weight 0 has none and
// counts as 0 rather than 0/0.
double zone_mean(const zone_record& z) {
  if (z.count > 0 && z.weight != 0) return z.sum / z.weight;
  return 0.0;
}

}  // namespace

// step_summed_ is set when sum_steps_over_processes has already summed this step; it is reset so
// the next step sums again.
void zonalstatistic::complete_step(int64_t year, int64_t month, int64_t day, int64_t hour,
                                   int reduce) {
  if (off()) return;
  if (!step_summed_) sum_step_over_processes(reduce);
  step_summed_ = false;
  form_step_row(year, month, day, hour);
}

// Lets several statistics pass their kept sums in one chain of messages instead of one chain each.
void zonalstatistic::sum_steps_over_processes(const std::vector<zonalstatistic*>& statistics,
                                              int reduce) {
  // Statistics that share their zone records with another are left to their
  // complete_step: each of them forms its row from the sums before the next.
  auto shares_zones = [&](const zonalstatistic* s) {
    for (const zonalstatistic* t : statistics)
      if (t != nullptr && t != s && t->zones_ == s->zones_) return true;
    return false;
  };
  std::vector<zonalstatistic*> kept;
  for (zonalstatistic* s : statistics) {
    if (s == nullptr || s->off() || s->step_summed_ || shares_zones(s)) continue;
    if (s->processes_ > 1)
      kept.push_back(s);
    else
      s->sum_step_over_processes(reduce);
    s->step_summed_ = true;
  }
  add_kept_sums_of(kept, reduce > 0);
}

// With one process and reduce > 0 the records are reduced through
// distribution::reduce_zone_records.
void zonalstatistic::sum_step_over_processes(int reduce) {
  if (processes_ > 1)
    add_kept_sums(reduce > 0);
  else if (reduce > 0)
    distribution::reduce_zone_records(comm_, zones_, zone_count_, true);
}

void zonalstatistic::form_step_row(int64_t year, int64_t month, int64_t day, int64_t hour) {
  // Rows and accumulators exist only on rank 0, which holds the reduced sums.
  if (rank_ != 0) return;
  const bool periods = steps_per_row_ > 1;
  if (periods) add_accumulators(0);
  // With 24 steps per row, clear_step_sums counts up to 24, the row is formed and the count
  // returns to 0 at the end.
  const bool complete = period_steps_ == steps_per_row_;
  if (complete) start_row(year, month, day, hour);
  double sum_total = 0;
  double weight_total = 0;
  int next_listed = 1;
  for (int z = 1; z <= zone_count_; ++z) {
    const double mean = zone_mean(zones_[z]);
    if (complete && zone_is_column(z, next_listed)) push_row_value(mean);
    sum_total += zones_[z].sum;
    weight_total += zones_[z].weight;
  }
  // Zone 0 is left out of both totals; a total weight of 0 or less gives 0.
  const double total_mean = weight_total > 0 ? sum_total / weight_total : 0.0;
  if (periods) copy_to_accumulators();
  if (complete) {
    push_row_value(total_mean);
    if (periods) clear_accumulators();
    period_steps_ = 0;
    // The buffer is written once it holds capacity_ rows, so at most that many are held.
    if (rows_in_use() >= capacity_) write_rows();
  }
}

// The first record from "from" on, below both registry_size and the record count, whose values
// pointer is null; -1 when there is none or no registry.
int zonalstatistic::register_image(statistics_registry* registry, int registry_size,
                                   int from) const {
  if (registry == nullptr) return -1;
  const int limit = std::min(registry_size, static_cast<int>(registry->records.size()));
  for (int i = from; i < limit; ++i)
    if (registry->records[static_cast<size_t>(i)].values == nullptr) return i;
  return -1;
}

// Only rank 0 of an active statistic writes; it returns -1 elsewhere and 0 after writing. Three
// lines replace any earlier content: the zone codes in quotes and tot_average, the entity name,
// then the zone shares with 7 decimals and 1.0000 for the total. Zones 3 and 7 of kind 2 give YY
// MM DD HH "3" "7" tot_average.
int zonalstatistic::write_header(const std::string& name, const std::string& text,
                                 statistics_registry* registry, int registry_size) {
  if (rank_ != 0 || off()) return -1;
  file_operation_guard guard(sigint_after::disarm);
  entity_name_ = name + "_submodel:" + text;
  const int columns = column_count();
  std::fill(current_values_.begin(), current_values_.end(), 0.0);
  std::fill(second_values_.begin(), second_values_.end(), 0.0);
  int next_listed = 1;
  int column = 0;
  std::string header = "YY\tMM\tDD\tHH";
  for (int z = 1; z <= zone_count_ && column < columns; ++z) {
    if (!zone_is_column(z, next_listed)) continue;
    ++column;
    append_format(header, "\t\"%.0lf\"", zones_[z].code);
    share_values_[static_cast<size_t>(column)] = zones_[z].share;
    column_codes_[static_cast<size_t>(column)] = static_cast<int>(zones_[z].code);
  }
  header += "\ttot_average\n";
  // The total takes the slot after the last zone column, share 1 and code 0.
  share_values_[static_cast<size_t>(column) + 1] = 1.0;
  column_codes_[static_cast<size_t>(column) + 1] = 0;
  header += entity_name_ + "\n";
  header += "--\t--\t--\t--";
  for (int c = 1; c <= column; ++c) append_format(header, "\t%.7lf", share_values_[c]);
  header += "\t1.0000\n";
  write_whole_file(header);
  const int slot = register_image(registry, registry_size, 0);
  // image_ holds pointers into this statistic's arrays, so the registry sees every later row's
  // values.
  if (slot >= 0) registry->records[static_cast<size_t>(slot)] = image_;
  return 0;
}

// current_values_, second_values_, share_values_ and column_codes_ stay, since image_ and the
// registry point into them.
void zonalstatistic::free_buffers() {
  row_dates_.clear();
  row_dates_.shrink_to_fit();
  row_values_.clear();
  row_values_.shrink_to_fit();
  listed_index_.clear();
  acc_sum_.clear();
  acc_count_.clear();
  acc_weight_.clear();
}

// Notes how many buffered rows belong to completed steps, the count keep_completed_rows returns
// to.
void zonalstatistic::mark_completed_step() { completed_.mark(rows_in_use()); }

// Drops buffered rows after the mark and cuts rows after it from the file before the remaining
// rows are appended, so the appended rows follow the kept ones.
void zonalstatistic::keep_completed_rows() {
  if (off() || rank_ != 0) return;
  if (rows_in_use() > completed_.rows()) {
    row_dates_.resize(static_cast<size_t>(completed_.rows()));
    row_values_.resize(row_dates_.size() * static_cast<size_t>(values_per_row_ + 1));
  }
  {
    const file_operation_guard guard(sigint_after::arm);
    if (!completed_.cut_later_rows(file_name_))
      fail_fatal(*diag_, 16, "cannot close ", file_name_, errno_text(errno));
  }
  if (valid_ != 0) write_rows();
}

// Rows still buffered are written before the buffers are released.
void zonalstatistic::release() {
  if (off()) return;
  if (!row_dates_.empty() && valid_ != 0) write_rows();
  free_buffers();
}

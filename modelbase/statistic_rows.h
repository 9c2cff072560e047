// Zonal statistics of a cell loop on the threads. Each row records what its
// cells add to the statistics (and to a module's own zone records) on some
// thread; the recorded additions are then made row after row, in the order
// the cells made them, each target's on one thread. Every zone record so
// receives the same additions in the same order as cell after cell on one
// thread, and no bit of a statistics file depends on the number of threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "modelbase/gridtypes.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/zonalstat.h"

// The additions of one row, kept per target (the zone records of a
// statistic, shared by the statistics that share them, or the module's own
// records together), each target's in the order the cells made them. A
// module's own records belong to no statistic, so the targets can be merged
// side by side. A row, and each of its lanes, has cache lines of its own:
// neighbouring rows are recorded on different threads at once, and every
// addition writes the row's lane cursor and the lane's end.
class alignas(64) statistic_row {
 public:
  // What s->add_value(row, col, zone, value, weight) adds; nothing for a
  // missing or switched-off statistic.
  void add_value(zonalstatistic* s, int row, int col, int zone, double value, double weight) {
    if (s == nullptr || s->off()) return;
    std::vector<addition>& to = lane_of(s->zone_records()).additions;
    to.push_back({s, nullptr, zone, {}});
    s->add_value_to(to.back().sums, row, col, value, weight);
  }
  // Sums added to a record of the module's own.
  void add_to_record(zone_record& record, const zone_sums& sums) {
    lane_of(nullptr).additions.push_back({nullptr, &record, 0, sums});
  }
  // Makes the recorded additions, each target's in its order, and forgets
  // them.
  void replay() {
    for (lane& l : lanes_) replay(l);
  }
  // Makes the recorded additions to target (the zone records of a
  // statistic; null: the module's own records) and forgets them.
  void replay(const zone_record* target) {
    for (lane& l : lanes_)
      if (l.target == target) replay(l);
  }
  // Adds the targets the row has met since it was made to targets: also
  // those replayed already, so that threads that replay side by side all
  // find the same targets.
  void add_targets(std::vector<const zone_record*>& targets) const {
    for (const lane& l : lanes_) targets.push_back(l.target);
  }
  void clear() {
    for (lane& l : lanes_) l.additions.clear();
    next_ = 0;
  }

 private:
  struct addition {
    zonalstatistic* stat;  // null: to record
    zone_record* record;
    int zone;
    zone_sums sums;
  };
  // The targets stay when the row is cleared, so the row's next use finds
  // their room.
  struct alignas(64) lane {
    const zone_record* target;  // null: the module's own records
    std::vector<addition> additions;
  };

  // The cells of a row mostly add to the same targets in the same order:
  // the lane after the last one used is tried first.
  lane& lane_of(const zone_record* target) {
    if (next_ < lanes_.size() && lanes_[next_].target == target) return lanes_[next_++];
    for (size_t k = 0; k < lanes_.size(); ++k)
      if (lanes_[k].target == target) {
        next_ = k + 1;
        return lanes_[k];
      }
    lanes_.push_back({target, {}});
    next_ = lanes_.size();
    return lanes_.back();
  }
  static void replay(lane& l) {
    for (const addition& a : l.additions) {
      if (a.record == nullptr) {
        a.stat->add_sums(a.zone, a.sums);
      } else {
        a.record->count += a.sums.count;
        a.record->sum += a.sums.sum;
        a.record->weight += a.sums.weight;
      }
    }
    l.additions.clear();
  }

  std::vector<lane> lanes_;
  size_t next_ = 0;
};

// Rows first..last of a band: cells(r, row) records row r on some thread
// (threaded false: all on the calling thread), the rows are replayed in row
// order. Blocks of about BLOCK_CELLS cells keep the recorded additions of
// two blocks at a time small (some 40 bytes per statistic and cell). The
// targets of a block are shared out among the threads, each replaying its
// targets row after row: the merge, which would otherwise hold the threads
// back, runs on all of them.
template <class Cells>
void add_statistics_by_rows(const std::vector<row_strip>& strips, int first_row, int last_row,
                            bool threaded, Cells cells) {
  constexpr long BLOCK_CELLS = 16384;  // [cells]
  const int min_rows = threaded ? 2 * omp_get_max_threads() : 1;
  sum_rows_with_merge<statistic_row>(
      row_blocks(strips, first_row, last_row, min_rows, BLOCK_CELLS), [] { return 0; },
      [&](int r, statistic_row& row, int&) {
        row.clear();
        cells(r, row);
      },
      [](std::vector<statistic_row>& block, int start, int end, cell_failures& failures) {
        if (failures.failed()) return;
        // Every thread finds the same targets in the same order.
        std::vector<const zone_record*> targets;
        for (int r = start; r < end; ++r) block[static_cast<size_t>(r - start)].add_targets(targets);
        std::sort(targets.begin(), targets.end(), std::less<const zone_record*>());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        const size_t share = static_cast<size_t>(omp_get_thread_num());
        const size_t shares = static_cast<size_t>(omp_get_num_threads());
        for (size_t t = share; t < targets.size(); t += shares)
          failures.attempt(start, [&] {
            for (int r = start; r < end; ++r)
              block[static_cast<size_t>(r - start)].replay(targets[t]);
          });
      },
      threaded);
}

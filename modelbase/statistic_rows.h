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
#include <utility>
#include <vector>

#include "modelbase/gridtypes.h"
#include "modelbase/modelobject.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/zonalstat.h"

// The additions of one row, kept per target (the zone records of a
// statistic, shared by the statistics that share them, or the module's own
// records together), each target's in the order the cells made them. Within
// a target the zones do not touch each other: where the statistic adds to
// its records at once (one process), each zone's additions are kept apart,
// so that the zones of one statistic can be merged side by side too. A
// module's own records belong to no statistic, so the targets can be merged
// side by side. A row, and each of its lanes, has cache lines of its own:
// neighbouring rows are recorded on different threads at once, and every
// addition writes the row's lane cursor and the lane's end.
class alignas(64) statistic_row {
 public:
  // A target and one zone of it, or all its zones (ALL_ZONES).
  using lane_key = std::pair<const zone_record*, int>;
  static constexpr int ALL_ZONES = -1;

  // What s->add_value(row, col, zone, value, weight) adds; nothing for a
  // missing or switched-off statistic.
  void add_value(zonalstatistic* s, int row, int col, int zone, double value, double weight) {
    if (s == nullptr || s->off()) return;
    if (s->keeps_sums()) {
      std::vector<addition>& to = lane_of({s->zone_records(), ALL_ZONES}).additions;
      to.push_back({s, nullptr, zone, {}});
      s->add_value_to(to.back().sums, row, col, value, weight);
      return;
    }
    // Statistics that share their records add to them alike, so any of
    // them adds the lane's sums.
    lane& l = lane_of({s->zone_records(), zone});
    l.stat = s;
    l.sums.emplace_back();
    s->add_value_to(l.sums.back(), row, col, value, weight);
  }
  // Sums added to a record of the module's own.
  void add_to_record(zone_record& record, const zone_sums& sums) {
    lane_of({nullptr, ALL_ZONES}).additions.push_back({nullptr, &record, 0, sums});
  }
  // Makes the recorded additions, each target's in its order, and forgets
  // them.
  void replay() {
    for (lane& l : lanes_) replay(l);
  }
  // Makes the recorded additions of a lane (a target, null: the module's
  // own records, and a zone or ALL_ZONES) and forgets them.
  void replay(const lane_key& key) {
    for (lane& l : lanes_)
      if (l.key == key) replay(l);
  }
  // Adds the lanes the row has met since it was made to keys: also those
  // replayed already, so that threads that replay side by side all find the
  // same lanes.
  void add_keys(std::vector<lane_key>& keys) const {
    for (const lane& l : lanes_) keys.push_back(l.key);
  }
  void clear() {
    for (lane& l : lanes_) {
      l.additions.clear();
      l.sums.clear();
    }
    next_ = 0;
  }

 private:
  struct addition {
    zonalstatistic* stat;  // null: to record
    zone_record* record;
    int zone;
    zone_sums sums;
  };
  // The lanes stay when the row is cleared, so the row's next use finds
  // their room.
  struct alignas(64) lane {
    lane_key key;
    zonalstatistic* stat = nullptr;   // one zone: the statistic adding sums
    std::vector<addition> additions;  // all zones
    std::vector<zone_sums> sums;      // one zone
  };

  // The cells of a row mostly add to the same lanes in the same order: the
  // lane after the last one used is tried first.
  lane& lane_of(const lane_key& key) {
    if (next_ < lanes_.size() && lanes_[next_].key == key) return lanes_[next_++];
    for (size_t k = 0; k < lanes_.size(); ++k)
      if (lanes_[k].key == key) {
        next_ = k + 1;
        return lanes_[k];
      }
    lanes_.emplace_back();
    lanes_.back().key = key;
    next_ = lanes_.size();
    return lanes_.back();
  }
  static void replay(lane& l) {
    if (l.key.second != ALL_ZONES) {
      l.stat->add_sums_in_order(l.key.second, l.sums);
      l.sums.clear();
      return;
    }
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
// two blocks at a time small (some 24 to 48 bytes per statistic and cell). The
// lanes of a block are shared out among the threads, each replaying its
// lanes row after row: the merge, which would otherwise hold the threads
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
        // Every thread finds the same lanes in the same order.
        std::vector<statistic_row::lane_key> keys;
        for (int r = start; r < end; ++r) block[static_cast<size_t>(r - start)].add_keys(keys);
        std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
          return std::less<const zone_record*>()(x.first, y.first) ||
                 (x.first == y.first && x.second < y.second);
        });
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        const size_t share = static_cast<size_t>(omp_get_thread_num());
        const size_t shares = static_cast<size_t>(omp_get_num_threads());
        for (size_t k = share; k < keys.size(); k += shares)
          failures.attempt(start, [&] {
            for (int r = start; r < end; ++r) block[static_cast<size_t>(r - start)].replay(keys[k]);
          });
      },
      threaded);
}

// The band's rows, each row's span of zone data (every column without
// spans, then on one thread) and the ownership test are the object's, so
// that a statistics pass says only what a cell adds.
template <class Cell>
void modelobject::add_own_statistics(const grid_matrix* zone_cells, Cell&& cell) const {
  const cell_ownership owner = ownership(zone_cells);
  auto row_cells = [&](int r, statistic_row& row) {
    const cell_ownership::row_test own = owner.row(r);
    int c_first = 1, c_last = ncols;
    if (strips != nullptr) {
      const row_strip& span = (*strips)[static_cast<size_t>(r)];
      c_first = std::max(span.first, 1);
      c_last = span.last;
    }
    for (int c = c_first; c <= c_last; ++c)
      if (own(c)) cell(r, c, row);
  };
  if (strips != nullptr) {
    add_statistics_by_rows(*strips, first_row, last_row, threaded_band(), row_cells);
    return;
  }
  statistic_row row;
  for (int r = first_row; r <= last_row; ++r) {
    row_cells(r, row);
    row.replay();
  }
}

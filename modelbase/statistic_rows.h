// Zonal statistics of a cell loop on the threads. Each row records what its
// cells add to the statistics (and to a module's own zone records) on some
// thread; the recorded additions are then made row after row, in the order
// the cells made them, on one thread. Every zone record so receives the same
// additions in the same order as cell after cell on one thread, and no bit
// of a statistics file depends on the number of threads.
#pragma once

#include <omp.h>

#include <vector>

#include "modelbase/gridtypes.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/zonalstat.h"

class statistic_row {
 public:
  // What s->add_value(row, col, zone, value, weight) adds; nothing for a
  // missing or switched-off statistic.
  void add_value(zonalstatistic* s, int row, int col, int zone, double value, double weight) {
    if (s == nullptr || s->off()) return;
    entry e{s, nullptr, zone, {}};
    s->add_value_to(e.sums, row, col, value, weight);
    entries_.push_back(e);
  }
  // Sums added to a record of the module's own.
  void add_to_record(zone_record& record, const zone_sums& sums) {
    entries_.push_back({nullptr, &record, 0, sums});
  }
  // Makes the recorded additions in their order and forgets them.
  void replay() {
    for (const entry& e : entries_) {
      if (e.stat != nullptr) {
        e.stat->add_sums(e.zone, e.sums);
      } else {
        e.record->count += e.sums.count;
        e.record->sum += e.sums.sum;
        e.record->weight += e.sums.weight;
      }
    }
    entries_.clear();
  }
  void clear() { entries_.clear(); }

 private:
  struct entry {
    zonalstatistic* stat;  // null: record
    zone_record* record;
    int zone;
    zone_sums sums;
  };
  std::vector<entry> entries_;
};

// Rows first..last of a band: cells(r, row) records row r on some thread
// (threaded false: all on the calling thread), the rows are replayed in row
// order. Blocks of about BLOCK_CELLS cells keep the recorded additions of
// two blocks at a time small (some 40 bytes per statistic and cell).
template <class Cells>
void add_statistics_by_rows(const std::vector<row_strip>& strips, int first_row, int last_row,
                            bool threaded, Cells cells) {
  constexpr long BLOCK_CELLS = 16384;  // [cells]
  const int min_rows = threaded ? 2 * omp_get_max_threads() : 1;
  sum_rows_in_order<statistic_row>(
      row_blocks(strips, first_row, last_row, min_rows, BLOCK_CELLS), [] { return 0; },
      [&](int r, statistic_row& row, int&) {
        row.clear();
        cells(r, row);
      },
      [](statistic_row& row) { row.replay(); }, threaded);
}

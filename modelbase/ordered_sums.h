// Sums and searches whose result does not depend on how the grid is divided
// among the processes or its rows among the threads, so that every file of a
// run is the same on any process and thread count:
// - rows summed on the threads and merged in row order (row_blocks,
//   sum_rows_in_order);
// - running sums handed from process to process in the order one process
//   walks the rows (add_in_row_order): the bits of a one-process run;
// - integer fixed-point sums, the same in any order (exact_sum);
// - the first cell a walk over the whole grid meets (first_over_processes,
//   codes_in_row_order).
// The collective ones take the communicator of the processes that share the
// grid.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/gridtypes.h"
#include "modelbase/parallel_cells.h"

// First row of each block of rows first..last, then last + 1: a block holds
// at least min_rows rows, more while its strips hold up to block_cells cells.
inline std::vector<int> row_blocks(const std::vector<row_strip>& strips, int first, int last,
                                   int min_rows, long block_cells) {
  std::vector<int> block_first;
  long cells = 0;
  int rows = 0;
  for (int r = first; r <= last; ++r) {
    const row_strip& strip = strips[static_cast<size_t>(r)];
    const long width = std::max(0, strip.last - strip.first + 1);
    if (rows == 0 || (rows >= min_rows && cells + width > block_cells)) {
      block_first.push_back(r);
      cells = 0;
      rows = 0;
    }
    cells += width;
    ++rows;
  }
  block_first.push_back(last + 1);
  return block_first;
}

// The blocks of row_blocks on the threads: sum(r, partial, state) for every
// row (state: make_state() per thread, a partial cleared by sum itself), then
// merge_block(block, start, end, failures) on every thread of the team, which
// merges the partials of rows start..end-1 (block[0] is row start). A merge
// of a block starts after all its rows are summed and ends before the rows
// of the block after the next are summed, and the merges of one block end
// before those of the next start, so a merge keeps the row order where it
// takes the rows in order. threaded false: all on the calling thread.
// Rows are taken in blocks so that the partials held stay few; one block is
// merged while the next is summed.
template <class Partial, class MakeState, class Sum, class MergeBlock>
void sum_rows_with_merge(const std::vector<int>& block_first, MakeState make_state, Sum sum,
                         MergeBlock merge_block, bool threaded) {
  int most_rows = 0;
  for (size_t b = 0; b + 1 < block_first.size(); ++b)
    most_rows = std::max(most_rows, block_first[b + 1] - block_first[b]);
  std::vector<Partial> buffers[2];
  for (std::vector<Partial>& buffer : buffers) buffer.resize(static_cast<size_t>(most_rows));
  // An error of a row is thrown after the region; the first in row order.
  cell_failures failures;
#pragma omp parallel if (threaded)
  {
    std::optional<decltype(make_state())> state;
    failures.attempt(-1, [&] { state.emplace(make_state()); });
    for (size_t b = 0; b + 1 < block_first.size(); ++b) {
      const int start = block_first[b], end = block_first[b + 1];
      std::vector<Partial>& block = buffers[b % 2];
      // The barrier at the end of the loop also waits for the merge of the
      // block before, so merges keep the row order and a buffer is free
      // again when its turn comes.
#pragma omp for schedule(dynamic, 1)
      for (int r = start; r < end; ++r)
        if (state)
          failures.attempt(r, [&] { sum(r, block[static_cast<size_t>(r - start)], *state); });
      merge_block(block, start, end, failures);
    }
  }
  failures.rethrow_first();
}

// sum_rows_with_merge with merge(partial) for every row in row order on one
// thread at a time.
template <class Partial, class MakeState, class Sum, class Merge>
void sum_rows_in_order(const std::vector<int>& block_first, MakeState make_state, Sum sum,
                       Merge merge, bool threaded = true) {
  sum_rows_with_merge<Partial>(
      block_first, make_state, sum,
      [&](std::vector<Partial>& block, int start, int end, cell_failures& failures) {
#pragma omp single nowait
        for (int r = start; r < end; ++r)
          if (!failures.failed())
            failures.attempt(r, [&] { merge(block[static_cast<size_t>(r - start)]); });
      },
      threaded);
}

// Collective: adds every process's share to the running sums in the order
// one process would add them walking the rows from the north. The division
// gives the northern rows to the highest rank, so the sums go from process 0
// (which holds them before and after) to the highest rank and then down rank
// by rank; each calls add_own(running, carried) on the way. carried is what
// the rank above left there (empty on the highest rank): a row it shares
// with this rank, still open. What add_own leaves in carried goes to the
// rank below; process 0 must leave it empty. Afterwards process 0 holds the
// sums; the other processes hold what they passed on. On one process this is
// add_own on the caller's values.
using add_own_share =
    std::function<void(std::vector<double>& running, std::vector<double>& carried)>;
void add_in_row_order(MPI_Comm comm, std::vector<double>& running, const add_own_share& add_own);

// The records' count, sum and weight as running sums, and back.
void pack_zone_records(const std::vector<zone_record*>& records, std::vector<double>& running);
void unpack_zone_records(const std::vector<double>& running,
                         const std::vector<zone_record*>& records);

// What a process other than 0 holds in the records besides the running sums
// (values it read from its state file) joins them: nothing is lost and zeros
// change no bit.
void join_held_values(const std::vector<zone_record*>& records, std::vector<double>& running);

// Collective: add_own_cells adds this process's cells to the records, cell by
// cell in row order, and the records go from process to process as with
// add_in_row_order. Afterwards process 0 holds the sums of all processes and
// the others hold zeros, as after a reduction to process 0.
void add_records_in_row_order(MPI_Comm comm, const std::vector<zone_record*>& records,
                              const std::function<void()>& add_own_cells);

// Integer fixed-point sums of 2^-64 units: the same in any order.
__extension__ typedef __int128 exact_sum;
constexpr double EXACT_SUM_SCALE = 18446744073709551616.0;  // 2^64
inline exact_sum to_exact_sum(double x) { return static_cast<exact_sum>(x * EXACT_SUM_SCALE); }
inline double from_exact_sum(exact_sum x) { return static_cast<double>(x) / EXACT_SUM_SCALE; }
// Collective: every element summed over all processes, on every process.
void sum_exact_over_processes(MPI_Comm comm, std::vector<exact_sum>& values);

// What a walk over the whole grid in row order meets first, decided by
// processes that each walked only their own cells: every process notes the
// row-order position of its first invalid cell and of its first cell of every
// code (NOT_SEEN where it met none); the minimum over all processes is the
// walk's. A walk that stops at the first invalid cell or at the first cell of
// a code beyond a limit meets the codes seen before the first invalid cell,
// in the order of their first positions.
constexpr long long NOT_SEEN = LLONG_MAX;

// The first position any process noted and the value found there.
struct first_noted {
  long long position = NOT_SEEN;
  double value = 0;
};

// Collective: the lowest row-order position over all processes (NOT_SEEN when
// none noted one) and the value the process that noted it found there. The
// value travels as a sum with zeros from the others, which keeps a NaN or an
// infinity as it is (a maximum would not).
first_noted first_over_processes(MPI_Comm comm, long long position, double value);

// Collective, after a parallel cell loop on every process: the failure of
// the cell first in row order over all processes ends the loop everywhere,
// so that the cell reported is the one a one-process run reports. Process 0
// writes its entries into diag as rethrow_first writes them (name_cell's
// after them), whichever process holds the cell, and every process throws
// at once: the holder its own exception, every other process the code of
// that failure. Every process notes in diag that the failure is agreed
// (DiagStream::note_agreed_failure): none hands process 0 a report of its
// own on the way to the end. name_cell as with rethrow_first. Module loops
// reach this through their cell loop (modelbase/cell_loop.h).
void rethrow_first_over_processes(MPI_Comm comm, cell_failures& failures, DiagStream& diag,
                                  const std::function<void(int64_t key)>& name_cell = {});

// Collective: reduces first_invalid and first_seen (indexed by code) to their
// minimum over all processes and returns the codes met before the first
// invalid cell, in the order the walk meets them.
std::vector<int> codes_in_row_order(MPI_Comm comm, long long& first_invalid,
                                    std::vector<long long>& first_seen);

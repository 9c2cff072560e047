/*
 * Keeps the failure of a parallel cell loop that comes first in row order, with the diagnostics
 * held while it ran, and after the loop writes and rethrows it, packs it for another process, or
 * rethrows it alone.
 */
#include "modelbase/parallel_cells.h"

#include <utility>

void cell_failures::write_held(diag_pieces& held) noexcept {
  // Whole messages, one thread at a time, as every report from a cell loop.
#pragma omp critical(velmo_diag)
  try {
    // Messages of cells that succeeded are written inside a named critical section, so the lines
    // of different threads do not interleave.
    replay_diag_pieces(held);
  } catch (...) {
    // A message that cannot be written does not end the cell's work.
  }
}

void cell_failures::keep(int64_t key, std::exception_ptr caught, diag_pieces& held) noexcept {
#pragma omp critical(velmo_cell_failures)
  {
    // Only a lower key replaces the kept one: with ncols 10, cell (2,3) has key 25 and beats (3,1)
    // at key 34, whichever thread arrives first; lowest then lets attempt skip later cells.
    if (key < kept_key) {
      kept_key = key;
      kept_error = std::move(caught);
      kept_pieces.swap(held);
      lowest.store(key);
    }
  }
}

void cell_failures::rethrow_first(const std::function<void(int64_t key)>& name_cell) {
  if (kept_error == nullptr) return;
  std::exception_ptr error = std::move(kept_error);
  kept_error = nullptr;
  replay_diag_pieces(kept_pieces);
  if (name_cell) name_cell(kept_key);
  std::rethrow_exception(error);
}

std::string cell_failures::packed_first(const std::function<void(int64_t key)>& name_cell) {
  if (kept_error == nullptr) return {};
  diag_pieces pieces;
  pieces.swap(kept_pieces);
  if (name_cell) {
    const diag_hold_scope scope(pieces);
    name_cell(kept_key);
  }
  return pack_diag_pieces(pieces);
}

void cell_failures::throw_first() {
  if (kept_error == nullptr) return;
  std::exception_ptr error = std::move(kept_error);
  kept_error = nullptr;
  kept_pieces.clear();
  std::rethrow_exception(error);
}

int cell_failures::first_code() const {
  if (kept_error == nullptr) return 0;
  try {
    // A thrown int is returned as the code; anything else counts as 1.
    std::rethrow_exception(kept_error);
  } catch (int code) {
    return code;
  } catch (...) {
    return 1;
  }
}

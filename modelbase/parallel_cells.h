// Errors of a parallel cell loop. No exception may leave an OpenMP region:
// each cell runs through attempt(), which keeps what the cell throws and what
// it writes to the diagnostics stream meanwhile. After the region,
// rethrow_first() writes the held entry of the failing cell that comes first
// in row order and throws its exception, so the message and the code do not
// depend on the number of threads or on which thread failed first.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>

#include "modelbase/diagstream.h"

// Whether a cheap loop over rows x cols cells runs on several threads:
// waking sleeping threads costs about 0.1 ms on a busy machine, more than
// such a loop over a few thousand cells takes on one.
constexpr int64_t MIN_THREADED_CELLS = 4096;  // [cells]
inline bool threaded_cells(int64_t rows, int64_t cols) { return rows * cols >= MIN_THREADED_CELLS; }

class cell_failures {
 public:
  static constexpr int64_t NONE = std::numeric_limits<int64_t>::max();

  // The row-order key of cell (row, col) in a grid of ncols columns.
  static int64_t cell_key(int row, int col, int ncols) {
    return static_cast<int64_t>(row) * (static_cast<int64_t>(ncols) + 1) + col;
  }

  // Runs body for the cell with row-order key `key`. What it writes is held
  // and written when it succeeds. False when it failed, or was skipped since
  // a cell earlier in row order has failed already (a skipped cell cannot
  // change which failure is reported).
  template <class Body>
  bool attempt(int64_t key, Body&& body) noexcept {
    if (key > lowest.load(std::memory_order_relaxed)) return false;
    diag_pieces held;
    std::exception_ptr caught;
    {
      diag_hold_scope scope(held);
      try {
        body();
      } catch (...) {
        caught = std::current_exception();
      }
    }
    if (caught == nullptr) {
      if (!held.empty()) write_held(held);
      return true;
    }
    keep(key, caught, held);
    return false;
  }

  bool failed() const { return lowest.load() != NONE; }
  // Row-order key of the first failure, NONE without one.
  int64_t first_key() const { return lowest.load(); }
  // The error code the first failure throws (1 for an exception that is no
  // code), 0 without one.
  int first_code() const;

  // Outside the region: writes the first failure's held entry and throws its
  // exception; nothing without a failure. name_cell(key), when given, writes
  // after that entry what the caller knows of the failing cell.
  void rethrow_first(const std::function<void(int64_t key)>& name_cell = {});
  // Outside the region, for a failure another process is to report: what
  // rethrow_first writes, packed (pack_diag_pieces), and no longer held.
  std::string packed_first(const std::function<void(int64_t key)>& name_cell = {});
  // Outside the region: throws the first failure's exception, nothing
  // written; nothing without a failure.
  void throw_first();

 private:
  void write_held(diag_pieces& held) noexcept;
  void keep(int64_t key, std::exception_ptr caught, diag_pieces& held) noexcept;

  std::atomic<int64_t> lowest{NONE};
  int64_t kept_key = NONE;
  std::exception_ptr kept_error;
  diag_pieces kept_pieces;
};

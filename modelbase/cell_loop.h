// The cells a process computes, and the one loop over them that every
// module's cell loop goes through.
//
// A process computes the cells of the zone grid (above nodata, as the
// division counts them) that "MPIRegions" gives to it, every zone cell
// without a division. Every module
// asks the same test, so that no two modules can disagree on which process
// computes a cell; a module adds its own conditions (such as skipping the
// cells that follow a hydrologic response unit) on top.
//
// The loop (cell_loop) owns what every module's loop shares: the process's
// rows and each row's span of zone data, the ownership test, how the rows
// go to the threads, the check that what a cell gives is a finite number
// (modelbase/cell_errors.h), and after the loop the agreement of the
// processes on the failing cell first in row order
// (rethrow_first_over_processes). The module hands it a kernel for one
// cell; the kernel is a template argument, so a cell costs the kernel's own
// work and the ownership test, nothing more.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "modelbase/cell_errors.h"
#include "modelbase/gridtypes.h"
#include "modelbase/matrices.h"
#include "modelbase/ordered_sums.h"
#include "modelbase/parallel_cells.h"

struct cell_ownership {
  const grid_matrix* zones = nullptr;    // the zone grid; none: no cell is computed here
  const grid_matrix* regions = nullptr;  // "MPIRegions"; none: every zone cell is own
  int rank = 0;
  double nodata = NODATA;

  // The test of owns for the cells of one row, set up once for the row.
  struct row_test {
    const double* zones = nullptr;    // none: no cell of the row is own here
    const double* regions = nullptr;  // none: every zone cell of the row is own
    int last_col = 0;
    double nodata = NODATA;
    double rank = 0;
    bool operator()(int col) const {
      return zones != nullptr && col >= 1 && col <= last_col && zones[col] > nodata &&
             (regions == nullptr || regions[col] == rank);
    }
  };

  // Cells outside the rows and columns a grid holds are nobody's here.
  row_test row(int r) const {
    row_test test;
    test.nodata = nodata;
    test.rank = rank;
    if (zones == nullptr || !holds(*zones, r)) return test;
    if (regions != nullptr && !holds(*regions, r)) return test;
    test.zones = (*zones)[r];
    test.last_col = zones->last_col();
    if (regions != nullptr) {
      test.regions = (*regions)[r];
      test.last_col = std::min(test.last_col, regions->last_col());
    }
    return test;
  }

  bool owns(int r, int col) const { return row(r)(col); }

 private:
  static bool holds(const grid_matrix& grid, int r) {
    return r >= grid.first_row() && r <= grid.last_row() && grid[r] != nullptr;
  }
};

// How the rows of a cell loop go to the threads. Each cell writes only its
// own values, so the choice changes the speed, never a result.
enum class row_shares {
  equal,          // schedule(static): equal blocks, for rows of like cost
  one_at_a_time,  // schedule(dynamic, 1): rows whose cells and costs differ
                  // too much for equal shares of rows
  runtime,        // schedule(runtime): as the run's OpenMP schedule says
};

// The finite check of a cell whose loop runs it outside attempt (kernels
// that throw nothing, cell_loop::each_noting): a value that is not finite
// becomes the cell's failure, kept as attempt keeps it, and the cell goes on.
class cell_note {
 public:
  cell_note(const finite_check& check, cell_failures& failures, int64_t key)
      : check_(check), failures_(failures), key_(key) {}
  // False when a value is not finite.
  bool operator()(std::initializer_list<named_value> values) const {
    if (all_finite(values)) return true;
    failures_.attempt(key_, [&] { check_(values); });
    return false;
  }
  // The failure finite_check::fail gives, kept for the cell.
  void fail(const char* quantity, int layer, double value) const {
    failures_.attempt(key_, [&] { check_.fail(quantity, layer, value); });
  }

 private:
  const finite_check& check_;
  cell_failures& failures_;
  int64_t key_;
};

// The state of a thread for each and each_noting: make() gives it.
template <class MakeState>
struct per_thread {
  MakeState make;
};
template <class MakeState>
per_thread(MakeState) -> per_thread<MakeState>;

// One loop, or several that share one agreement, over the cells a process
// computes: rows first..last, the columns of each row's span of zone data
// (all columns 1..ncols without spans). A kernel writes only its own cell.
class cell_loop {
 public:
  // The default of other: nothing for the cells a loop does not compute.
  struct skip_cell {
    void operator()(int, int) const {}
  };

  cell_loop(int first_row, int last_row, int ncols, const std::vector<row_strip>* strips,
            const cell_ownership& owner, row_shares shares, MPI_Comm comm,
            DiagStream& diag, const std::string& module)
      : first_row_(first_row),
        last_row_(last_row),
        ncols_(ncols),
        strips_(strips),
        owner_(owner),
        threaded_(threaded_cells(last_row - first_row + 1, ncols)),
        shares_(shares),
        comm_(comm),
        diag_(&diag),
        module_(&module),
        check_(diag, module, "cell computation") {}
  cell_loop(const cell_loop&) = delete;
  cell_loop& operator=(const cell_loop&) = delete;

  // Settings, before the first loop.
  // Cells where masters holds nodata follow a hydrologic response unit:
  // they are not computed (none: no cell follows).
  cell_loop& followers_of(const grid_matrix* masters) {
    masters_ = masters;
    return *this;
  }
  // Threaded by the one rule of threaded_cells unless set here (loops whose
  // cells share a value in row order run on one thread).
  cell_loop& threaded(bool on) {
    threaded_ = on;
    return *this;
  }
  // What the entries of the finite check say gives the values.
  cell_loop& checking(const char* source) {
    check_ = finite_check(*diag_, *module_, source);
    return *this;
  }
  // What the entry naming the failing cell calls it ("the cell" unless set);
  // none: no such entry, for loops whose failures name their cell
  // themselves.
  cell_loop& naming(const char* place) {
    place_ = place;
    return *this;
  }
  // The per_thread state made anew for every row, not once per thread.
  cell_loop& state_per_row() {
    state_per_row_ = true;
    return *this;
  }
  // The failure is thrown on the failing process alone, without the
  // agreement: for loops whose cells fail only where memory runs out, and
  // which run too often for a collective step each.
  cell_loop& on_this_process() {
    all_processes_ = false;
    return *this;
  }

  // kernel(r, c), or kernel(r, c, check) with check the loop's finite_check,
  // for every cell the process computes, each through cell_failures::attempt:
  // a cell that throws ends the walk of its row, and the failure first in
  // row order is thrown by agree. other(r, c) for every other cell of the
  // rows' spans. A row is walked by one thread from west to east, so a
  // kernel may add to a value of its row (a row's sum or extreme).
  // With a first argument per_thread(make_state): a state that make_state()
  // gives, once per thread (per row with state_per_row), made through
  // attempt: kernel(r, c, state[, check]).
  template <class Kernel, class Other = skip_cell>
  void each(Kernel&& kernel, Other&& other = {}) {
    no_state_maker none;
    walk<true>(none, kernel, other);
  }
  template <class MakeState, class Kernel, class Other = skip_cell>
  void each(per_thread<MakeState> state, Kernel&& kernel, Other&& other = {}) {
    walk<true>(state.make, kernel, other);
  }
  // For kernels that throw nothing (no attempt per cell; a row goes on after
  // a failure): kernel(r, c[, state], note) with note a cell_note of the cell
  // that keeps a value that is not finite as the cell's failure.
  template <class Kernel>
  void each_noting(Kernel&& kernel) {
    no_state_maker none;
    skip_cell other;
    walk<false>(none, kernel, other);
  }
  template <class MakeState, class Kernel>
  void each_noting(per_thread<MakeState> state, Kernel&& kernel) {
    skip_cell other;
    walk<false>(state.make, kernel, other);
  }

  // After the loops, outside any parallel region: the failure of the cell
  // first in row order is written and thrown with an entry "in modul
  // <module>: the error above arose in <place> at row R, column C" (none
  // with naming(nullptr)).
  // Collective over the processes that share the grid, unless
  // on_this_process.
  void agree() {
    const std::function<void(int64_t)> name_cell =
        failures_.failed() && place_ != nullptr ? cell_namer(*diag_, *module_, ncols_, place_)
                           : std::function<void(int64_t)>();
    if (all_processes_)
      rethrow_first_over_processes(comm_, failures_, *diag_, name_cell);
    else
      failures_.rethrow_first(name_cell);
  }
  // One loop and its agreement: each, then agree.
  template <class... Args>
  void run(Args&&... args) {
    each(std::forward<Args>(args)...);
    agree();
  }
  // each_noting, then agree.
  template <class... Args>
  void run_noting(Args&&... args) {
    each_noting(std::forward<Args>(args)...);
    agree();
  }

  // For work between the loops and agree that reports cells of its own.
  cell_failures& failures() { return failures_; }
  const finite_check& check() const { return check_; }
  int64_t key(int r, int c) const { return cell_failures::cell_key(r, c, ncols_); }

 private:
  struct no_state {};
  struct no_state_maker {
    no_state operator()() const { return {}; }
  };

  template <class Kernel, class State, class Check>
  static void call(Kernel& kernel, int r, int c, State* state, const Check& check) {
    if constexpr (std::is_same_v<State, no_state>) {
      if constexpr (std::is_invocable_v<Kernel&, int, int, const Check&>)
        kernel(r, c, check);
      else
        kernel(r, c);
    } else {
      if constexpr (std::is_invocable_v<Kernel&, int, int, State&, const Check&>)
        kernel(r, c, *state, check);
      else
        kernel(r, c, *state);
    }
  }

  template <bool Guarded, class MakeState, class Kernel, class Other>
  void walk(MakeState& make_state, Kernel& kernel, Other& other) {
    using State = std::decay_t<decltype(make_state())>;
    const bool per_row = state_per_row_;
    // The work arrays of a thread are made inside the region: a failure is
    // kept ahead of every cell, and the thread then leaves its rows alone.
#pragma omp parallel if (threaded_)
    {
      std::optional<State> state;
      if constexpr (std::is_same_v<State, no_state>)
        state.emplace();
      else if (!per_row)
        failures_.attempt(-1, [&] { state.emplace(make_state()); });
      switch (shares_) {
        case row_shares::equal:
#pragma omp for schedule(static) nowait
          for (int r = first_row_; r <= last_row_; ++r)
            walk_row<Guarded>(r, state, make_state, kernel, other);
          break;
        case row_shares::one_at_a_time:
#pragma omp for schedule(dynamic, 1) nowait
          for (int r = first_row_; r <= last_row_; ++r)
            walk_row<Guarded>(r, state, make_state, kernel, other);
          break;
        case row_shares::runtime:
#pragma omp for schedule(runtime) nowait
          for (int r = first_row_; r <= last_row_; ++r)
            walk_row<Guarded>(r, state, make_state, kernel, other);
          break;
      }
    }
  }

  template <bool Guarded, class State, class MakeState, class Kernel, class Other>
  void walk_row(int r, std::optional<State>& thread_state, MakeState& make_state, Kernel& kernel,
                Other& other) {
    int c_first = 1, c_last = ncols_;
    if (strips_ != nullptr) {
      if (r < 0 || r >= static_cast<int>(strips_->size())) return;
      const row_strip& span = (*strips_)[static_cast<size_t>(r)];
      c_first = std::max(span.first, 1);
      c_last = span.last;
    }
    if (c_last < c_first) return;
    std::optional<State> row_state;
    State* state = nullptr;
    if constexpr (!std::is_same_v<State, no_state>) {
      if (state_per_row_ &&
          !failures_.attempt(key(r, c_first), [&] { row_state.emplace(make_state()); }))
        return;
    }
    if (row_state)
      state = &*row_state;
    else if (thread_state)
      state = &*thread_state;
    else
      return;
    const cell_ownership::row_test own = owner_.row(r);
    const double* masters = masters_ != nullptr ? (*masters_)[r] : nullptr;
    for (int c = c_first; c <= c_last; ++c) {
      if (!own(c) || (masters != nullptr && masters[c] == owner_.nodata)) {
        other(r, c);
        continue;
      }
      if constexpr (Guarded) {
        if (!failures_.attempt(key(r, c), [&] { call(kernel, r, c, state, check_); })) break;
      } else {
        call(kernel, r, c, state, cell_note(check_, failures_, key(r, c)));
      }
    }
  }

  int first_row_, last_row_, ncols_;
  const std::vector<row_strip>* strips_;
  cell_ownership owner_;
  bool threaded_;
  row_shares shares_;
  MPI_Comm comm_;
  DiagStream* diag_;
  const std::string* module_;
  finite_check check_;
  const grid_matrix* masters_ = nullptr;
  const char* place_ = "the cell";
  bool state_per_row_ = false;
  bool all_processes_ = true;
  cell_failures failures_;
};

// What a module's cell loop reports when a cell fails, the same on any
// number of processes and threads:
// - a value a cell's computation gives that is not a finite number (a NaN
//   or an infinity that inputs the readers let through still produce in a
//   kernel) stops the run with NON_FINITE_CODE, naming the module and the
//   quantity, before the value reaches a grid file, a statistic or a state
//   file;
// - after the loop, the failure of the cell first in row order over all
//   processes is thrown, with an entry naming the module and that cell
//   (cell_namer).
// The cell loop of modelbase/cell_loop.h does both: the module names what
// gives its values once, where it sets the loop up, and lists the values of
// a cell where its kernel has them. The checks read the few values a kernel
// has just given, so they cost a handful of comparisons per cell and no pass
// of their own over the grid.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "modelbase/diagstream.h"

constexpr int NON_FINITE_CODE = 58;

// One value a cell's computation gave, under the name the entry shows.
struct named_value {
  const char* name;
  double value;
};

// One branch for all values, not one per value.
inline bool all_finite(std::initializer_list<named_value> values) {
  bool finite = true;
  for (const named_value& v : values) finite &= std::isfinite(v.value);
  return finite;
}

// The finite check of one module's cells: the module and the source (what
// gives the values) as the entries name them.
class finite_check {
 public:
  finite_check(DiagStream& diag, const std::string& module, const char* source)
      : diag_(&diag), module_(&module), source_(source) {}

  // Throws as fail for the first of values that is not finite; nothing when
  // all are. The check is one comparison; the entry is made out of line.
  void operator()(std::initializer_list<named_value> values) const {
    if (!all_finite(values)) fail_first(values);
  }
  // The entry "in modul <module>:\nthe <source> gives <quantity>[ of layer
  // <layer>] = <value>, but ..." and NON_FINITE_CODE thrown. layer -1: a
  // value of the cell as a whole. hint: what to look at, appended in
  // brackets ("" for none).
  [[noreturn]] void fail(const char* quantity, int layer, double value,
                         const char* hint = "") const;

 private:
  [[noreturn, gnu::cold]] void fail_first(std::initializer_list<named_value> values) const;

  DiagStream* diag_;
  const std::string* module_;
  const char* source_;
};

// name_cell of cell_failures::rethrow_first for keys made by
// cell_failures::cell_key(row, col, ncols): "in modul <module>: the error
// above arose in <place> at row R, column C". Keys below 0 (a thread's work
// arrays, before any cell) name nothing.
std::function<void(int64_t)> cell_namer(DiagStream& diag, const std::string& module, int ncols,
                                        const char* place = "the cell");

// What a module's cell loop reports when a cell fails, the same on any
// number of processes and threads:
// - a value a cell's computation gives that is not a finite number (a NaN
//   or an infinity that inputs the readers let through still produce in a
//   kernel) stops the run with NON_FINITE_CODE, naming the module and the
//   quantity, before the value reaches a grid file, a statistic or a state
//   file;
// - after the loop, the failure of the cell first in row order over all
//   processes is thrown, with an entry naming the module and that cell
//   (rethrow_first_over_processes with cell_namer or row_namer).
// The checks read the few values a kernel has just given, so they cost a
// handful of comparisons per cell and no pass of their own over the grid.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/parallel_cells.h"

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

// The entry "in modul <module>:\nthe <source> gives <quantity>[ of layer
// <layer>] = <value>, but ..." and NON_FINITE_CODE thrown. layer -1: a
// value of the cell as a whole. hint: what to look at, appended in brackets
// ("" for none).
[[noreturn]] void fail_non_finite(DiagStream& diag, const std::string& module, const char* source,
                                  const char* quantity, int layer, double value,
                                  const char* hint = "");

// Throws as fail_non_finite for the first of values that is not finite.
[[noreturn, gnu::cold]] void fail_first_non_finite(DiagStream& diag, const std::string& module,
                                                   const char* source,
                                                   std::initializer_list<named_value> values);

// fail_first_non_finite unless all values are finite; for the body of a
// cell_failures::attempt. The check is one comparison; the entry is made
// out of line.
inline void require_finite(DiagStream& diag, const std::string& module, const char* source,
                           std::initializer_list<named_value> values) {
  if (!all_finite(values)) fail_first_non_finite(diag, module, source, values);
}

// The same inside a parallel loop whose cells run outside attempt(): the
// failure is kept for cell key as attempt keeps it. False when a value is
// not finite.
inline bool note_non_finite(cell_failures& failures, int64_t key, DiagStream& diag,
                            const std::string& module, const char* source,
                            std::initializer_list<named_value> values) {
  if (all_finite(values)) return true;
  failures.attempt(key, [&] { require_finite(diag, module, source, values); });
  return false;
}

// name_cell of rethrow_first_over_processes for keys made by
// cell_failures::cell_key(row, col, ncols): "in modul <module>: the error
// above arose in <place> at row R, column C". Keys below 0 (a thread's work
// arrays, before any cell) name nothing.
std::function<void(int64_t)> cell_namer(DiagStream& diag, const std::string& module, int ncols,
                                        const char* place = "the cell");
// The same for loops whose keys are grid rows.
std::function<void(int64_t)> row_namer(DiagStream& diag, const std::string& module);

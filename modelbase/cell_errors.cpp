/*
 * Formats the fatal entry for a non-finite cell value and turns a cell key back into a row and
 * column for the entry naming a failing cell.
 */
#include "modelbase/cell_errors.h"

void finite_check::fail(const char* quantity, int layer, double value, const char* hint) const {
  const std::string of_layer = layer >= 0 ? " of layer " + std::to_string(layer) : std::string();
  // hint is dereferenced, so it must point to a string; "" leaves out the bracket.
  const std::string see = *hint != '\0' ? std::string(" (") + hint + ")" : std::string();
  fail_fatal(*diag_, NON_FINITE_CODE, "in modul ", *module_, ":\nthe ", source_, " gives ",
             quantity, of_layer, " = ", value,
             ", but every amount and state value of a cell must be a finite number", see);
}

void finite_check::fail_first(std::initializer_list<named_value> values) const {
  for (const named_value& v : values)
    if (!std::isfinite(v.value)) fail(v.name, -1, v.value);
  fail("a value", -1, 0);  // not reached: one is not finite
}

std::function<void(int64_t)> cell_namer(DiagStream& diag, const std::string& module, int ncols,
                                        const char* place) {
  // diag and module are captured by reference, so both must outlive the returned function.
  return [&diag, &module, ncols, place](int64_t key) {
    if (key < 0) return;
    const int64_t width = static_cast<int64_t>(ncols) + 1;
    // The width is ncols + 1, so with ncols 10, key 35 names row 3, column 2.
    diag_entry(diag, "FATAL: in modul ", module, ": the error above arose in ", place, " at row ",
               key / width, ", column ", key % width);
  };
}

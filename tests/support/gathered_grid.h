// The comparison of a module divided among the processes with the same
// module undivided on process 0: each grid the divided one publishes,
// gathered to process 0, must equal the undivided one's cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "modelbase/gridstore.h"
#include "modelbase/matrices.h"

// Gathers the grid `name` of the divided module (every process takes part)
// and counts the cells of rows x cols that differ from expected, where there
// is an expected grid (process 0 only); the first three are reported with
// context in front. skip(r, c) leaves a cell out.
template <class Module, class Skip>
int gathered_differences(Module& divided, const grid_matrix* expected, const std::string& name,
                         int rows, int cols, Skip skip, const std::string& context = "") {
  const grid_matrix gathered = divided.gather_grid_copy(divided.find_grid(name, 1));
  if (expected == nullptr) return 0;
  int differences = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      if (skip(r, c)) continue;
      if (gathered[r][c] != (*expected)[r][c] && ++differences < 4)
        ADD_FAILURE() << context << name << " " << r << "," << c << ": " << gathered[r][c]
                      << " vs " << (*expected)[r][c];
    }
  return differences;
}

// Every cell: the reference's grid `name` in whole_store is expected.
template <class Module>
void expect_gathered_equal(Module& divided, Module* reference, grid_store& whole_store,
                           const std::string& name, int rows, int cols) {
  const grid_matrix* expected =
      reference != nullptr ? whole_store[reference->find_grid(name, 1)].grid : nullptr;
  const int differences =
      gathered_differences(divided, expected, name, rows, cols, [](int, int) { return false; });
  EXPECT_EQ(differences, 0) << name;
}

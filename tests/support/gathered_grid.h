// The comparison of a module divided among the processes with the same
// module undivided on process 0: each grid the divided one publishes,
// gathered to process 0, must equal the undivided one's cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "modelbase/gridstore.h"
#include "modelbase/matrices.h"

// Gathers the grid `name` of the divided module (every process takes part)
// and compares it with the reference's, where there is a reference (process
// 0 only). whole_store is the reference's grid store.
template <class Module>
void expect_gathered_equal(Module& divided, Module* reference, grid_store& whole_store,
                           const std::string& name, int rows, int cols) {
  const grid_matrix gathered = divided.gather_grid_copy(divided.find_grid(name, 1));
  if (reference == nullptr) return;
  const grid_matrix& expected = *whole_store[reference->find_grid(name, 1)].grid;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c)
      EXPECT_EQ(gathered[r][c], expected[r][c]) << name << " " << r << "," << c;
}

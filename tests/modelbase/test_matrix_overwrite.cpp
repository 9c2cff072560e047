// A matrix for a caller that overwrites every cell: the same rows and chunks
// as a zeroed one, column 0 zeroed, and every later plain matrix still zeroed
// (also after an allocation that failed). A sparse matrix: zeroed, and a large
// one takes memory only for the pages written.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modelbase/memhandling.h"
#include "support/sanitizer_runtime.h"
#include "support/test_support.h"

namespace test_matrix_overwrite {


namespace {

class overwrite_object : public memory_handling {
 public:
  explicit overwrite_object(DiagStream& stream) {
    diag = &stream;
    name = "overwrite_object";
  }
  grid_matrix matrix(int first, int last, int first_col, int last_col, int total_rows) override {
    if (refuse) throw 99;
    return memory_handling::matrix(first, last, first_col, last_col, total_rows);
  }
  bool refuse = false;
};

TEST(MatrixForOverwrite, SameLayoutColumnZeroZeroedPlainMatricesStillZeroed) {
  captured_diag cap;
  overwrite_object owner(*cap.diag);
  // Dirty freed memory that the next allocations may get back.
  for (int round = 0; round < 3; ++round) {
    grid_matrix dirty = owner.matrix(1, 300, 1, 300, 0);
    for (int r = 1; r <= 300; ++r)
      for (int c = 0; c <= 300; ++c) dirty[r][c] = -7.0;
  }
  grid_matrix m = owner.matrix_for_overwrite(5, 9, 1, 6, 20);
  const grid_matrix plain_layout = owner.matrix(5, 9, 1, 6, 20);
  EXPECT_EQ(m.pointer_count(), plain_layout.pointer_count());
  EXPECT_EQ(m.chunk_rows(), plain_layout.chunk_rows());
  for (int r = 0; r <= 20; ++r) EXPECT_EQ(m[r] != nullptr, r >= 5 && r <= 9) << r;
  for (int r = 5; r <= 9; ++r) EXPECT_EQ(m[r][0], 0.0) << r;

  owner.refuse = true;
  EXPECT_THROW(owner.matrix_for_overwrite(1, 300, 1, 300, 0), int);
  owner.refuse = false;
  const grid_matrix after = owner.matrix(1, 300, 1, 300, 0);
  for (int r = 1; r <= 300; ++r)
    for (int c = 0; c <= 300; ++c) ASSERT_EQ(after[r][c], 0.0) << r << "," << c;
}

// Blocks of a huge page or more are kept by the process when released and
// handed out again: a plain matrix that gets such a block back must still be
// zeroed, whether the block is as large as it was or somewhat larger.
TEST(MatrixForOverwrite, ReusedLargeBlocksAreZeroedForPlainMatrices) {
  captured_diag cap;
  overwrite_object owner(*cap.diag);
  struct sizes {
    int dirty_rows, rows, cols;
  };
  for (const sizes& k : {sizes{1000, 1000, 400}, sizes{1000, 900, 400}, sizes{600, 600, 1000}}) {
    {
      grid_matrix dirty = owner.matrix_for_overwrite(1, k.dirty_rows, 1, k.cols, 0);
      for (int r = 1; r <= k.dirty_rows; ++r)
        for (int c = 0; c <= k.cols; ++c) dirty[r][c] = -7.0;
    }
    const grid_matrix plain = owner.matrix(1, k.rows, 1, k.cols, 0);
    for (int r = 1; r <= k.rows; ++r)
      for (int c = 0; c <= k.cols; ++c)
        ASSERT_EQ(plain[r][c], 0.0) << k.rows << "x" << k.cols << " at " << r << "," << c;
    // Both grids alive at once get blocks of their own.
    grid_matrix other = owner.matrix(1, k.rows, 1, k.cols, 0);
    other[k.rows][k.cols] = 3.0;
    EXPECT_EQ(plain[k.rows][k.cols], 0.0);
  }
}

// Pages of rows first..last of m that are in memory.
long resident_pages(const grid_matrix& m, int first, int last) {
  const long page = ::sysconf(_SC_PAGESIZE);
  long resident = 0;
  int row = first;
  for (int k : m.chunk_rows()) {
    const auto start = reinterpret_cast<std::uintptr_t>(m[row]);
    const auto end = reinterpret_cast<std::uintptr_t>(m[row + k - 1] + m.last_col() + 1);
    const std::uintptr_t aligned = start / page * page;
    std::vector<unsigned char> in_memory(static_cast<size_t>((end - aligned + page - 1) / page));
    if (::mincore(reinterpret_cast<void*>(aligned), end - aligned, in_memory.data()) != 0)
      return -1;
    for (unsigned char flag : in_memory) resident += flag & 1;
    row += k;
  }
  return row == last + 1 ? resident : -1;
}

TEST(MatrixSparse, ZeroedWithThePlainLayoutAndLargeOnesHoldOnlyWrittenPages) {
  captured_diag cap;
  overwrite_object owner(*cap.diag);
  struct sizes {
    int first, last, cols, total;
  };
  // Small (from the heap) and large (mapped) grids, bands and whole grids.
  for (const sizes& k : {sizes{5, 9, 6, 20}, sizes{1, 1000, 4000, 0}, sizes{301, 700, 4000, 1000}}) {
    {
      // Dirty released memory the next blocks may get back.
      grid_matrix dirty = owner.matrix_for_overwrite(k.first, k.last, 1, k.cols, k.total);
      for (int r = k.first; r <= k.last; ++r)
        for (int c = 0; c <= k.cols; ++c) dirty[r][c] = -7.0;
    }
    grid_matrix m = owner.matrix_sparse(k.first, k.last, 1, k.cols, k.total);
    const grid_matrix plain_layout = owner.matrix(k.first, k.last, 1, k.cols, k.total);
    EXPECT_EQ(m.pointer_count(), plain_layout.pointer_count());
    EXPECT_EQ(m.chunk_rows(), plain_layout.chunk_rows());
    for (int r = k.first; r <= k.last; ++r) {
      m[r][0] = r;  // a row's list starts at column 0
      m[r][1] = 1;
      m[r][2] = 2;
    }
    // Under AddressSanitizer every block comes from malloc: no pages to count.
    if (sanitizer_runtime().empty() &&
        static_cast<double>(k.last - k.first + 1) * (k.cols + 1) * 8 >= 2 << 20) {
      // One page per row written (two where a row's start crosses a page).
      const long rows = k.last - k.first + 1;
      const long resident = resident_pages(m, k.first, k.last);
      EXPECT_GE(resident, rows) << k.last;
      EXPECT_LE(resident, 2 * rows) << k.last;
    }
    for (int r = k.first; r <= k.last; ++r) {
      ASSERT_EQ(m[r][0], r);
      ASSERT_EQ(m[r][2], 2.0);
      for (int c = 3; c <= k.cols; ++c) ASSERT_EQ(m[r][c], 0.0) << r << "," << c;
    }
  }
  // A released sparse grid leaves later plain grids zeroed.
  const grid_matrix after = owner.matrix(1, 1000, 1, 4000, 0);
  for (int r = 1; r <= 1000; ++r)
    for (int c = 0; c <= 4000; ++c) ASSERT_EQ(after[r][c], 0.0) << r << "," << c;
}

}  // namespace

}  // namespace test_matrix_overwrite

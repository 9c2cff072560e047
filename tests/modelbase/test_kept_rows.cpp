// The list of buffered outputs that a failed run writes: every output gets
// its turn also after one failed to write, the first failure's code is
// returned, and outputs and lists may go in either order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modelbase/kept_rows.h"

namespace test_kept_rows {

namespace {

struct recording_output : buffered_rows {
  int fails_with = 0;  // code thrown by the keep, 0: none
  int marks = 0;
  int keeps = 0;
  void mark_completed_step() override { ++marks; }
  void keep_completed_rows() override {
    ++keeps;
    if (fails_with != 0) throw fails_with;
  }
};

TEST(BufferedRowsList, EveryOutputIsKeptAndTheFirstFailureCounts) {
  struct row {
    const char* what;
    std::vector<int> failures;  // per output
    int first;
  } rows[] = {
      {"all written", {0, 0, 0}, 0},
      {"the second and the third fail", {0, 16, 15}, 16},
      {"the first fails", {18, 0, 0}, 18},
      {"no output", {}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    buffered_rows_list list;
    std::vector<std::unique_ptr<recording_output>> outputs;
    for (int code : r.failures) {
      outputs.push_back(std::make_unique<recording_output>());
      outputs.back()->fails_with = code;
      outputs.back()->list_in(list);
    }
    list.mark_completed_step();
    EXPECT_EQ(list.keep_completed_rows(), r.first);
    for (const auto& o : outputs) {
      EXPECT_EQ(o->marks, 1);
      EXPECT_EQ(o->keeps, 1);
    }
  }
}

TEST(BufferedRowsList, OutputsAndListsGoInEitherOrder) {
  auto list = std::make_unique<buffered_rows_list>();
  auto gone_first = std::make_unique<recording_output>();
  recording_output stays;
  gone_first->list_in(*list);
  stays.list_in(*list);
  gone_first.reset();
  EXPECT_EQ(list->keep_completed_rows(), 0);
  EXPECT_EQ(stays.keeps, 1);
  // A copy of a list (of a registry, for its records) holds no output.
  buffered_rows_list copy(*list);
  EXPECT_EQ(copy.keep_completed_rows(), 0);
  EXPECT_EQ(stays.keeps, 1);
  list.reset();
  stays.unlist();
  buffered_rows_list other;
  stays.list_in(other);
  EXPECT_EQ(other.keep_completed_rows(), 0);
  EXPECT_EQ(stays.keeps, 2);
}

}  // namespace

}  // namespace test_kept_rows

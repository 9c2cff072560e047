// The list of buffered outputs that a failed run writes: every output gets
// its turn also after one failed to write, the first failure's code is
// returned, and outputs and lists may go in either order. Where the rows of
// the completed steps end in an output whose full buffer reaches its file
// in the middle of a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "modelbase/kept_rows.h"
#include "support/test_support.h"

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

// An output as the control-cell files are: rows buffered, the buffer
// appended to the file as one block whenever it is full.
struct file_output {
  std::string file;
  size_t capacity;
  std::vector<std::string> buffer;
  completed_rows completed;

  void add(const std::string& row) {
    buffer.push_back(row + "\n");
    if (buffer.size() >= capacity) write();
  }
  void write() {
    std::string block;
    for (size_t r = 0; r < buffer.size(); ++r) {
      completed.before_row(static_cast<long>(r), block.size());
      block += buffer[r];
    }
    std::FILE* f = std::fopen(file.c_str(), "ab");
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    completed.appended(block.size());
    buffer.clear();
  }
  void mark() { completed.mark(static_cast<long>(buffer.size())); }
  void keep() {
    buffer.resize(std::min(buffer.size(), static_cast<size_t>(completed.rows())));
    ASSERT_TRUE(completed.cut_later_rows(file));
    write();
  }
};

TEST(CompletedRows, AFailureKeepsTheRowsOfTheCompletedStepsWhereverTheBufferWasWritten) {
  struct row {
    const char* what;
    size_t capacity;
    std::vector<int> completed_steps;  // rows of each completed step
    int in_progress;                   // rows of the step that fails
  } rows[] = {
      {"nothing written before", 10, {2, 2}, 1},
      {"a buffer full in the step in progress", 3, {2}, 2},
      {"buffers full twice in the step in progress", 2, {1}, 4},
      {"a buffer full at the end of a step", 2, {2, 1}, 0},
      {"a buffer full in a completed step, then in the failing one", 3, {2, 2}, 2},
      {"no completed step", 2, {}, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    file_output out{dir.file("rows.txt"), r.capacity, {}, {}};
    dir.write("rows.txt", "header\n");
    std::string expected = "header\n";
    for (size_t step = 0; step < r.completed_steps.size(); ++step) {
      for (int i = 0; i < r.completed_steps[step]; ++i) {
        const std::string text = "step " + std::to_string(step) + " row " + std::to_string(i);
        out.add(text);
        expected += text + "\n";
      }
      out.mark();
    }
    for (int i = 0; i < r.in_progress; ++i) out.add("in progress " + std::to_string(i));
    out.keep();
    EXPECT_EQ(read_file(dir.file("rows.txt")), expected);
  }
}

}  // namespace

}  // namespace test_kept_rows

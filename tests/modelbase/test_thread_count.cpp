// The share of a set of cores that each of the processes sharing it takes
// as its default thread count.
#include <gtest/gtest.h>

#include "modelbase/thread_count.h"

namespace test_thread_count {

namespace {

TEST(ThreadCount, SharedCoresAreDividedWithoutOversubscription) {
  struct row {
    int cores, sharing;
    std::vector<int> expected;  // per local index 0, 1, ...
  };
  const std::vector<row> rows = {
      {8, 1, {8}},                       // one process takes every core
      {8, 2, {4, 4}},                    //
      {8, 3, {3, 3, 2}},                 // the first 8 % 3 processes one more
      {8, 8, {1, 1, 1, 1, 1, 1, 1, 1}},  //
      {2, 3, {1, 1, 1}},                 // more processes than cores: one each
      {1, 1, {1}},                       //
      {0, 1, {1}},                       // no core reported: still one thread
      {6, 0, {6}},                       // no sharing reported: the process alone
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.cores << " cores, " << r.sharing << " processes");
    int total = 0;
    for (size_t k = 0; k < r.expected.size(); ++k) {
      const int threads = shared_core_threads(r.cores, r.sharing, static_cast<int>(k));
      EXPECT_EQ(threads, r.expected[k]) << "local index " << k;
      total += threads;
    }
    if (r.cores >= r.sharing && r.sharing > 0) {
      EXPECT_EQ(total, r.cores);
    }
  }
}

}  // namespace

}  // namespace test_thread_count

// The heads a member of a hydrologic response unit takes from its master:
// the master's pressure head at every level, referred to the member's own
// heights. A layer's head belongs to the layer's middle, the surface's to
// the surface, so where the layers differ in thickness the shift of a
// level is not that of its bottom. Expected heads worked out by hand.
#include <gtest/gtest.h>

#include <array>

#include "soilwater/hru_copy_kernels.h"

namespace test_hru_copy_kernels {

namespace {

constexpr int LAYERS = 2;
using column = std::array<double, LAYERS + 1>;  // levels 0 (surface) .. 2

TEST(HruCopyKernels, MemberHeadsHoldTheMastersPressureHeadsAtTheirOwnHeights) {
  // Master: surface 1000 m, layers 0.2 and 0.8 m (middles 999.9, 999.4 m);
  // pressure heads 0, -0.75 and 0 m.
  const column master_heights = {1000, 999.8, 999.0};
  const column master_heads = {1000, 999.15, 999.4};
  struct row {
    const char* what;
    column member_heights;
    column expected;  // [m]
  };
  const row rows[] = {
      {"the master's heights: its heads", master_heights, master_heads},
      {"21 m higher", {1021, 1020.8, 1020.0}, {1021, 1020.15, 1020.4}},
      {"45 m lower", {955, 954.8, 954.0}, {955, 954.15, 954.4}},
      // Layers 0.1 and 0.4 m: middles 1009.95 and 1009.7 m, 10.05 and
      // 10.3 m above the master's (the bottoms lie 10.1 and 10.5 m above).
      {"10 m higher, thinner layers", {1010, 1009.9, 1009.5}, {1010, 1009.2, 1009.7}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    column member_heads = {-1, -1, -1};
    member_hydraulic_heads(master_heads.data(), master_heights.data(), r.member_heights.data(),
                           LAYERS, member_heads.data());
    for (int l = 0; l <= LAYERS; ++l)
      EXPECT_NEAR(member_heads[static_cast<size_t>(l)], r.expected[static_cast<size_t>(l)], 1e-9)
          << "level " << l;
  }
  // At the master's own heights not a bit moves.
  column same = {0, 0, 0};
  member_hydraulic_heads(master_heads.data(), master_heights.data(), master_heights.data(), LAYERS,
                         same.data());
  EXPECT_EQ(same, master_heads);
}

}  // namespace

}  // namespace test_hru_copy_kernels

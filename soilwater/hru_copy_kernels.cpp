// Heads of a unit member from its master's (see hru_copy_kernels.h).
#include "soilwater/hru_copy_kernels.h"

double head_reference_height(const double* g, int level) noexcept {
  return level == 0 ? g[0] : (g[level - 1] + g[level]) / 2;
}

void member_hydraulic_heads(const double* h_master, const double* g_master, const double* g_member,
                            int layer_count, double* h_member) noexcept {
  // The shift is added to the master's head (rather than the pressure head
  // to the member's height), so that a member at the master's heights takes
  // the master's head to the last bit.
  for (int l = 0; l <= layer_count; ++l)
    h_member[l] =
        h_master[l] + (head_reference_height(g_member, l) - head_reference_height(g_master, l));
}

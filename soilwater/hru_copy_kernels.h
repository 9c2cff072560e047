// The soil state a member of a hydrologic response unit takes from the
// unit's master cell. The members of a unit may lie at other heights than
// the master (units by elevation class span a whole class), so a head is
// taken over as the pressure head it stands for: the member's hydraulic
// head of a level is its own reference height of that level plus the
// master's pressure head there. Water contents, depths below the surface
// and fluxes need no such shift and are copied as they are.
#pragma once

// The height a level's hydraulic head refers to [m]: the soil surface g[0]
// for level 0, the middle of layer l, (g[l-1] + g[l]) / 2, for level l >= 1
// (g: the column's "geodetic_heads", surface and layer bottoms).
double head_reference_height(const double* g, int level) noexcept;

// h_member[l] = h_master[l] + (reference height of the member at l - that
// of the master at l), for l = 0..layer_count: the master's pressure head
// at every level, referred to the member's own heights g_member. Equal
// heights give the master's heads unchanged.
void member_hydraulic_heads(const double* h_master, const double* g_master, const double* g_member,
                            int layer_count, double* h_member) noexcept;

#!/usr/bin/env python3
"""Writes the grids and station files of the division sweep's basin
(tests/app/mpi_division_sweep.cpp) into the folder given, by default this one.
sweep.ctl is written by hand.

Two subbasins of 100 m cells inside a 16 x 9 rectangle: holes in the zone
grid (outside the zone grid, but with an elevation), rows where the basin is
interrupted, elevations, land use and soil over the whole rectangle, and a
few cells beside the basin without an elevation."""
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
N = -9999
# Three columns outside the basin on each side: every row has room for the
# runs of every division.
ZONES = [
    "..." + z + "..."
    for z in [
        "..........",
        "..111.22..",
        ".1111.222.",
        ".11..1222.",
        ".11.112.2.",
        "..1112222.",
        "..111122..",
        "...1111...",
        "..........",
    ]
]
ROWS, COLS = len(ZONES), len(ZONES[0])
zone = [[int(ch) if ch.isdigit() else N for ch in z] for z in ZONES]
XLL, YLL, CS = 640000, 210000, 100


def inside(r, c):
    return zone[r - 1][c - 1] != N


def grid(name, value):
    with open(os.path.join(out, name), "w") as g:
        g.write("ncols %d\nnrows %d\nxllcorner %d\nyllcorner %d\ncellsize %d\n"
                "nodata_value -9999\n" % (COLS, ROWS, XLL, YLL, CS))
        for r in range(1, ROWS + 1):
            g.write(" ".join("%g" % value(r, c) for c in range(1, COLS + 1)) + "\n")


# No elevation at a few cells outside the zone grid beside basin cells
# (between the pieces of row 3, in the hole of subbasin 2, west and east of
# the basin): their neighbours' slopes and curvatures are filled in row order.
NO_ELEVATION = {(3, 9), (5, 11), (6, 5), (8, 11)}


def elevation(r, c):
    """A valley falling to the south, over the whole rectangle."""
    if (r, c) in NO_ELEVATION:
        return N
    return round(1400 + 45 * (ROWS - r) + 28 * abs(c - 8.5) + 9 * ((r * 7 + c * 3) % 5), 1)


# A stream down each subbasin: the subbasin's code in its cells.
RIVER = {(3, 6): 1, (4, 6): 1, (5, 6): 1, (6, 7): 1, (7, 8): 1, (8, 9): 1, (8, 10): 1,
         (3, 11): 2, (4, 11): 2, (5, 10): 2, (6, 11): 2, (7, 11): 2}
assert all(inside(r, c) for r, c in RIVER) and not any(inside(r, c) for r, c in NO_ELEVATION)

grid("zones.asc", lambda r, c: zone[r - 1][c - 1])
grid("dem.asc", elevation)
grid("landuse.asc", lambda r, c: 1 + (r + c) % 3)
grid("soil.asc", lambda r, c: 1 + (r * c) % 2)
grid("river_links.asc", lambda r, c: RIVER.get((r, c), N))
grid("river_depth.asc", lambda r, c: 1.0 if (r, c) in RIVER else N)
grid("river_width.asc", lambda r, c: 3.0 if (r, c) in RIVER else N)
# [s] more than a daily step at the head of the subbasins: several
# travel-time zones.
grid("flow_times.asc",
     lambda r, c: 20000 * (abs(r - 8) + abs(c - 9)) + 5000 if inside(r, c) else N)

STATIONS = [(1500, 640550, 210850), (1900, 641050, 210150), (1650, 641250, 210650)]
TEMPERATURES = [[-4.0, -6.5, -5.0], [-2.0, -4.0, -3.5], [3.5, 1.0, 2.0], [6.0, 3.5, 4.5]]
PRECIPITATION = [[12.0, 15.0, 8.0], [6.0, 9.0, 4.0], [10.0, 12.0, 7.0], [0.0, 2.0, 0.0]]


def stations(name, title, rows):
    with open(os.path.join(out, name), "w") as f:
        f.write(title + "\n")
        for k in range(3):
            f.write("YY MM DD HH " + " ".join(str(s[k]) for s in STATIONS) + "\n")
        f.write("YY MM DD HH a b c\n")
        for day, values in enumerate(rows):
            f.write("2001 1 %d 0 " % (day + 1) + " ".join("%.1f" % v for v in values) + "\n")


stations("temperature.dat", "daily mean air temperature [degC], synthetic", TEMPERATURES)
stations("precipitation.dat", "daily precipitation [mm], synthetic", PRECIPITATION)

#!/usr/bin/env python3
"""Zone grid and flow travel times for Velmo from an elevation model.

Reads a text grid (ESRI ASCII) of elevations, fills its sinks, lets every
cell drain to its steepest lower neighbour (D8), and writes
  - a zone grid: each cell gets the code of the first outlet downstream of
    it; cells that reach no outlet are nodata (outside the basin);
  - a flow-time grid [s]: the travel time of a cell's runoff along the D8
    path to its subbasin's outlet, at one velocity on the slopes and another
    in the channels (cells draining at least --channel-area km2).
Outlets are given as code and map coordinates; each is moved to the cell of
largest drainage area within --snap cells, since a gauge read off a map
rarely lies exactly on the grid's channel. The grids written carry the
DEM's corner and cell size exactly as its header writes them, so that Velmo
finds them equal to the elevation model's. With --accumulation the script
also writes the flow accumulation (the cells draining through each cell),
which shows the channel network before the outlets are chosen; given alone,
it writes that grid only. Python 3 standard library only.

  python3 scripts/basin_from_dem.py dem.asc --accumulation accumulation.asc
  python3 scripts/basin_from_dem.py dem.asc zones.asc flow_times.asc \\
      --outlet 1 644150 215050 --outlet 2 644650 215050 --outlet 3 644450 210350
"""
import argparse
import heapq
import math
import sys

NODATA = -9999
HEADER = ("ncols", "nrows", "xll", "yll", "cellsize", "nodata_value")
STEPS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]


def read_grid(path):
    with open(path) as f:
        words = f.read().split()
    head = {}
    for i, key in enumerate(HEADER):
        word = words[2 * i].lower()
        if not word.startswith(key):
            sys.exit(f"{path}: header line {i + 1} is {words[2 * i]!r}, expected {key}")
        head[key] = (word, float(words[2 * i + 1]))
    # The georeference as written: six significant digits of a corner or a
    # cell size would differ from the elevation model's own header.
    georeference = [f"{words[2 * i]} {words[2 * i + 1]}" for i in range(5)]
    ncols, nrows = int(head["ncols"][1]), int(head["nrows"][1])
    cell = head["cellsize"][1]
    xll, yll = head["xll"][1], head["yll"][1]
    if head["xll"][0].endswith("center"):
        xll -= cell / 2
    if head["yll"][0].endswith("center"):
        yll -= cell / 2
    values = [float(w) for w in words[12:12 + ncols * nrows]]
    if len(values) != ncols * nrows:
        sys.exit(f"{path}: {len(values)} values for {ncols} x {nrows} cells")
    nodata = head["nodata_value"][1]
    z = [None if v == nodata else v for v in values]
    return ncols, nrows, xll, yll, cell, z, georeference


def write_grid(path, georeference, ncols, nrows, values, fmt):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in georeference) + f"nodata_value {NODATA}\n")
        for r in range(nrows):
            row = values[r * ncols:(r + 1) * ncols]
            f.write(" ".join(str(NODATA) if v is None else fmt.format(v) for v in row) + "\n")


def neighbours(i, ncols, nrows):
    r, c = divmod(i, ncols)
    for dr, dc in STEPS:
        rr, cc = r + dr, c + dc
        if 0 <= rr < nrows and 0 <= cc < ncols:
            yield rr * ncols + cc, math.hypot(dr, dc)


def fill_sinks(z, ncols, nrows, rise):
    """Priority flood from the grid's edge and its nodata: every cell is
    raised to the lowest level from which water can leave, plus a small rise
    per cell so that flats drain too."""
    filled = list(z)
    done = [v is None for v in z]
    heap = []
    for i, v in enumerate(z):
        if v is None:
            continue
        r, c = divmod(i, ncols)
        edge = r in (0, nrows - 1) or c in (0, ncols - 1)
        if edge or any(z[j] is None for j, _ in neighbours(i, ncols, nrows)):
            heapq.heappush(heap, (v, i))
            done[i] = True
    while heap:
        level, i = heapq.heappop(heap)
        for j, _ in neighbours(i, ncols, nrows):
            if not done[j]:
                done[j] = True
                filled[j] = max(z[j], level + rise)
                heapq.heappush(heap, (filled[j], j))
    return filled


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("dem")
    p.add_argument("zones", nargs="?")
    p.add_argument("flow_times", nargs="?")
    p.add_argument("--outlet", nargs=3, action="append", default=[],
                   metavar=("CODE", "X", "Y"), help="subbasin code (> 0) and outlet coordinates")
    p.add_argument("--accumulation", metavar="FILE",
                   help="write the number of cells draining through each cell to FILE")
    p.add_argument("--snap", type=int, default=2, help="search radius for an outlet [cells]")
    p.add_argument("--slope-velocity", type=float, default=0.3, help="[m/s]")
    p.add_argument("--channel-velocity", type=float, default=1.0, help="[m/s]")
    p.add_argument("--channel-area", type=float, default=0.5,
                   help="drainage area from which a cell is a channel [km2]")
    a = p.parse_args()
    if a.flow_times is None and (a.zones is not None or a.outlet or not a.accumulation):
        p.error("the zone and flow-time grids and at least one --outlet are needed, "
                "or --accumulation alone")
    if a.flow_times is not None and not a.outlet:
        p.error("at least one --outlet is needed")

    ncols, nrows, xll, yll, cell, z, georeference = read_grid(a.dem)
    filled = fill_sinks(z, ncols, nrows, rise=1e-4)
    cells = [i for i, v in enumerate(z) if v is not None]
    down = {}
    for i in cells:
        best, drop_best = None, 0.0
        for j, dist in neighbours(i, ncols, nrows):
            if z[j] is None:
                continue
            drop = (filled[i] - filled[j]) / dist
            if drop > drop_best:
                best, drop_best = j, drop
        down[i] = best  # None: leaves the grid here

    by_height = sorted(cells, key=lambda i: filled[i])
    area = {i: 1 for i in cells}
    for i in reversed(by_height):
        if down[i] is not None:
            area[down[i]] += area[i]
    if a.accumulation:
        write_grid(a.accumulation, georeference, ncols, nrows,
                   [area.get(i) for i in range(len(z))], "{:d}")
    if a.flow_times is None:
        return

    outlets = {}
    given = {}  # outlet cell -> the outlet's code and coordinates as given
    for code_text, x_text, y_text in a.outlet:
        code, x, y = int(code_text), float(x_text), float(y_text)
        r, c = nrows - 1 - int((y - yll) // cell), int((x - xll) // cell)
        near = [rr * ncols + cc for rr in range(r - a.snap, r + a.snap + 1)
                for cc in range(c - a.snap, c + a.snap + 1)
                if 0 <= rr < nrows and 0 <= cc < ncols and z[rr * ncols + cc] is not None]
        if code <= 0 or not near:
            sys.exit(f"outlet {code}: a code above 0 and a DEM cell within {a.snap} cells needed")
        at = max(near, key=lambda i: area[i])
        if at in outlets:
            # Two gauges near one confluence: the later would silently take
            # the subbasin of the earlier.
            kept, kept_x, kept_y = given[at]
            print(f"WARNING: outlets {kept} ({kept_x} {kept_y}) and {code} ({x_text} {y_text}) "
                  f"both move onto the cell of row {at // ncols + 1} column {at % ncols + 1} "
                  f"(within --snap {a.snap} cells): subbasin {code} is left out, its cells "
                  f"belong to subbasin {kept}; give a smaller --snap or outlets farther apart",
                  file=sys.stderr)
            continue
        outlets[at] = code
        given[at] = (code, x_text, y_text)

    cell_area = cell * cell / 1e6  # [km2]
    zone = [None] * len(z)
    seconds = [None] * len(z)
    for i in by_height:  # a cell's downstream neighbour is lower: labelled first
        d = down[i]
        length = cell if d is None else cell * math.hypot(d // ncols - i // ncols,
                                                          d % ncols - i % ncols)
        speed = a.channel_velocity if area[i] * cell_area >= a.channel_area else a.slope_velocity
        if i in outlets:
            zone[i], seconds[i] = outlets[i], 0.5 * cell / speed
        elif d is not None and zone[d] is not None:
            zone[i], seconds[i] = zone[d], seconds[d] + length / speed

    write_grid(a.zones, georeference, ncols, nrows, zone, "{:d}")
    write_grid(a.flow_times, georeference, ncols, nrows,
               [None if s is None else max(1, round(s)) for s in seconds], "{:d}")
    own = {code: sum(1 for v in zone if v == code) for code in outlets.values()}
    into = {}
    for i, code in outlets.items():
        d = down[i]
        into[code] = zone[d] if d is not None else None
    # A reach's TG area is its whole catchment: its own cells and those of
    # every subbasin upstream of it.
    total = dict(own)
    for code, n in own.items():
        d = into[code]
        while d is not None:
            total[d] += n
            d = into[d]
    for i, code in sorted(outlets.items(), key=lambda item: item[1]):
        n = own[code]
        r, c = divmod(i, ncols)
        print(f"subbasin {code}: {n} cells, {n * cell_area:.2f} km2, outlet row {r + 1} "
              f"column {c + 1}, drains into {into[code] or 'the outlet'}; "
              f"routing: TG {code} (A= {total[code] * cell_area:.2f}, f= 1)")


if __name__ == "__main__":
    main()

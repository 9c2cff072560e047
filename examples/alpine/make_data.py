#!/usr/bin/python3
"""Writes the input data of the alpine example basin: grids, station series
and a synthetic "observed" discharge series.

Everything is synthetic and made here from a fixed random seed, so the files
are the same on every machine:
  - terrain: a valley falling from about 1700 m to 560 m towards the outlet in
    the south, two headwater branches (west and east) meeting the main valley;
  - weather: daily mean temperature and precipitation of five stations from a
    seasonal cycle, a lapse rate, a persistent anomaly and a Markov chain of
    wet and dry days with gamma-distributed amounts that grow with altitude;
  - "observed" discharge at the outlet: NOT a measurement. It is the output of
    a small lumped model (snow by degree days, one soil bucket, two linear
    reservoirs) run here on the same weather, with noise of a gauge added.
    It is independent of Velmo and only gives the routing something to
    compare with.
Run it from anywhere: python3 make_data.py
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
NCOLS, NROWS = 90, 78
S = 1.5  # the valley layout below is drawn on a 60 x 52 sheet and scaled by S
CELL = 100.0  # [m]
XLL, YLL = 640000.0, 210000.0
NODATA = -9999
START_YEAR, YEARS = 2001, 3

OUTLET = (50, 30)      # on the 60 x 52 sheet      # (row, column), 1-based, row 1 in the north
CONFLUENCE = (34, 30)  # where the two headwater branches meet
WEST_HEAD = (13, 13)
EAST_HEAD = (13, 47)


def dist_to_segment(p, a, b):
    (pr, pc), (ar, ac), (br, bc) = p, a, b
    dr, dc = br - ar, bc - ac
    t = ((pr - ar) * dr + (pc - ac) * dc) / (dr * dr + dc * dc)
    t = min(1.0, max(0.0, t))
    return math.hypot(pr - (ar + t * dr), pc - (ac + t * dc)), t


def smooth_noise(rng, amp, scale):
    """A smooth random field: a sum of a few random waves [m]."""
    waves = [(rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi),
              rng.uniform(0.5, 1.5) / scale, rng.uniform(0.5, 1.5) / scale)
             for _ in range(6)]

    def f(r, c):
        return amp / 6 * sum(math.sin(kr * r + p) * math.cos(kc * c + q)
                             for p, q, kr, kc in waves)
    return f


def make_grids(rng):
    noise = smooth_noise(rng, 60.0, 4.0)
    zones, dem, flow_time, river = {}, {}, {}, {}
    for row in range(1, NROWS + 1):
        for col in range(1, NCOLS + 1):
            r, c = row / S, col / S
            # Which branch drains the cell: the nearest valley axis.
            d_main, t_main = dist_to_segment((r, c), CONFLUENCE, OUTLET)
            d_west, t_west = dist_to_segment((r, c), WEST_HEAD, CONFLUENCE)
            d_east, t_east = dist_to_segment((r, c), EAST_HEAD, CONFLUENCE)
            d, branch = min((d_main, 3), (d_west, 1), (d_east, 2))
            # The basin: within a ragged band of the axes.
            border = 7.0 + 2.0 * math.sin(0.45 * r + 0.3 * c) + 1.5 * math.cos(0.3 * c)
            if d > border or r > OUTLET[0] + 0.5:
                continue
            # Along-valley distance from the outlet [cells].
            main_len = math.hypot(OUTLET[0] - CONFLUENCE[0], OUTLET[1] - CONFLUENCE[1])
            if branch == 3:
                along = (1 - t_main) * main_len
            elif branch == 1:
                along = main_len + (1 - t_west) * math.hypot(WEST_HEAD[0] - CONFLUENCE[0],
                                                             WEST_HEAD[1] - CONFLUENCE[1])
            else:
                along = main_len + (1 - t_east) * math.hypot(EAST_HEAD[0] - CONFLUENCE[0],
                                                             EAST_HEAD[1] - CONFLUENCE[1])
            z = 560.0 + 16.0 * along + 2.2 * d * d + 35.0 * d + noise(r, c) * min(1.0, d / 3)
            zones[(row, col)] = branch
            dem[(row, col)] = round(z, 1)
            # Travel time to the subbasin's outlet: slope 0.3 m/s, channel 1 m/s [s].
            if branch == 3:
                channel = (1 - t_main) * main_len
            elif branch == 1:
                channel = (1 - t_west) * math.hypot(WEST_HEAD[0] - CONFLUENCE[0],
                                                    WEST_HEAD[1] - CONFLUENCE[1])
            else:
                channel = (1 - t_east) * math.hypot(EAST_HEAD[0] - CONFLUENCE[0],
                                                    EAST_HEAD[1] - CONFLUENCE[1])
            flow_time[(row, col)] = max(60, round(S * CELL * (d / 0.3 + channel / 1.0)))
            # The streams: cells on a valley axis, from a fifth of a headwater
            # branch downwards, deeper and wider towards the outlet [m].
            t_branch = {1: t_west, 2: t_east, 3: 1.0}[branch]
            if d < 0.5 and t_branch > 0.2:
                size = min(1.0, along / (main_len + 30.0))
                river[(row, col)] = (branch, round(1.0 - 0.5 * size, 2),
                                     round(2.0 + 4.0 * (1.0 - size), 1))
    landuse, soil = {}, {}
    for (r, c), z in dem.items():
        slope_rank = rng.random()
        if z > 1350:
            landuse[(r, c)] = 1            # alpine grassland
        elif z > 800 or slope_rank < 0.25:
            landuse[(r, c)] = 2            # forest
        else:
            landuse[(r, c)] = 3            # pasture and fields in the valley
        soil[(r, c)] = 2 if z > 1100 else 1
    return zones, dem, flow_time, landuse, soil, river


def write_grid(name, values, fmt="{:g}"):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(f"ncols {NCOLS}\nnrows {NROWS}\nxllcorner {XLL:.0f}\nyllcorner {YLL:.0f}\n"
                f"cellsize {CELL:.0f}\nnodata_value {NODATA}\n")
        for r in range(1, NROWS + 1):
            f.write(" ".join(fmt.format(values[(r, c)]) if (r, c) in values else str(NODATA)
                             for c in range(1, NCOLS + 1)) + "\n")


# Stations: name, x, y [m], altitude [m]; two of them stand outside the basin.
STATIONS = [
    ("Talboden", XLL + 46 * CELL, YLL + 3 * CELL, 545.0),
    ("Mittelberg", XLL + 33 * CELL, YLL + 36 * CELL, 930.0),
    ("Ostalp", XLL + 70 * CELL, YLL + 60 * CELL, 1420.0),
    ("Westgrat", XLL + 12 * CELL, YLL + 70 * CELL, 1690.0),
    ("Nachbartal", XLL + 96 * CELL, YLL + 18 * CELL, 760.0),
]


def days():
    d = 0
    for year in range(START_YEAR, START_YEAR + YEARS):
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        lengths = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
        for month, n in enumerate(lengths, 1):
            for day in range(1, n + 1):
                d += 1
                yield year, month, day, d


def make_weather(rng):
    """Daily mean temperature [degC] and precipitation [mm] per station."""
    anomaly, wet = 0.0, False
    rows = []
    for year, month, day, n in days():
        doy = n % 365.25
        season = math.cos(2 * math.pi * (doy - 200) / 365.25)  # 1 in mid-July
        anomaly = 0.8 * anomaly + rng.gauss(0, 1.6)
        p_wet = (0.60 if wet else 0.30) + 0.05 * season
        wet = rng.random() < p_wet
        amount = rng.gammavariate(0.8, 9.0) if wet else 0.0
        # A wet day is a little cooler in summer, milder in winter.
        wet_shift = (-1.5 * max(season, 0) + 1.0 * max(-season, 0)) if wet else 0.0
        temps, precs = [], []
        for _, _, _, alt in STATIONS:
            t = 8.5 + 9.5 * season + anomaly + wet_shift - 0.0060 * (alt - 545.0)
            temps.append(round(t + rng.gauss(0, 0.4), 1))
            local = amount * (1 + 0.0006 * (alt - 545.0)) * rng.uniform(0.75, 1.25) if wet else 0.0
            precs.append(round(local, 1))
        rows.append(((year, month, day), temps, precs))
    return rows


def write_stations(name, title, rows, index):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(title + "\n")
        f.write("YY MM DD HH " + " ".join(f"{s[3]:.0f}" for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(f"{s[1]:.0f}" for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(f"{s[2]:.0f}" for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(s[0] for s in STATIONS) + "\n")
        for (y, m, d), *values in rows:
            f.write(f"{y} {m} {d} 0 " + " ".join(f"{v:.1f}" for v in values[index]) + "\n")


def lumped_discharge(rows, dem, rng):
    """Outlet discharge [m3/s] of a small lumped model on the mean weather."""
    area_km2 = len(dem) * CELL * CELL / 1e6
    mean_alt = sum(dem.values()) / len(dem)
    snow, soil, upper, lower = 0.0, 120.0, 0.0, 60.0
    capacity, beta = 220.0, 2.5      # [mm], [-]
    k_upper, k_lower, perc = 3.0, 60.0, 1.2  # [d], [d], [mm/d]
    out = []
    for (y, m, d), temps, precs in rows:
        t = sum(temps) / len(temps) - 0.0060 * (mean_alt - sum(s[3] for s in STATIONS) / len(STATIONS))
        p = 1.1 * sum(precs) / len(precs)
        if t < 0.5:
            snow += p
            rain = 0.0
        else:
            rain = p
        melt = min(snow, max(0.0, 3.0 * (t - 0.0)))
        snow -= melt
        water = rain + melt
        doy = (m - 1) * 30.5 + d
        pet = max(0.0, 0.16 * (0.5 + 0.5 * math.sin(2 * math.pi * (doy - 80) / 365)) * 12 * max(t, 0) / 4)
        runoff = water * (soil / capacity) ** beta
        soil += water - runoff
        soil -= min(soil, pet * min(1.0, soil / (0.7 * capacity)))
        if soil > capacity:
            runoff += soil - capacity
            soil = capacity
        upper += runoff
        to_lower = min(upper, perc)
        upper -= to_lower
        lower += to_lower
        q = upper / k_upper + lower / k_lower
        upper -= upper / k_upper
        lower -= lower / k_lower
        m3s = q * area_km2 * 1e3 / 86400.0
        out.append(((y, m, d), round(max(0.0, m3s * rng.uniform(0.93, 1.07)), 3)))
    return out


def main():
    rng = random.Random(4711)
    zones, dem, flow_time, landuse, soil, river = make_grids(rng)
    write_grid("zones.asc", zones)
    write_grid("dem.asc", dem, "{:.1f}")
    write_grid("flow_times.asc", flow_time, "{:.0f}")
    write_grid("landuse.asc", landuse)
    write_grid("soil.asc", soil)
    write_grid("river_links.asc", {k: v[0] for k, v in river.items()})
    write_grid("river_depth.asc", {k: v[1] for k, v in river.items()})
    write_grid("river_width.asc", {k: v[2] for k, v in river.items()})
    rows = make_weather(rng)
    write_stations("temperature.dat", "daily mean air temperature [degC], synthetic", rows, 0)
    write_stations("precipitation.dat", "daily precipitation [mm], synthetic", rows, 1)
    with open(os.path.join(HERE, "observed.dat"), "w") as f:
        f.write("synthetic outlet discharge [m3/s] of an independent lumped model, not measured\n")
        f.write("YY MM DD HH outlet\n")
        for (y, m, d), q in lumped_discharge(rows, dem, rng):
            f.write(f"{y} {m} {d} 0 {q:.3f}\n")
    counts = {k: sum(1 for v in zones.values() if v == k) for k in (1, 2, 3)}
    print("cells per subbasin:", counts, "total", len(zones),
          "altitude", min(dem.values()), "-", max(dem.values()),
          "stream cells", {k: sum(1 for v in river.values() if v[0] == k) for k in (1, 2, 3)})


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Hydrograph and yearly water balance of the alpine example, from the
statistics files Velmo wrote.

    python3 evaluate.py RUN_DIR [--plot FILE.png]

RUN_DIR is the folder the run was started in (it holds alpine.ctl and the
output folder). The script prints the yearly water balance of the basin

    P - ET - R - dS = residual    [mm over the basin]

and exits with status 1 when a residual is larger than the rounding of the
written statistics allows. With --plot it draws precipitation and the
simulated and "observed" discharge at the outlet into a PNG (this needs
matplotlib; the balance needs Python alone).

Terms, all from the daily rows (column "tot_average", the area-weighted
basin mean) of the statistics files in the output folder:
  P   rain + snow after the precipitation correction (rain.sta, snow.sta)
  ET  real evapotranspiration, the total of transpiration, soil, snow and
      interception evaporation (etr.sta)
  R   runoff of the soil model: direct runoff, interflow and base flow (the
      groundwater's seepage into the streams) as they leave the subbasins'
      runoff storages (qg.sta)
  dS  change of snow (snow_storage.sta), interception (interception_storage
      .sta), ponds (ponding.sta), soil water with the groundwater inside the
      soil columns (soil_water.sta; the groundwater flow between the cells
      has no storage of its own: its layer is that saturated zone, and what
      it moves leaves one column and enters another) and the water in the
      two linear runoff storages of each subbasin, which hold a / (1 - a)
      times their outflow (a = exp(-step / storage constant); outflows
      qd.sta and qi.sta, the constants from the unsatzon_model section of
      the control file).
The statistics hold the storages at the end of each day, so a run's first
year is balanced from the end of its first day.
"""
import math
import os
import sys

STEP_MINUTES = 1440.0


def read_statistics(path):
    """Rows of a statistics file: dates, zone codes, area shares, values and
    the number of decimals of every value column."""
    dates, rows, codes, shares, decimals = [], [], [], [], None
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "YY":
                codes = [p.strip('"') for p in parts[4:]]
            elif parts[0] == "--":
                shares = [float(p) for p in parts[4:]]
            elif parts[0].strip().isdigit() and len(parts) == 4 + len(codes):
                dates.append(tuple(int(p) for p in parts[:3]))
                rows.append([float(p) for p in parts[4:]])
                places = [len(p.split(".")[1]) if "." in p else 0 for p in parts[4:]]
                decimals = places if decimals is None else [max(a, b) for a, b in
                                                            zip(decimals, places)]
    return {"dates": dates, "rows": rows, "codes": codes, "shares": shares,
            "decimals": decimals or []}


def section_lines(control_path, section):
    """The value lines of a section of the control file, comments removed."""
    lines, inside = [], False
    with open(control_path) as f:
        for line in f:
            text = line.split("#")[0].strip()
            if text.startswith("["):
                if inside:
                    break
                inside = text.split()[0] == "[" + section + "]"
                continue
            if inside and text:
                lines.append(text)
    return lines


def storage_constants(control_path):
    """Per subbasin code the recession constants [h] of the direct runoff and
    interflow storages. The subbasin block stands behind the 80 value lines
    before it (head, switches, statistics files, grids, control cell)."""
    lines = section_lines(control_path, "unsatzon_model")
    codes = [int(v) for v in lines[80].split()]
    kd = [float(v) for v in lines[81].split()[:len(codes)]]
    ki = [float(v) for v in lines[82].split()[:len(codes)]]
    return {c: (d, i) for c, d, i in zip(codes, kd, ki)}


def storage_share(hours):
    """a / (1 - a) of a linear storage over one step; a constant below
    0.001 h is taken as 0.001 min by the model and holds nothing."""
    minutes = hours * 60 if hours >= 0.001 else 0.06
    a = math.exp(-STEP_MINUTES / minutes)
    return a / (1 - a)


def balance(run_dir):
    out = os.path.join(run_dir, "output")
    names = ["rain", "snow", "etr", "qg", "qd", "qi", "snow_storage",
             "interception_storage", "ponding", "soil_water"]
    st = {n: read_statistics(os.path.join(out, n + ".sta")) for n in names}
    dates = st["rain"]["dates"]
    for n in names:
        if st[n]["dates"] != dates:
            sys.exit(f"{n}.sta does not hold the days of rain.sta")
    constants = storage_constants(os.path.join(run_dir, "alpine.ctl"))
    zone_codes = [int(c) for c in st["qd"]["codes"][:-1]]
    shares = st["qd"]["shares"][:-1]
    weights_d = [s * storage_share(constants[c][0]) for c, s in zip(zone_codes, shares)]
    weights_i = [s * storage_share(constants[c][1]) for c, s in zip(zone_codes, shares)]
    total = -1  # the tot_average column

    def half_unit(name, column=total):
        return 0.5 * 10.0 ** -st[name]["decimals"][column]

    def storage(i):
        s = sum(st[n]["rows"][i][total] for n in
                ("snow_storage", "interception_storage", "ponding", "soil_water"))
        s += sum(w * v for w, v in zip(weights_d, st["qd"]["rows"][i]))
        s += sum(w * v for w, v in zip(weights_i, st["qi"]["rows"][i]))
        return s

    def storage_rounding():
        r = sum(half_unit(n) for n in ("snow_storage", "interception_storage", "ponding",
                                       "soil_water"))
        r += sum(w * half_unit("qd", k) for k, w in enumerate(weights_d))
        r += sum(w * half_unit("qi", k) for k, w in enumerate(weights_i))
        return r

    table = []
    years = sorted(set(d[0] for d in dates))
    for year in years:
        days = [i for i, d in enumerate(dates) if d[0] == year]
        # The storage before the year: the end of the day before it, or for
        # the run's first day its own end (that day is left out).
        start = days[0] - 1 if days[0] > 0 else days[0]
        days = [i for i in days if i > start]
        if not days:
            continue
        sums = {n: sum(st[n]["rows"][i][total] for i in days) for n in ("rain", "snow", "etr",
                                                                           "qg")}
        p = sums["rain"] + sums["snow"]
        ds = storage(days[-1]) - storage(start)
        residual = p - sums["etr"] - sums["qg"] - ds
        # Every value read carries up to half a unit of its last decimal.
        bound = len(days) * sum(half_unit(n) for n in ("rain", "snow", "etr", "qg"))
        bound += 2 * storage_rounding()
        first, last = dates[start], dates[days[-1]]
        table.append((year, first, last, p, sums["etr"], sums["qg"], ds, residual, bound))
    return table


def print_table(table):
    print("Yearly water balance of the basin [mm] (storages from the end of the first day shown)")
    print(f"{'year':>4}  {'from':>10}  {'to':>10}  {'P':>8}  {'ET':>8}  {'runoff':>8}  "
          f"{'dS':>8}  {'residual':>9}  {'rounding':>8}")
    for year, first, last, p, et, r, ds, res, bound in table:
        print(f"{year:>4}  {first[0]:04d}-{first[1]:02d}-{first[2]:02d}  "
              f"{last[0]:04d}-{last[1]:02d}-{last[2]:02d}  {p:8.2f}  {et:8.2f}  {r:8.2f}  "
              f"{ds:8.2f}  {res:9.4f}  {bound:8.4f}")


def plot(run_dir, png):
    import datetime
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out = os.path.join(run_dir, "output")
    q = read_statistics(os.path.join(out, "qstat.sta"))
    rain = read_statistics(os.path.join(out, "rain.sta"))
    snow = read_statistics(os.path.join(out, "snow.sta"))
    days = [datetime.date(*d) for d in q["dates"]]
    outlet = q["codes"].index("3")
    simulated = [row[outlet] for row in q["rows"]]
    precipitation = [r[-1] + s[-1] for r, s in zip(rain["rows"], snow["rows"])]
    observed = {}
    with open(os.path.join(run_dir, "observed.dat")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5 and parts[0].isdigit():
                observed[datetime.date(*(int(p) for p in parts[:3]))] = float(parts[4])
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 6),
                                      gridspec_kw={"height_ratios": [1, 3]})
    top.bar(days, precipitation, width=1.0, color="tab:blue")
    top.set_ylabel("P [mm/d]")
    top.invert_yaxis()
    bottom.plot(days, [observed.get(d, float("nan")) for d in days], color="0.45",
                linewidth=0.9, label="\"observed\" (synthetic, independent lumped model)")
    bottom.plot(days, simulated, color="tab:red", linewidth=1.0, label="Velmo, routed")
    bottom.set_ylabel("discharge at the outlet [m3/s]")
    bottom.legend(loc="upper left")
    fig.suptitle("Alpine example: daily precipitation over the basin and discharge at the outlet")
    fig.tight_layout()
    fig.savefig(png, dpi=100)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    run_dir = args[0]
    table = balance(run_dir)
    print_table(table)
    if "--plot" in args:
        png = args[args.index("--plot") + 1]
        plot(run_dir, png)
        print("hydrograph:", os.path.abspath(png))
    failed = [row for row in table if abs(row[7]) > row[8]]
    if failed or not table:
        print("FAILED: the balance does not close to the rounding of the statistics")
        sys.exit(1)
    print("balance closed: every residual lies within the rounding of the statistics")


if __name__ == "__main__":
    main()

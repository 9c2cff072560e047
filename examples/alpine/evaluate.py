#!/usr/bin/python3
"""Hydrograph and yearly water balance of the alpine example, from the
statistics files Velmo wrote.

    python3 evaluate.py RUN_DIR [--plot FILE.png]

RUN_DIR is the folder the run was started in (it holds alpine.ctl and the
output folder). The script prints the yearly water balance of the basin

    P - ET - R - dS = residual    [mm over the basin]

as scripts/water_balance.py of the repository computes it for any run (that
script says which statistics make each term; docs/outputs.md, "The water
balance of a run", explains them), and exits with status 1 when a residual
is larger than the rounding of the written statistics allows. With --plot it
draws precipitation and the simulated and "observed" discharge at the outlet
into a PNG (this needs matplotlib; the balance needs Python alone).

It imports water_balance.py from beside itself, from PYTHONPATH, or from
the scripts folder of the repository it lies in (../../scripts). In a copy
of this folder elsewhere, copy scripts/water_balance.py beside it (or set
PYTHONPATH to the repository's scripts folder).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY_SCRIPTS = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir, "scripts"))
sys.path.append(REPOSITORY_SCRIPTS)
try:
    import water_balance
except ModuleNotFoundError as missing:
    if missing.name != "water_balance":
        raise
    sys.exit(f"evaluate.py: water_balance.py is neither beside it in {HERE}, nor on PYTHONPATH, "
             f"nor in {REPOSITORY_SCRIPTS}: copy scripts/water_balance.py of the Velmo "
             f"repository into {HERE}, or set PYTHONPATH to that scripts folder")


def plot(run_dir, png):
    import datetime
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out = os.path.join(run_dir, "output")
    q = water_balance.Statistic(os.path.join(out, "qstat.sta"))
    rain = water_balance.Statistic(os.path.join(out, "rain.sta"))
    snow = water_balance.Statistic(os.path.join(out, "snow.sta"))
    days = [datetime.date(*d[:3]) for d in q.dates]
    outlet = q.codes.index("3")
    simulated = [row[outlet] for row in q.rows]
    precipitation = [r[-1] + s[-1] for r, s in zip(rain.rows, snow.rows)]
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
    try:
        table, run = water_balance.yearly_balance(os.path.join(run_dir, "alpine.ctl"),
                                                  run_dir=run_dir)
    except (water_balance.BalanceError, OSError) as error:
        sys.exit(f"evaluate.py: {error}")
    water_balance.print_table(table, run.step)
    if "--plot" in args:
        png = args[args.index("--plot") + 1]
        plot(run_dir, png)
        print("hydrograph:", os.path.abspath(png))
    if not water_balance.closes(table):
        print("FAILED: the balance does not close to the rounding of the statistics")
        sys.exit(1)
    print("balance closed: every residual lies within the rounding of the statistics")


if __name__ == "__main__":
    main()

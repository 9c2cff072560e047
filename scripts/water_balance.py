#!/usr/bin/env python3
"""Yearly water balance of a Velmo run, from its control file and the
statistics files the run wrote.

    python3 scripts/water_balance.py CONTROL_FILE [--output FOLDER] [--run-dir FOLDER]
                                     [--before FOLDER]

The control file is read as Velmo reads it (symbols, comments, "//" joins,
the output directory in front of file names). The run is taken to have been
started in the folder of the control file (--run-dir names another); its
statistics lie in the output directory of [output_interval] (--output names
the folder they were moved to). Printed per year, in mm over the basin:

    P - ET - runoff - dS = residual

  P       rain + snow of [snow_model] (after any precipitation correction);
          without those two statistics the statistics of the meteorological
          input "precipitation"
  ET      real evapotranspiration of [evapotranspiration] (its total:
          transpiration, soil, snow and interception evaporation)
  runoff  total runoff Qg of [unsatzon_model]: direct runoff, interflow and
          base flow as they leave the subbasins' runoff storages
  dS      change of the soil water of the profile (the groundwater inside
          the soil columns included), the snow storage, the interception
          storage, the ponds, and the two linear runoff storages of each
          subbasin, which hold a / (1 - a) times their outflow Qd and Qi
          (a = exp(-step / kelsqd or kelsqi of [unsatzon_model]))

The statistics hold the storages at the end of each step, so the run's first
year is balanced from the end of its first step. A run that read a state
(readgrid 1) starts from the storages the run before it ended with:
--before FOLDER names the folder of that run's statistics, and the first
year is then balanced from their last step, so that the first step, the
handover from the state, is in the balance. A spin-up's statistics hold the
period once per repetition, one after the other (the dates start again):
each repetition gets its own table, its first year balanced from the end of
the repetition before. The exit status is 1 when a residual exceeds what the
rounding of the written values allows (each value read carries up to half a
unit of its last decimal). Python 3 standard library only.
"""
import argparse
import collections
import math
import os
import re
import sys

NODATA_CODE = 1000  # statistics codes up to this write no file
SUBSTITUTION_LIMIT = 10000  # replacements in one line, as Velmo allows
# The key lines of [output_interval]; a line is the first of them it holds.
OUTPUT_KEYS = ("WriteAsciiGrids", "WriteDoubleGrids", "InitialStateDirectory",
               "DefaultOutputDirectory")


class BalanceError(Exception):
    """A run whose files cannot give the balance; the text says why."""


# --- The control file as Velmo reads it -------------------------------------

def _cut_comment(line):
    """A "#" removes itself, the rest of the line and the character before it."""
    hash_at = line.find("#")
    if hash_at > 0:
        return line[:hash_at - 1] + "\n"
    return line


def _substitute(line, names, values, line_number):
    line = _cut_comment(line)
    if "$set" in line:
        return line
    replaced = 0
    while "$" in line:
        start = line.index("$")
        end = start
        while end < len(line) and not line[end].isspace():
            end += 1
        word = line[start:end].split("//")[0].split(";")[0]
        if word not in names:
            raise BalanceError(f"undefined symbol {word} at line {line_number} of the control file")
        replaced += 1
        if replaced > SUBSTITUTION_LIMIT:
            raise BalanceError(f"symbols without end at line {line_number} of the control file")
        line = line[:start] + values[names.index(word)] + line[start + len(word):]
    return line.replace("//", "")


def substituted_lines(control_path):
    """The lines of the substituted copy Velmo writes beside the control
    file (<control file>.$$$), each ending with its line feed."""
    with open(control_path) as f:
        raw_lines = f.read().splitlines(keepends=True)
    names, values = [], []
    for number, raw in enumerate(raw_lines, 1):
        if raw.startswith("#") or "$set" not in raw:
            continue
        words = raw.split() + ["", "", "", ""]
        name, value = words[1], words[3]
        # A value may use the symbols defined above it.
        names_above, values_above = list(names), list(values)
        names.append(name)
        values.append(_substitute(value, names_above, values_above, number).rstrip("\n"))
    copy = []
    for number, raw in enumerate(raw_lines, 1):
        line = _substitute(" " + raw, names, values, number)
        if len(line) > 1 and line[1] != "$":
            copy.append(line[1:] if line.endswith("\n") else line[1:] + "\n")
    return copy


class ControlFile:
    def __init__(self, path):
        self.path = path
        self.lines = substituted_lines(path)

    def _header_index(self, section):
        for i, line in enumerate(self.lines):
            words = line.split()
            if words and words[0] == "[" + section + "]":
                return i
        return None

    def has(self, section):
        return self._header_index(section) is not None

    def values(self, section):
        """The value lines of a section in order (blank lines are passed over
        as Velmo passes them), as lists of words."""
        start = self._header_index(section)
        if start is None:
            return []
        rows = []
        for line in self.lines[start + 1:]:
            if line.lstrip().startswith("["):
                break
            if line.strip():
                rows.append(line.split())
        return rows

    def line(self, section, number):
        """The words of value line `number` (from 1) of a section."""
        rows = self.values(section)
        if number > len(rows):
            raise BalanceError(f"[{section}] of {self.path} has no line {number}")
        return rows[number - 1]

    def is_on(self, section):
        rows = self.values(section)
        return bool(rows) and _number(rows[0][0]) != 0

    def output_directory(self, run_dir):
        """DefaultOutputDirectory of the key lines of [output_interval] (up to
        the first empty line after its four values); "" when not given."""
        start = self._header_index("output_interval")
        if start is None:
            raise BalanceError(f"{self.path} has no section [output_interval]")
        index, values_seen = start + 1, 0
        while index < len(self.lines) and values_seen < 4:
            if self.lines[index].strip():
                values_seen += 1
            index += 1
        directory = ""
        for line in self.lines[index:]:
            if line.lstrip(" \t") in ("", "\n"):
                break
            key = next((k for k in OUTPUT_KEYS if k in line), None)
            if key == "DefaultOutputDirectory" and "=" in line:
                words = line.split("=", 1)[1].split()
                directory = words[0] if words else ""
        if directory and not directory.endswith("/"):
            if os.path.isdir(os.path.join(run_dir, directory)):
                directory += "/"
            else:
                raise BalanceError(f"DefaultOutputDirectory = {directory} is no folder")
        return directory


def _number(word):
    try:
        return float(word)
    except ValueError:
        return 0.0


# --- Statistics files -------------------------------------------------------

class Statistic:
    """Dates, zone codes, area shares and values of a statistics file, and
    the largest number of decimals of every value column."""

    def __init__(self, path):
        self.path = path
        self.dates, self.rows, self.codes, self.shares, self.decimals = [], [], [], [], None
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if parts[0] == "YY":
                    self.codes = [p.strip('"') for p in parts[4:]]
                elif parts[0] == "--":
                    self.shares = [float(p) for p in parts[4:]]
                elif parts[0].strip().isdigit() and len(parts) == 4 + len(self.codes):
                    self.dates.append(tuple(int(p) for p in parts[:4]))
                    self.rows.append([float(p) for p in parts[4:]])
                    places = [len(p.split(".")[1]) if "." in p else 0 for p in parts[4:]]
                    self.decimals = places if self.decimals is None else [
                        max(a, b) for a, b in zip(self.decimals, places)]
        self.decimals = self.decimals or []

    def start_from(self, before):
        """Put the last step of the statistic `before` (of the run whose state
        this run read) in front of the rows."""
        if not before.dates:
            raise BalanceError(f"{before.path} holds no step")
        if before.codes != self.codes:
            raise BalanceError(f"{before.path} has other columns than {self.path}")
        self.dates.insert(0, before.dates[-1])
        self.rows.insert(0, before.rows[-1])
        self.decimals = [max(a, b) for a, b in zip(self.decimals, before.decimals)]

    def half_unit(self, column=-1):
        return 0.5 * 10.0 ** -self.decimals[column]

    def zone_codes(self):
        """The subbasin codes of the columns, without the basin column."""
        return [int(c) for c in self.codes if c != "tot_average"]


def _statistic_line(control, section, number, label):
    words = control.line(section, number)
    if len(words) < 2:
        raise BalanceError(f"[{section}] line {number} ({label}) holds no statistics code")
    return words[0], int(_number(words[1]))


def storage_share(minutes, step):
    """a / (1 - a) of a linear storage over one step: the water it holds
    per unit of its outflow."""
    if minutes <= 0:
        return 0.0
    a = math.exp(-step / minutes)
    return a / (1 - a)


def recession_minutes(hours):
    """A constant below 0.001 h is taken as 0.001 min by the model."""
    return hours * 60 if hours >= 0.001 else 0.06


# --- The balance --------------------------------------------------------------

class Run:
    """Which statistics files make each term, and the runoff storages."""

    def __init__(self, control_path, output=None, run_dir=None):
        self.control = ControlFile(control_path)
        self.run_dir = run_dir if run_dir is not None else os.path.dirname(
            os.path.abspath(control_path))
        self.output_dir = self.control.output_directory(self.run_dir)
        self.output = output
        c = self.control
        if not c.is_on("unsatzon_model"):
            raise BalanceError("[unsatzon_model] is off: the run has no runoff to balance")
        self.step = _number(c.line("unsatzon_model", 2)[0])
        self.terms = {}  # term -> list of (label, statistic file path)
        self.missing = []

        snow_on = c.has("snow_model") and c.is_on("snow_model")
        rain = self._needed("snow_model", 19, "rain", required=False) if snow_on else None
        snow = self._needed("snow_model", 22, "snow", required=False) if snow_on else None
        if rain and snow:
            self.terms["P"] = [rain, snow]
        else:
            self.terms["P"] = [self._precipitation()]
        self.terms["ET"] = ([self._needed("evapotranspiration", 12, "real evapotranspiration")]
                            if c.is_on("evapotranspiration") else [])
        self.terms["runoff"] = [self._needed("unsatzon_model", 21, "total runoff Qg")]
        storages = [self._needed("unsatzon_model", 14, "absolute soil water")]
        if snow_on:
            storages.append(self._needed("snow_model", 40, "total snow storage"))
        if c.has("interception_model") and c.is_on("interception_model"):
            storages.append(self._needed("interception_model", 12, "interception storage"))
        if _number(c.line("unsatzon_model", 5)[0]) == 1:
            storages.append(self._needed("unsatzon_model", 17, "ponds"))
        self.terms["storages"] = storages
        self.runoff_storages = self._runoff_storages()
        if self.missing:
            raise BalanceError("the balance needs these statistics, one row per step "
                               "(a code such as 2001):\n  " + "\n  ".join(self.missing))

    def path_of(self, name):
        if name.startswith("/") or name.startswith("~"):
            return os.path.join(self.run_dir, name)
        if self.output is not None:
            return os.path.join(self.output, name)
        return os.path.join(self.run_dir, self.output_dir + name)

    def _needed(self, section, number, label, required=True):
        name, code = _statistic_line(self.control, section, number, label)
        if code <= NODATA_CODE or code % 1000 != 1:
            if required:
                self.missing.append(f"[{section}] line {number}, {label}: {name} {code}")
            return None
        return (name, self.path_of(name))

    def _precipitation(self):
        names = [row[0] for row in self.control.values("meteo_names")]
        if "precipitation" not in names:
            self.missing.append("a meteorological input \"precipitation\" or the rain and "
                                "snow statistics of [snow_model] (lines 19 and 22)")
            return None
        return self._needed("precipitation", 7, "precipitation")

    def _runoff_storages(self):
        """(statistic, constants by subbasin code in minutes) for the direct
        runoff and the interflow storage; none where the constants hold no
        water."""
        c = self.control
        codes_line = [int(_number(w)) for w in c.line("unsatzon_model", 81)
                      if re.fullmatch(r"[+-]?\d+", w)]
        result = []
        for number, row, label in ((82, 18, "direct runoff QD"), (83, 19, "interflow QI")):
            given = [recession_minutes(_number(w)) for w in
                     c.line("unsatzon_model", number)[:len(codes_line)]]
            if all(storage_share(m, self.step) < 1e-12 for m in given):
                continue
            result.append((self._needed("unsatzon_model", row, label), codes_line, given))
        return result


def _constants_by_zone(zone_codes, listed, given):
    """A subbasin left out of the code line takes the value of the one
    before it, as the model reads the block."""
    by_code, value = {}, 0.0
    listed_values = dict(zip(listed, given))
    for code in sorted(zone_codes):
        value = listed_values.get(code, value)
        by_code[code] = value
    return by_code


def queue_zones(run):
    """Subbasins whose runoff waits more than one step in the travel-time
    queues, from the storage content file of process 0 (code: zones)."""
    name = run.control.line("unsatzon_model", 89)[0] + "_0"
    path = run.path_of(name)
    if not os.path.exists(path):
        return {}
    zones, inside = {}, False
    with open(path) as f:
        for line in f:
            if line.startswith("["):
                inside = line.startswith("[unsatzon_model]")
            match = re.match(r"(\d+) (\d+) \(zone \d+ and maxzeit\)", line) if inside else None
            if match and int(match.group(2)) > 1:
                zones[int(match.group(1))] = int(match.group(2))
    return zones


# A year of the balance: the dates of the storages it starts from and ends
# with, its terms, and the repetition of the period it belongs to (1 of 1 but
# in a spin-up).
YearBalance = collections.namedtuple(
    "YearBalance", "year first last p et runoff ds residual bound repetition repetitions")


def repetition_starts(dates, first):
    """The indices from `first` on where the period starts (again): a date
    that does not follow the one before it begins a repetition."""
    return [i for i in range(first, len(dates)) if i == first or dates[i] <= dates[i - 1]]


def yearly_balance(control_path, output=None, run_dir=None, before=None):
    """One YearBalance per year and repetition of the period. With before,
    the folder of the statistics of the run whose state this run read, the
    first year starts from the last step of those."""
    run = Run(control_path, output, run_dir)
    files = {}

    def read(name, path):
        stat = Statistic(path)
        if before is not None:
            stat.start_from(Statistic(os.path.join(before, name)))
        files[path] = stat
        return stat

    for term in ("P", "ET", "runoff", "storages"):
        for name, path in run.terms[term]:
            read(name, path)
    storage_parts = []  # (statistic, [(column, mm stored per mm of outflow)])
    for (name, path), listed, given in run.runoff_storages:
        stat = read(name, path)
        codes = stat.zone_codes()
        if codes:
            constants = _constants_by_zone(codes, listed, given)
            storage_parts.append((stat, [(k, stat.shares[k] * storage_share(constants[c], run.step))
                                         for k, c in enumerate(codes)]))
        elif len(set(given)) == 1:
            # The basin column alone serves when every subbasin has the same
            # constant.
            storage_parts.append((stat, [(-1, storage_share(given[0], run.step))]))
        else:
            raise BalanceError(f"{name}: the subbasins' storage constants differ, so the "
                               "balance needs a column per subbasin (a code such as 2001)")
    dates = next(iter(files.values())).dates
    for stat in files.values():
        if stat.dates != dates:
            raise BalanceError(f"{stat.path} does not hold the steps of the other statistics")
    if not dates:
        raise BalanceError("the statistics hold no step")

    def total(term, i):
        return sum(files[path].rows[i][-1] for _, path in run.terms[term])

    def storage(i):
        s = total("storages", i)
        for stat, weights in storage_parts:
            s += sum(w * stat.rows[i][k] for k, w in weights)
        return s

    def storage_rounding():
        r = sum(files[path].half_unit() for _, path in run.terms["storages"])
        for stat, weights in storage_parts:
            r += sum(w * stat.half_unit(k) for k, w in weights)
        return r

    flux_rounding = sum(files[path].half_unit() for term in ("P", "ET", "runoff")
                        for _, path in run.terms[term])
    # The row taken from the run before is only the start of the first year.
    first = 1 if before is not None else 0
    starts = repetition_starts(dates, first)
    table = []
    for number, (begin, end) in enumerate(zip(starts, starts[1:] + [len(dates)]), 1):
        for year in sorted(set(d[0] for d in dates[begin:end])):
            steps = [i for i in range(begin, end) if dates[i][0] == year]
            # The storage before the year: the end of the step before it (in
            # a spin-up, the repetition before's last step for a repetition's
            # first year); the run's first step is its own start and is left
            # out.
            start = steps[0] - 1 if steps[0] > 0 else steps[0]
            steps = [i for i in steps if i > start]
            if not steps:
                continue
            p = sum(total("P", i) for i in steps)
            et = sum(total("ET", i) for i in steps)
            r = sum(total("runoff", i) for i in steps)
            ds = storage(steps[-1]) - storage(start)
            bound = len(steps) * flux_rounding + 2 * storage_rounding()
            table.append(YearBalance(year, dates[start], dates[steps[-1]], p, et, r, ds,
                                     p - et - r - ds, bound, number, len(starts)))
    return table, run


def print_table(table, step_minutes=1440):
    first = "day" if step_minutes == 1440 else "step"
    print(f"Yearly water balance of the basin [mm] (storages from the end of the first "
          f"{first} shown)")
    repetitions = table[0].repetitions if table else 1
    if repetitions > 1:
        print(f"The statistics hold the period {repetitions} times (a spin-up): a table per "
              f"repetition")
    heading = (f"{'year':>4}  {'from':>10}  {'to':>10}  {'P':>8}  {'ET':>8}  {'runoff':>8}  "
               f"{'dS':>8}  {'residual':>9}  {'rounding':>8}")
    if repetitions == 1:
        print(heading)
    shown = 0
    for row in table:
        if row.repetition != shown:
            shown = row.repetition
            if repetitions > 1:
                print(f"repetition {shown} of {repetitions}" + (
                    "" if shown == 1 else f" (its first year from the storages at the end of "
                    f"repetition {shown - 1})"))
                print(heading)
        print(f"{row.year:>4}  {_date(row.first)}  {_date(row.last)}  {row.p:8.2f}  "
              f"{row.et:8.2f}  {row.runoff:8.2f}  {row.ds:8.2f}  {row.residual:9.4f}  "
              f"{row.bound:8.4f}")


def _date(date):
    return f"{date[0]:04d}-{date[1]:02d}-{date[2]:02d}"


def closes(table):
    return bool(table) and all(abs(row.residual) <= row.bound for row in table)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("control_file")
    parser.add_argument("--output", help="folder that holds the run's statistics files "
                        "(default: DefaultOutputDirectory of the control file)")
    parser.add_argument("--run-dir", help="folder the run was started in "
                        "(default: the folder of the control file)")
    parser.add_argument("--before", help="folder that holds the statistics files of the "
                        "run whose state this run read: the first year then starts from their "
                        "last step, and the first step, the handover, is in the balance")
    args = parser.parse_args()
    try:
        table, run = yearly_balance(args.control_file, args.output, args.run_dir, args.before)
    except (BalanceError, OSError) as error:
        sys.exit(f"water_balance.py: {error}")
    print_table(table, run.step)
    if args.before is not None and table:
        print(f"The first year starts from the storages at the end of the run in {args.before} "
              f"({_date(table[0].first)}): the first step is in the balance")
    names = {term: " + ".join(name for name, _ in run.terms[term]) or "0"
             for term in ("P", "ET", "runoff", "storages")}
    runoff_storages = ", ".join(name for (name, _), _, _ in run.runoff_storages)
    print(f"P = {names['P']}; ET = {names['ET']}; runoff = {names['runoff']}; "
          f"storages = {names['storages']}"
          + (f" + the runoff storages of {runoff_storages}" if runoff_storages else ""))
    waiting = queue_zones(run)
    if waiting:
        longest = max(waiting.values()) - 1
        print(f"NOTE: runoff waits up to {longest} step{'s' if longest > 1 else ''} in the "
              f"travel-time queues (subbasin{'s' if len(waiting) > 1 else ''} "
              f"{', '.join(str(c) for c in sorted(waiting))}) before it reaches the runoff "
              f"storages; no statistic holds that water, so each residual includes its "
              f"change: the balance is not checked")
        return
    if not closes(table):
        print("FAILED: the balance does not close to the rounding of the statistics")
        sys.exit(1)
    print("balance closed: every residual lies within the rounding of the statistics")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# The floor of the machine for the whole-run benchmark: the same synthetic
# basin run by one process with one thread, first alone, then K copies side
# by side, each in its own folder. The copies share nothing but the machine
# (cores, caches, memory bandwidth, turbo), so K copies' time against one
# alone is the best efficiency any division of the work over K cores can
# reach here. Every copy's outputs are compared with those of the run alone.
#
#   bash bench/bench_floor.sh [build-dir] [n] [hours] [K]
#   bash bench/bench_floor.sh build 300 24 8
set -euo pipefail
build=$(realpath "${1:-build}")
n=${2:-300}
hours=${3:-24}
k=${4:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmo_floor_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/synthetic_basin" "$n" 8 "$work/base" "$hours" >/dev/null
export OMP_NUM_THREADS=1 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# One run in folder $1; prints its wall time in seconds.
run_in() {
  mkdir -p "$1/output"
  cp "$work/base"/*.asc "$work/base"/*.txt "$work/base/basin.ctl" "$work/base/MpiSpeedFactor.dat" "$1/"
  (cd "$1" && /usr/bin/time -f "%e" -o wall "$build/velmo" basin.ctl >console.txt 2>&1)
  cat "$1/wall"
}
echo "basin ${n} x ${n}, ${hours} hourly steps, load: $(cut -d' ' -f1-3 /proc/loadavg)"
alone=$(run_in "$work/alone")
echo "alone: ${alone} s"
for ((i = 1; i <= k; ++i)); do run_in "$work/copy$i" >"$work/time$i" & done
wait
for ((i = 1; i <= k; ++i)); do
  t=$(cat "$work/time$i")
  printf 'copy %d of %d side by side: %s s (%.0f %%)\n' "$i" "$k" "$t" "$(echo "100 * $alone / $t" | bc -l)"
  for f in "$work/alone/output"/*; do
    cmp -s "$f" "$work/copy$i/output/$(basename "$f")" || echo "  differs: $(basename "$f")"
  done
done

#!/usr/bin/env bash
# Builds Velmo and runs both examples with one and with three processes: the
# framework example basin (every module off) and the alpine example (stations
# in, discharge out). Then draws the alpine example's hydrograph, prints its
# yearly water balance and checks that the balance closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Idle threads wait without spinning: on a shared machine spinning threads
# of one process slow down the others.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
. scripts/build-settings.sh
cmake -S . -B build $(generator build) "${build_settings[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target velmo
velmo="$(pwd)/build/velmo"
mpirun=(mpirun --oversubscribe --bind-to none --mca btl self,vader)

for np in 1 3; do
  run="build/example-run/np$np"
  rm -rf "$run"
  mkdir -p "$run"
  cp examples/basin/*.ctl examples/basin/*.asc "$run"/
  mkdir -p "$run/output"
  (cd "$run" && "${mpirun[@]}" -np "$np" \
      "$velmo" basin.ctl -diagfile:basin.xml -diaglevel:INFO > console.txt)
  echo "example with $np process(es): results in $(pwd)/$run/output," \
       "diagnostics in $(pwd)/$run/basin_0.xml, console in $(pwd)/$run/console.txt"
done

# The alpine example needs about 90 s of processor time for its three years
# (examples/alpine/README.md gives the times measured): two threads for the
# one process, one each for the three, so that each run fits two cores.
for np in 1 3; do
  run="build/example-run/alpine-np$np"
  threads=$(( np == 1 ? 2 : 1 ))
  rm -rf "$run"
  mkdir -p "$run/output"
  cp examples/alpine/alpine.ctl examples/alpine/*.asc examples/alpine/*.dat "$run"/
  start=$(date +%s)
  (cd "$run" && OMP_NUM_THREADS="$threads" "${mpirun[@]}" -np "$np" \
      "$velmo" alpine.ctl -diagfile:alpine.xml -diaglevel:INFO > console.txt)
  echo "alpine example with $np process(es) ($(( $(date +%s) - start )) s):" \
       "results in $(pwd)/$run/output, diagnostics in $(pwd)/$run/alpine_0.xml," \
       "console in $(pwd)/$run/console.txt"
done

# The two runs write the same files; only the division of the grid and the
# state files (one per process) belong to the process count.
differ=0
for f in build/example-run/alpine-np1/output/*; do
  name=$(basename "$f")
  case "$name" in MPIRegions_0|storage.ste_*) continue ;; esac
  cmp -s "$f" "build/example-run/alpine-np3/output/$name" || { echo "differs: $name"; differ=1; }
done
[ "$differ" = 0 ] && echo "alpine example: every output file is the same on 1 and 3 processes"

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" examples/alpine/evaluate.py build/example-run/alpine-np1 \
    --plot build/example-run/alpine-hydrograph.png
echo "discharge at the outlet: $(pwd)/build/example-run/alpine-np1/output/qstat.sta" \
     "(efficiency tables at its end)"
echo "zonal statistics per subbasin: $(pwd)/build/example-run/alpine-np1/output/*.sta"
echo "yearly grids: soil_water_<date>.000, snow_total_<date>.000, etr_<yy>00.sum in" \
     "$(pwd)/build/example-run/alpine-np1/output"
echo "storage content: $(pwd)/build/example-run/alpine-np1/output/storage.ste_0"
exit "$differ"

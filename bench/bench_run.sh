#!/usr/bin/env bash
# Whole-run benchmark: generates a synthetic basin of n x n cells with hourly
# station data and the whole chain of modules (bench/synthetic_basin.cpp
# with an hour count: interpolation, evapotranspiration, snow, interception,
# the soil columns and channel routing) and runs the program on it in every
# configuration of processes x threads given, in the order given, the whole
# list REPEAT times (default 2), so that the configurations interleave and a
# busy minute of a shared machine does not fall on one of them alone. Per run it reports:
#   - set-up time: from the start to the first progress line of the time
#     loop (process 0 writes one per input in the first step);
#   - loop time: from that line to the end of the run;
#   - speed-up and efficiency of the loop against the best 1 x 1 loop;
#   - cell-steps per second per core of the loop;
#   - peak resident memory of every process (process 0 first).
# Every output file of every run is compared byte by byte with those of the
# first 1 x 1 run; the files of one process (names ending in _<rank>: the
# division "MPIRegions_0" and the storage content files, which hold the
# state of that process's cells) with those of the first run of as many
# processes. At the end the best loop time of each configuration is listed.
#
#   bash bench/bench_run.sh [build-dir] [n] [hours] [configurations...]
#   bash bench/bench_run.sh build 1000 48 1x1 4x1 8x1 1x4 1x8 4x2
# A configuration is PxT (processes x threads); 1x1 is added in front when
# it is missing. OMP_NUM_THREADS is set to T for every run; T = d leaves it
# unset (the program's default threads), and the machine's cores count as
# the cores of that run. WAITS=1 preloads the build's libmpi_wait_shim.so
# and adds, per process, the share of its loop time that its main thread
# spent waiting inside MPI calls (process 0 first). BASE=<build-dir> runs
# every configuration a second time right after, with the program of that
# build (labelled "base PxT"), so that two builds are measured interleaved
# on the same basin: speed-up and efficiency count against each build's own
# best 1 x 1 loop, and the base's files are compared with the first 1 x 1
# run of the build under test, as its own.
set -euo pipefail
build=$(realpath "${1:-build}")
n=${2:-1000}
hours=${3:-48}
shift 3 || true
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(1x1 4x1 8x1 1x4 1x8 4x2)
have_serial=0
for c in "${configs[@]}"; do
  [[ $c =~ ^[0-9]+x([0-9]+|d)$ ]] || { echo "configuration $c is not PxT" >&2; exit 2; }
  [ "$c" = 1x1 ] && have_serial=1
done
[ $have_serial = 1 ] || configs=(1x1 "${configs[@]}")
repeat=${REPEAT:-2}
preload=()
if [ "${WAITS:-0}" = 1 ]; then
  [ -e "$build/libmpi_wait_shim.so" ] || { echo "WAITS=1: $build/libmpi_wait_shim.so is missing" >&2; exit 2; }
  preload=(-x "LD_PRELOAD=$build/libmpi_wait_shim.so")
fi

variants=(new)
if [ -n "${BASE:-}" ]; then
  base_build=$(realpath "$BASE")
  [ -x "$base_build/velmo" ] || { echo "BASE: $base_build/velmo is missing" >&2; exit 2; }
  variants+=(base)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmo_run_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/synthetic_basin" "$n" 8 "$work" "$hours"
# The basin cells: those of the zone grid with a code.
cells=$(awk 'NR > 6 { for (i = 1; i <= NF; ++i) if ($i != -9999) ++c } END { print c + 0 }' \
  "$work/zones.asc")
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
echo "basin ${n} x ${n} (${cells} cells), ${hours} hourly steps, ${repeat} rounds," \
  "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %9s %9s %8s %7s %14s  %s\n' PxT "set-up[s]" "loop[s]" speed-up "eff[%]" \
  "cell-steps/s/c" "peak RSS per process [MiB] (rank 0 first)"
reference=""
declare -A best np_reference serial
declare -a lines
index=0
for ((round = 1; round <= repeat; ++round)); do
  for c in "${configs[@]}"; do
   for variant in "${variants[@]}"; do
    index=$((index + 1))
    np=${c%x*}
    threads=${c#*x}
    program="$build/velmo"
    label=$c
    if [ "$variant" = base ]; then
      program="$base_build/velmo"
      label="base $c"
    fi
    run="$work/run_${index}_${variant}_$c"
    mkdir -p "$run/output"
    cp "$work"/*.asc "$work"/*.txt "$work/basin.ctl" "$work/MpiSpeedFactor.dat" "$run/"
    sync
    # Every line of process 0's console with the time it arrived.
    if [ "$threads" = d ]; then
      unset OMP_NUM_THREADS
    else
      export OMP_NUM_THREADS=$threads
    fi
    (cd "$run" && perl -MTime::HiRes=time -e '
       my $start = time();
       open(my $out, "-|", @ARGV) or die;
       open(my $log, ">", "console.timed") or die;
       $| = 1;
       while (my $line = <$out>) { printf $log "%.6f %s", time() - $start, $line; }
       close($out);
       printf $log "\n%.6f END %d\n", time() - $start, $? >> 8;' \
       mpirun --oversubscribe --bind-to none --mca btl self,vader ${preload[@]+"${preload[@]}"} -np "$np" \
       bash -c '/usr/bin/time -f "%M" -o rss_${OMPI_COMM_WORLD_RANK} "$0" basin.ctl' \
       "$program")
    status=$(awk '$2 == "END" { print $3 }' "$run/console.timed")
    if [ "$status" != 0 ]; then
      echo "$label: the run ended with code $status; its console:" >&2
      tail -20 "$run/console.timed" >&2
      exit 1
    fi
    first=$(awk '/temperature +1\.1\.2001 0\. h/ { print $1; exit }' "$run/console.timed")
    total=$(awk '$2 == "END" { print $1 }' "$run/console.timed")
    [ -n "$first" ] || { echo "$label: no progress line of the first step" >&2; exit 1; }
    loop=$(echo "$total - $first" | bc -l)
    rss=""
    for ((r = 0; r < np; ++r)); do rss+="$(( $(tail -1 "$run/rss_$r") / 1024 )) "; done
    if [ ${#preload[@]} -gt 0 ]; then
      # The loop starts "first" seconds after the launch, the process's
      # buckets count from its MPI_Init: both end together at the end.
      rss+=" waits[%]:"
      for ((r = 0; r < np; ++r)); do
        rss+=" $(awk -v total="$total" -v first="$first" '
          $1 == "end" { end = $2; next } { t[NR] = $1; w[NR] = $2; n = NR }
          END { from = end - (total - first); for (i = 1; i <= n; ++i) if (t[i] >= from) s += w[i];
                printf "%.0f", 100 * s / (total - first) }' "$run/mpi_waits_$r")"
      done
    fi
    if [ "$c" = 1x1 ] && { [ -z "${serial[$variant]:-}" ] ||
      [ "$(echo "$loop < ${serial[$variant]}" | bc)" = 1 ]; }; then
      serial[$variant]=$loop
    fi
    if [ -z "${best[$label]:-}" ] || [ "$(echo "$loop < ${best[$label]}" | bc)" = 1 ]; then
      best[$label]=$loop
    fi
    cores=$((np * ${threads/d/0}))
    [ "$threads" != d ] || cores=$(nproc)
    speed=$(echo "${serial[$variant]} / $loop" | bc -l)
    printf '%-9s %9.2f %9.2f %8.2f %7.0f %14.3g  %s\n' "$label" "$first" "$loop" "$speed" \
      "$(echo "100 * $speed / $cores" | bc -l)" \
      "$(echo "$cells * $hours / $loop / $cores" | bc -l)" "$rss"
    # Files of one process (a name ending in _<rank>: the division, the
    # storage content files) are compared with the first run of as many
    # processes, all others with the first 1x1 run.
    [ -n "$reference" ] || reference="$run/output"
    [ -n "${np_reference[$np]:-}" ] || np_reference[$np]="$run/output"
    for f in "$reference"/* "${np_reference[$np]}"/*; do
      name=$(basename "$f")
      if [[ $name =~ _[0-9]+$ ]]; then
        [ "$f" = "${np_reference[$np]}/$name" ] || continue
        [ "$run/output" != "${np_reference[$np]}" ] || continue
        cmp -s "$f" "$run/output/$name" ||
          echo "  differs from the first ${np}-process run: $name"
      else
        [ "$f" = "$reference/$name" ] || continue
        [ "$run/output" != "$reference" ] || continue
        cmp -s "$f" "$run/output/$name" || echo "  differs from the first 1x1 run: $name"
      fi
    done
    for f in "$run/output"/*; do
      name=$(basename "$f")
      if [[ $name =~ _[0-9]+$ ]]; then
        [ -e "${np_reference[$np]}/$name" ] ||
          echo "  not written by the first ${np}-process run: $name"
      else
        [ -e "$reference/$name" ] || echo "  not written by the first 1x1 run: $name"
      fi
    done
    rm -f "$run"/*.asc "$run"/*.txt
    [ "$run/output" = "$reference" ] || [ "$run/output" = "${np_reference[$np]}" ] || rm -rf "$run"
   done
  done
done
echo "best loop time per configuration (speed-up and efficiency against the best 1x1):"
for variant in "${variants[@]}"; do
  prefix=""
  [ "$variant" = new ] || prefix="base "
  for c in "${configs[@]}"; do
    np=${c%x*}
    threads=${c#*x}
    cores=$((np * ${threads/d/0}))
    [ "$threads" != d ] || cores=$(nproc)
    speed=$(echo "${best[${prefix}1x1]} / ${best[$prefix$c]}" | bc -l)
    printf '%-9s %9.2f %8.2f %7.0f\n' "$prefix$c" "${best[$prefix$c]}" "$speed" \
      "$(echo "100 * $speed / $cores" | bc -l)"
  done
done
if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP"
  cp -r "$reference"/. "$KEEP"/
  echo "outputs of the first 1x1 run copied to $KEEP"
fi

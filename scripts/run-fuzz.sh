#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for the given
# number of seconds (default 60), starting from its seed corpus in
# tests/fuzz/corpus/<target>. New inputs go to build-fuzz/corpus/<target>;
# a crash, a leak of time (over 10 s for one input) or memory (2 GB) stops
# that target and leaves its input in build-fuzz/artifacts. The exit status
# is 1 when any target found something.
#   bash scripts/run-fuzz.sh [seconds] [target ...]
# VELMO_FUZZ_BUILD names another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(text_grid gif_grid control_symbols time_series)
fi
bash scripts/install-deps.sh
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Open MPI's own allocations are not ours to report; a finding must stop.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
. scripts/build-settings.sh
build="${VELMO_FUZZ_BUILD:-build-fuzz}"

phase "fuzz configure" cmake -S . -B "$build" $(generator "$build") "${build_settings[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_SANITIZE=ON -DVELMO_FUZZ=ON -DVELMO_TESTS=OFF \
  >/dev/null
phase "fuzz build" cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
# run-tests.sh builds the targets beside its sanitizer tests and runs them after.
if [ "${VELMO_FUZZ_ONLY_BUILD:-0}" = 1 ]; then exit 0; fi

# Each target is one process for the same time: they run side by side, as
# many at once as there are cores.
declare -A status=()
fuzz_all() {
  local first target k
  for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    local wave=("${targets[@]:first:jobs}") pids=()
    for target in "${wave[@]}"; do
      mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
      echo "fuzzing $target for $seconds s"
      "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
        "$build/corpus/$target" "tests/fuzz/corpus/$target" > "$build/fuzz_$target.log" 2>&1 &
      pids+=($!)
    done
    for k in "${!wave[@]}"; do
      status[${wave[k]}]=0
      wait "${pids[k]}" || status[${wave[k]}]=$?
    done
  done
}
phase "fuzz runs" fuzz_all

failed=()
for target in "${targets[@]}"; do
  if [ "${status[$target]}" != 0 ]; then
    failed+=("$target")
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target found a fault; its input: $(ls "$build/artifacts/$target")"
  else
    grep -E "^Done" "$build/fuzz_$target.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds} s each without a finding"

#!/usr/bin/env bash
# Builds Velmo and runs every test once, in a normal build (build/):
#   bash scripts/run-tests.sh
# With --ci (what .ci/run runs), then the sanitizer pass: every test again,
# against the program built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize, no benchmarks), and each fuzz
# target for 20 s from its seed corpus (scripts/run-fuzz.sh), so that a
# reader that breaks on bad input is caught here. The sanitizer build runs
# beside the normal tests, the fuzz build beside the sanitizer tests.
# --sanitize runs the sanitizer pass alone.
# Each phase reports its wall time and the processor time of everything it
# started.
set -euo pipefail
cd "$(dirname "$0")/.."
normal=1 sanitize=0 fuzz=0
case "${1:-}" in
  "") ;;
  --ci) sanitize=1 fuzz=1 ;;
  --sanitize) normal=0 sanitize=1 ;;
  *) echo "usage: bash scripts/run-tests.sh [--ci | --sanitize]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# A process that waits on another gives up its core. Open MPI does so by
# itself only where it counts fewer cores than processes, and a machine whose
# cores are limited by affinity or a quota shows it all of the host's:
# spinning there, three processes on two cores took 700 s for a collective
# test that takes 17 s when they yield.
export OMPI_MCA_mpi_yield_when_idle=1
. scripts/build-settings.sh

# A build started beside the tests of the phase before it, at the lowest
# priority: the tests wait on files and processes much of the time, and the
# build takes the cores they leave idle. Its output is shown when it ends.
pending=() pending_name=() pending_log=()
start_beside() {
  local name=$1 log=$2
  shift 2
  # A process group of its own, so that an early end takes the whole build.
  setsid nice -n 19 bash -c 'TIMEFORMAT="phase $0: %R s wall, %U s user, %S s system"; time "$@"' \
    "$name" "$@" >"$log" 2>&1 &
  pending+=($!) pending_name+=("$name") pending_log+=("$log")
}
trap 'for p in "${pending[@]}"; do kill -- "-$p" 2>/dev/null || true; done' EXIT
finish_beside() {
  local k status
  for k in "${!pending[@]}"; do
    status=0
    wait "${pending[k]}" || status=$?
    if [ "$status" != 0 ]; then
      cat "${pending_log[k]}"
      echo "${pending_name[k]} failed" >&2
      exit "$status"
    fi
    tail -n 1 "${pending_log[k]}"
  done
  pending=() pending_name=() pending_log=()
}

# The program's code is instrumented, optimised a little (at -O0 the
# numerical tests ran five to ten times slower, and -O1 keeps the frame
# pointers and the checks, so every report stays) and with its assertions
# on; line tables are all a report needs of the debug information. The
# tests' code is configured as in the normal build, so that the compiler
# cache serves it from there. The benchmarks are no test's: not built here.
sanitizer_configure() {
  phase "sanitizer configure" cmake -S . -B build-sanitize $(generator build-sanitize) \
    "${build_settings[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_SANITIZE=ON -DVELMO_PCH=ON \
    -DVELMO_BENCH=OFF "-DVELMO_PROGRAM_EXTRA_OPTIONS=-O1;-g1;-UNDEBUG" >/dev/null
}

if [ "$normal" = 1 ]; then
  # The tests parse the common headers once (see VELMO_PCH).
  phase "normal configure" cmake -S . -B build $(generator build) "${build_settings[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_PCH=ON >/dev/null
  phase "normal build" cmake --build build -j "$jobs"
  if [ "$sanitize" = 1 ]; then
    sanitizer_configure
    start_beside "sanitizer build" build-sanitize/build.log cmake --build build-sanitize -j "$jobs"
  fi
  phase "normal tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
  finish_beside
fi

if [ "$sanitize" = 1 ]; then
  if [ "$normal" = 0 ]; then
    sanitizer_configure
    phase "sanitizer build" cmake --build build-sanitize -j "$jobs"
  fi
  if [ "$fuzz" = 1 ]; then
    mkdir -p build-fuzz
    start_beside "fuzz build" build-fuzz/build.log env VELMO_FUZZ_ONLY_BUILD=1 \
      bash scripts/run-fuzz.sh
  fi
  # Open MPI's own allocations are not ours to report.
  phase "sanitizer tests" env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 900
  finish_beside
fi

if [ "$fuzz" = 1 ]; then
  bash scripts/run-fuzz.sh 20
fi

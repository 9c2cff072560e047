#!/usr/bin/env bash
# Builds Velmo and runs every test once, in a normal build (build/):
#   bash scripts/run-tests.sh
# With --ci (what .ci/run runs), then the sanitizer pass: every test built
# again with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize,
# no benchmarks), and each fuzz target for 20 s from its seed corpus
# (scripts/run-fuzz.sh), so that a reader that breaks on bad input is caught
# here. --sanitize runs the sanitizer pass alone.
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
. scripts/build-settings.sh

if [ "$normal" = 1 ]; then
  # The tests parse the common headers once (see VELMO_PCH).
  phase "normal configure" cmake -S . -B build $(generator build) "${build_settings[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_PCH=ON >/dev/null
  phase "normal build" cmake --build build -j "$jobs"
  phase "normal tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
fi

if [ "$sanitize" = 1 ]; then
  # Open MPI's own allocations are not ours to report.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The program's code is instrumented, optimised a little (at -O0 the
  # numerical tests ran five to ten times slower, and -O1 keeps the frame
  # pointers and the checks, so every report stays) and with its assertions
  # on; line tables are all a report needs of the debug information. The
  # tests' code is configured as in the normal build, so that the compiler
  # cache serves it from there. The benchmarks are no test's: not built here.
  phase "sanitizer configure" cmake -S . -B build-sanitize $(generator build-sanitize) \
    "${build_settings[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_SANITIZE=ON -DVELMO_PCH=ON \
    -DVELMO_BENCH=OFF "-DVELMO_PROGRAM_EXTRA_OPTIONS=-O1;-g1;-UNDEBUG" >/dev/null
  phase "sanitizer build" cmake --build build-sanitize -j "$jobs"
  phase "sanitizer tests" ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 900
fi

if [ "$fuzz" = 1 ]; then
  bash scripts/run-fuzz.sh 20
fi

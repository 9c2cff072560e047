#!/usr/bin/env bash
# Builds Velmo and runs every test: once as a normal build and once with
# AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target for
# 20 s from its seed corpus, so that a reader that breaks on bad input is
# caught here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
jobs=$(nproc)

# Ninja starts a layer's sources before the layer below is linked; a build
# folder made earlier keeps its own generator.
generator() { [ -f "$1/CMakeCache.txt" ] || echo "-GNinja"; }

# The tests parse the common headers once (see VELMO_PCH).
cmake -S . -B build $(generator build) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_PCH=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

# Open MPI's own allocations are not ours to report.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Optimised a little: at -O0 the numerical tests ran five to ten times slower,
# and -O1 keeps the frame pointers and the checks, so every report stays.
# The benchmarks are no test's: not built here.
cmake -S . -B build-sanitize $(generator build-sanitize) -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON \
  -DVELMO_BENCH=OFF -DVELMO_PCH=ON \
  "-DCMAKE_C_FLAGS_DEBUG=-O1 -g" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 900)

bash scripts/run-fuzz.sh 20

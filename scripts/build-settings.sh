# Sourced by run-tests.sh and run-fuzz.sh: what their builds share.
jobs=$(nproc)

# Ninja starts a layer's sources before the layer below is linked; a build
# folder made earlier keeps its own generator.
generator() { [ -f "$1/CMakeCache.txt" ] || echo "-GNinja"; }

# ccache keeps every object compiled on this machine (in ~/.cache/ccache
# unless CCACHE_DIR says otherwise), so that a second run, or CI after a
# build here, compiles only what changed. Paths below the checkout are taken
# relative to it, so that another clone finds the same objects; the tests'
# precompiled header is cached only with the two sloppinesses.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
# The layers and the test executables compile in batches of their sources
# (VELMO_UNITY): a build from scratch takes half the time.
build_settings=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DVELMO_UNITY=ON)

# The wall time of a phase and the processor time of everything it started.
phase() {
  local name=$1
  shift
  local TIMEFORMAT="phase $name: %R s wall, %U s user, %S s system"
  time "$@"
}

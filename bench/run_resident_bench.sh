#!/usr/bin/env bash
# Builds kestran and the resident benchmark the way tools/build.sh configures a
# build (its default build type, RelWithDebInfo; the folder `build` unless told
# otherwise), then runs the benchmark, which prints its figures.
#
#   bench/run_resident_bench.sh [BUILD_DIR [CMAKE_ARG...]] [-- RESIDENT_BENCH_OPTION...]
#
# For example `bench/run_resident_bench.sh build -- --samples 5000 --idle-seconds 120`.
# A run takes about two minutes: a minute of idling, 2000 keystrokes each through
# kestran, a plain pseudo-terminal and tmux, and three rounds of a 100 MB cat in
# each; `-- --idle-seconds 10 --samples 500 --rounds 1` takes about half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=()
if [[ $# -gt 0 && $1 != -- ]]; then
  build_dir=$1
  shift
fi
while [[ $# -gt 0 && $1 != -- ]]; do
  cmake_args+=("$1")
  shift
done
[[ ${1:-} == -- ]] && shift

cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
cached_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [[ -n $cached_type && $cached_type != RelWithDebInfo ]]; then
  echo "note: $build_dir is configured as $cached_type, not RelWithDebInfo" >&2
fi
cmake --build "$build_dir" -j "$(nproc)" --target kestran resident_bench >/dev/null
exec "$build_dir/bench/resident_bench" "$@"

#!/usr/bin/env bash
# Builds kestran and the monitor benchmark the way tools/build.sh configures a
# build (its default build type, RelWithDebInfo; the folder `build` unless told
# otherwise), then runs the benchmark, which prints its figures.
#
#   bench/run_monitor_bench.sh [BUILD_DIR [CMAKE_ARG...]] [-- MONITOR_BENCH_OPTION...]
#
# For example `bench/run_monitor_bench.sh build -- --calls 500 --idle-seconds 120`.
# Only the two targets the benchmark needs are built, so that work in progress
# elsewhere in the tree does not stop it. A run takes about fifteen minutes: 200
# calls of a little over a second each in the wait box and again with the large
# book, a minute of idling, 200 quick calls with the viewer open and 200 of about
# two seconds each during a window; `-- --calls 60 --idle-seconds 10` takes about
# five.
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
cmake --build "$build_dir" -j "$(nproc)" --target kestran monitor_bench >/dev/null
exec "$build_dir/bench/monitor_bench" "$@"

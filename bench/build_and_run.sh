#!/usr/bin/env bash
# Builds kestran and one benchmark the way tools/build.sh configures a build (its
# default build type, RelWithDebInfo; the folder `build` unless told otherwise),
# then runs the benchmark, which prints its figures. The run_*_bench.sh scripts
# call it with their benchmark's name.
#
#   bench/build_and_run.sh BENCHMARK [BUILD_DIR [CMAKE_ARG...]] [-- BENCHMARK_OPTION...]
#
# Only kestran and the benchmark are built, so that work in progress elsewhere in
# the tree does not stop it.
set -euo pipefail
cd "$(dirname "$0")/.."

benchmark=$1
shift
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
cmake --build "$build_dir" -j "$(nproc)" --target kestran "$benchmark" >/dev/null
exec "$build_dir/bench/$benchmark" "$@"

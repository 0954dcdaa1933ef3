#!/usr/bin/env bash
# Builds kestran and the NCID source benchmark (bench/build_and_run.sh) and runs it;
# it prints its figures.
#
#   bench/run_ncid_source_bench.sh [BUILD_DIR [CMAKE_ARG...]] [-- --calls N]
#
# 100 calls take about a quarter of a minute.
exec "$(dirname "$0")/build_and_run.sh" ncid_source_bench "$@"

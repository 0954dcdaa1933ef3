#!/usr/bin/env bash
# Builds kestran and the resident benchmark (RelWithDebInfo, in `build` unless told
# otherwise: bench/build_and_run.sh) and runs it; it prints its figures.
#
#   bench/run_resident_bench.sh [BUILD_DIR [CMAKE_ARG...]] [-- RESIDENT_BENCH_OPTION...]
#
# For example `bench/run_resident_bench.sh build -- --samples 5000 --idle-seconds 120`.
# A run takes about two minutes: a minute of idling, 2000 keystrokes each through
# kestran, a plain pseudo-terminal and tmux, and three rounds of a 100 MB cat in
# each; `-- --idle-seconds 10 --samples 500 --rounds 1` takes about half a minute.
exec "$(dirname "$0")/build_and_run.sh" resident_bench "$@"

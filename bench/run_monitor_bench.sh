#!/usr/bin/env bash
# Builds kestran and the monitor benchmark (RelWithDebInfo, in `build` unless told
# otherwise: bench/build_and_run.sh) and runs it; it prints its figures.
#
#   bench/run_monitor_bench.sh [BUILD_DIR [CMAKE_ARG...]] [-- MONITOR_BENCH_OPTION...]
#
# For example `bench/run_monitor_bench.sh build -- --calls 500 --idle-seconds 120`.
# A run takes about fifteen minutes: 200 calls of a little over a second each in
# the wait box and again with the large book, a minute of idling, 200 quick calls
# with the viewer open, 200 of about two seconds each during a window, and the
# calls again with 100 idle NCID clients; `-- --calls 60 --idle-seconds 10` takes
# about five.
# `-- --headless-only 1` runs only the headless monitor's NCID rounds (a minute or
# two): the time to CID: at a client, CPU and system calls per call (strace).
#
# The system calls are counted by Debian's strace, installed here when missing.
if ! command -v strace >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get install -y strace >/dev/null
  else
    sudo apt-get install -y strace >/dev/null || echo "note: strace is not installed" >&2
  fi
fi
exec "$(dirname "$0")/build_and_run.sh" monitor_bench "$@"

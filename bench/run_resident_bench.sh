#!/usr/bin/env bash
# Builds kestran and the resident benchmark (RelWithDebInfo, in `build` unless told
# otherwise: bench/build_and_run.sh) and runs it; it prints its figures.
#
#   bench/run_resident_bench.sh [BUILD_DIR [CMAKE_ARG...]] [-- RESIDENT_BENCH_OPTION...]
#
# For example `bench/run_resident_bench.sh build -- --samples 5000 --idle-seconds 120`.
# A run takes about two minutes: a minute of idling, 2000 keystrokes each through
# kestran, a plain pseudo-terminal, tmux and GNU screen, and three rounds of a 100 MB
# cat in each; `-- --idle-seconds 10 --samples 500 --rounds 1` takes about half a
# minute.
#
# GNU screen is measured beside tmux: Debian's screen is installed here when missing.
if ! command -v screen >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get install -y screen >/dev/null
  else
    sudo apt-get install -y screen >/dev/null || echo "note: GNU screen is not installed" >&2
  fi
fi
exec "$(dirname "$0")/build_and_run.sh" resident_bench "$@"

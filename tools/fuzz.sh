#!/usr/bin/env bash
# Fuzzes the Caller-ID receiver with libFuzzer for a bounded time: a clang build
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz, then the
# receiver_fuzz target on its corpus. New inputs it finds go to a scratch corpus,
# so the checked-in corpus stays small; a crash leaves its input in build-fuzz.
#   tools/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build_dir=build-fuzz

CXX=clang++ CC=clang cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRAN_FUZZ=ON -DKESTRAN_SANITIZE=ON -DKESTRAN_WERROR=ON >/dev/null
cmake --build "$build_dir" --target receiver_fuzz -j "$(nproc)"

scratch_corpus="$build_dir/fuzz-corpus"
mkdir -p "$scratch_corpus"
fuzzer="$(realpath "$build_dir/tests/callerid/receiver_fuzz")"
cd "$build_dir"
# The target's program directory (names.dat, the call log) goes under the build.
mkdir -p tmp
TMPDIR="$PWD/tmp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$fuzzer" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$(basename "$scratch_corpus")" ../tests/callerid/fuzz/corpus

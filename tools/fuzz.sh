#!/usr/bin/env bash
# Fuzzes every parser of outside bytes with libFuzzer for a bounded time: a clang
# build with AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz, then
# each fuzz target (tests/*/fuzz/NAME.cpp) on its corpus (NAME_corpus beside it)
# for SECONDS. New inputs a target finds go to a scratch corpus, so the checked-in
# corpora stay small; a crash leaves its input in build-fuzz and ends the run
# with a failure, after the other targets have had their turn.
#   tools/fuzz.sh [SECONDS] [TARGET...]   (default 60 seconds, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build_dir=build-fuzz

sources=(tests/*/fuzz/*_fuzz.cpp)
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for source in "${sources[@]}"; do targets+=("$(basename "$source" .cpp)"); done
fi

CXX=clang++ CC=clang cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRAN_FUZZ=ON -DKESTRAN_SANITIZE=ON -DKESTRAN_WERROR=ON >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc)"

# The targets' program directories and sockets go under the build.
mkdir -p "$build_dir/tmp"
failed=()
for target in "${targets[@]}"; do
  source=$(ls tests/*/fuzz/"$target".cpp)
  folder=$(dirname "$(dirname "$source")")  # tests/callerid
  fuzzer="$(realpath "$build_dir/$folder/$target")"
  corpus="$(realpath "$(dirname "$source")")/${target}_corpus"
  scratch="$build_dir/fuzz-corpus/$target"
  mkdir -p "$scratch" "$corpus"
  echo "=== $target: ${seconds} s ==="
  if ! (cd "$build_dir" && TMPDIR="$PWD/tmp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$fuzzer" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$target-" "fuzz-corpus/$target" "$corpus"); then
    failed+=("$target")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found a fault in: ${failed[*]} (inputs in $build_dir)" >&2
  exit 1
fi

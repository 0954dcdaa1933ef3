#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy, whose findings are errors) over every source of a
# built tree, through its compile_commands.json, and over the tree's headers they
# include. Fails when any file has a finding.
#   tools/tidy.sh [BUILD_DIR]   (default build; built first, for the generated headers)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "tidy: no $build_dir/compile_commands.json; build the tree first (tools/build.sh $build_dir)" >&2
  exit 1
fi
# The database may be GCC's: a warning option clang does not know is no finding.
run-clang-tidy -quiet -j "$(nproc)" -p "$build_dir" -extra-arg=-Wno-unknown-warning-option

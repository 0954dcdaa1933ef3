#!/usr/bin/env bash
# Fails, naming each file and line, when a C++ source or header of the tree is not
# as clang-format (.clang-format) would write it. `clang-format -i FILE` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' |
  xargs -0 clang-format --dry-run -Werror

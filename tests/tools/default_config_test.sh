#!/usr/bin/env bash
# kestran-default-config as a user runs it: --help and -h print the usage and write
# nothing, a name that begins with "-" is refused as an unknown option and no file
# is left under it, and a plain name gets the 616-byte record.
#   default_config_test.sh KESTRAN_DEFAULT_CONFIG
set -euo pipefail
tool="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
fail() { echo "FAILED: $*"; ls -la; exit 1; }

for option in --help -h; do
  output="$("$tool" "$option")" || fail "$option ended with status $?"
  [[ "$output" == usage:* ]] || fail "$option printed: $output"
done
for name in -x.cfg --helpme -; do
  status=0
  output="$("$tool" "$name" 2>&1)" || status=$?
  [ "$status" -eq 2 ] || fail "$name ended with status $status"
  [[ "$output" == *"unknown option $name"* ]] || fail "$name printed: $output"
done
status=0
"$tool" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "no argument ended with status $status"
[ -z "$(ls -A)" ] || fail "files were left behind"

"$tool" kestran.cfg || fail "kestran.cfg was not written"
"$tool" ./-odd.cfg || fail "./-odd.cfg was not written"
[ "$(stat -c %s kestran.cfg)" -eq 616 ] || fail "kestran.cfg is not 616 bytes"
cmp -s kestran.cfg ./-odd.cfg || fail "the two records differ"
echo "kestran-default-config takes --help and refuses option-like names"

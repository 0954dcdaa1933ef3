#!/usr/bin/env bash
# The shipped texts say what this version does: no sentence left from before /I
# and /U were built, the units' group and place as they are, and --help of a build
# (whose man page is not installed) not pointing at `man kestran`.
#   texts_test.sh SOURCE_DIR KESTRAN_BINARY
set -euo pipefail
source_dir="$1"
binary="$2"
failed=0
stale() {  # stale FILE TEXT: the file must not say TEXT
  if grep -qF -- "$2" "$source_dir/$1"; then
    echo "FAILED: $1 still says: $2"
    failed=1
  fi
}
stale docs/kestran.1 "there is none in this version"
stale docs/kestran.1 "A mode this version cannot carry out"
stale docs/manual.txt "option /I (not"
stale docs/manual.txt "A mode this version cannot carry out"
stale docs/manual.txt "only flashes up"
stale docs/manual.txt "beside the kestran program"
stale docs/manual.txt "Both expect the program in /usr/local/bin"
stale docs/manual.txt "group dialout for the modem"
stale docs/manual.txt "\"sudo cmake --install build\""
stale README.md "(a headless \`/I\`)"
stale README.md "group \`dialout\`)"
stale README.md "3 for a mode that is not available"
stale tools/systemd/kestran.service "cp kestran.service /etc/systemd/system/ &&"
stale tools/systemd/kestran-user.service "#   cp kestran-user.service"

help="$("$binary" --help)"
if [[ "$help" == *"man kestran"* ]]; then
  echo "FAILED: --help of a build without its man page suggests man kestran"
  failed=1
fi
[[ "$help" == *"The manual: kestran /?."* ]] || { echo "FAILED: --help: $help"; failed=1; }
[ "$failed" -eq 0 ] && echo "the texts are this version's"
exit "$failed"

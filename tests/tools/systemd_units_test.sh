#!/usr/bin/env bash
# The shipped systemd units as systemd itself reads them: `systemd-analyze verify`
# on copies whose ExecStart names the kestran just built (verify wants the program
# to exist). Exit 77 (skipped) where systemd-analyze is missing.
#   systemd_units_test.sh SOURCE_DIR KESTRAN_BINARY
set -euo pipefail
source_dir="$1"
binary="$2"
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: the units are not verified"
  exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for unit in kestran.service kestran-user.service; do
  sed "s|^ExecStart=/usr/local/bin/kestran |ExecStart=$binary |" \
    "$source_dir/tools/systemd/$unit" > "$scratch/$unit"
  grep -q "^ExecStart=$binary --headless /I$" "$scratch/$unit"
  grep -q "^Type=notify$" "$scratch/$unit"
done
grep -q "^SupplementaryGroups=dialout$" "$scratch/kestran.service"
# systemd-analyze only warns about an unknown or bad setting: every line naming the
# unit fails the test.
output="$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$scratch/kestran.service" 2>&1)" || {
  echo "$output"; exit 1; }
echo "$output" | { grep -i "kestran" && exit 1; true; }
# A user manager needs a runtime directory, which a test machine may not have.
mkdir -m 0700 "$scratch/run"
output="$(XDG_RUNTIME_DIR="$scratch/run" SYSTEMD_LOG_LEVEL=warning systemd-analyze --user verify --man=no "$scratch/kestran-user.service" 2>&1)" || {
  echo "$output"; exit 1; }
echo "$output" | { grep -i "kestran" && exit 1; true; }
echo "both units verified"

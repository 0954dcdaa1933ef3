#!/usr/bin/env bash
# Installs what is missing, builds, and runs KESTRAN's main job: the foreground
# monitor (/N) in the build's program directory (build/bin), on the project's modem
# simulator, which places a call every 40 seconds. ESC ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
bin="$PWD/build/bin"

[ -f "$bin/kestran.cfg" ] || "$bin/kestran-default-config" "$bin/kestran.cfg"
if [ ! -f "$bin/names.dat" ]; then
  printf '8475550001,U.S. Robotics Sales\r\n312555????,Chicago office\r\n' > "$bin/names.dat"
fi

# The simulated modem on COM1 of the program directory.
simulator_log="$(mktemp)"
"$bin/kestran-modem-sim" --link "$bin/COM1" --script tools/demo/calls.txt --loop \
  </dev/null >"$simulator_log" 2>&1 &
simulator=$!
trap 'kill "$simulator" 2>/dev/null; wait "$simulator" 2>/dev/null; rm -f "$simulator_log"' EXIT
for _ in $(seq 50); do
  [ -e "$bin/COM1" ] && break
  sleep 0.1
done
if [ ! -e "$bin/COM1" ]; then
  echo "demo: the modem simulator did not start:" >&2
  cat "$simulator_log" >&2
  exit 1
fi

"$bin/kestran" /N

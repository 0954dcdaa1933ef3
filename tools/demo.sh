#!/usr/bin/env bash
# Installs what is missing, builds, and runs KESTRAN's main job in the build's
# program directory (build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
bin=build/bin
[ -f "$bin/kestran.cfg" ] || "$bin/kestran-default-config" "$bin/kestran.cfg"
exec "$bin/kestran" /Q

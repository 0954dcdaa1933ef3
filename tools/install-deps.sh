#!/usr/bin/env bash
# Installs the Debian packages KESTRAN builds and tests with, when any is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libncurses-dev libtermkey-dev libvterm-dev libinih-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  groff-base man-db
  # Print queues (optional at build time), and the IPP printer with the message bus
  # its client needs, which the printing test starts on localhost.
  libcups2-dev cups-ipp-utils dbus-daemon
  # MQTT (optional at build time), the broker and client the MQTT tests start, and
  # openssl for the certificates of their TLS broker.
  libmosquitto-dev mosquitto mosquitto-clients openssl
  # The web page's HTTP server (optional at build time), and the browser its
  # end-to-end test drives (skipped without them).
  libmicrohttpd-dev chromium chromium-driver python3-selenium
  # Jinja, to render the Home Assistant templates KESTRAN publishes as it does.
  python3-jinja2
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"

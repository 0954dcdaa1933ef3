#!/usr/bin/env bash
# Builds a copy of the tree and runs its unit tests as a user without privileges, so
# that the tests of file modes and permissions run instead of skipping as they do
# for root. Run as root, it creates the system user kestran-ci when it is missing
# and works in a folder that user owns; run as anyone else, it is that user.
#   tools/test_unprivileged.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
readonly user=kestran-ci

# As root, under /tmp, which every user can reach (root's TMPDIR may not be).
base="${TMPDIR:-/tmp}"
[ "$(id -u)" -ne 0 ] || base=/tmp
work="$(mktemp -d "$base/kestran-unprivileged.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The tracked and new files as they are now, without any build folder.
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- -cf - | tar -xf - -C "$work"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$user"
  fi
  chown -R "$user:$user" "$work"
  as_user=(runuser -u "$user" --)
fi

# The tests' own folders go under /tmp, as for every user.
"${as_user[@]}" env -u XDG_RUNTIME_DIR HOME="$work" TMPDIR=/tmp \
  bash -c 'cd "$1" && shift && tools/build.sh build "$@" &&
           ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 -L unit' \
  test_unprivileged "$work" "$@"

#!/usr/bin/env bash
# Builds the Debian packages of the committed source twice in a fresh Debian
# 12 minbase root (scripts/fresh-root.sh), as a packager would: `apt-get
# build-dep ./`, then `dpkg-buildpackage -us -uc -b` in two clones in
# different folders, one after the other, the second with another time zone
# and umask. Every .deb must come out byte for byte the same; the checksums
# of both builds are printed, and for a .deb that differs, the files inside
# it that differ. Needs root (fresh-root.sh does).
#
#   scripts/check-reproducible.sh
#
#   KVORLIN_JOBS  parallel build jobs (default: the cores, at most 6)
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
root=$(cd "$(dirname "$0")/.." && pwd)

# Second stage, inside the fresh root, as root, in the clone (~/kvorlin).
if [ "${1:-}" = --inside ]; then
  [ $# -eq 2 ] || exit 2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get build-dep -y -qq ./ >/tmp/build-dep.log 2>&1 || { tail -n 20 /tmp/build-dep.log >&2; exit 1; }
  # The tests run in CI on their own; nocheck keeps them out of both builds.
  export DEB_BUILD_OPTIONS="nocheck parallel=$2"
  one=/tmp/one/kvorlin
  two=/var/tmp/the-second/build/of-kvorlin/src
  for dir in "$one" "$two"; do
    if [ "$dir" = "$two" ]; then umask 0002; export TZ=Asia/Vladivostok; fi
    git clone -q . "$dir"
    start=$SECONDS
    (cd "$dir" && dpkg-buildpackage -us -uc -b >"$dir.log" 2>&1) ||
      { tail -n 30 "$dir.log" >&2; echo "check-reproducible: dpkg-buildpackage failed in $dir" >&2; exit 1; }
    echo "check-reproducible: built in $dir in $((SECONDS - start)) s:"
    (cd "$(dirname "$dir")" && sha256sum ./*.deb) | tee "$dir.sums"
  done
  if cmp -s "$one.sums" "$two.sums"; then
    echo "check-reproducible: OK: both builds gave the same bytes"
    exit 0
  fi
  for deb in "$(dirname "$one")"/*.deb; do
    other=$(dirname "$two")/$(basename "$deb")
    cmp -s "$deb" "$other" && continue
    echo "check-reproducible: $(basename "$deb") differs; the files inside it that differ:" >&2
    mkdir -p "/tmp/x1/${deb##*/}" "/tmp/x2/${deb##*/}"
    dpkg-deb -R "$deb" "/tmp/x1/${deb##*/}"
    [ -f "$other" ] && dpkg-deb -R "$other" "/tmp/x2/${deb##*/}"
    diff -rq "/tmp/x1/${deb##*/}" "/tmp/x2/${deb##*/}" >&2 || true
  done
  echo "check-reproducible: FAILED: the two builds differ" >&2
  exit 1
fi

[ "$(id -u)" -eq 0 ] || { echo "check-reproducible.sh: needs root (scripts/fresh-root.sh makes a root with debootstrap)" >&2; exit 1; }
jobs=${KVORLIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 6 ] && jobs=6
bash "$root/scripts/fresh-root.sh" --copy "$self" -- "bash ~/check-reproducible.sh --inside $jobs"

#!/usr/bin/env bash
# Builds the Debian package of Кворлин into build-package/ (or
# $KVORLIN_PACKAGE_BUILD_DIR) and prints its path: kvorlin_<version>_amd64.deb,
# its Depends worked out by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVORLIN_PACKAGE_BUILD_DIR:-$root/build-package}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
"$root/scripts/setup-debian.sh" package
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVORLIN_BUILD_TESTS=OFF \
  -DKVORLIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
rm -f "$build"/kvorlin_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/kvorlin_*_*.deb

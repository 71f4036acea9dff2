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
# Debian's own compiler and linker flags, hardening included, as a package
# built by dpkg-buildpackage would get them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVORLIN_BUILD_TESTS=OFF \
  -DKVORLIN_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
rm -f "$build"/kvorlin_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/kvorlin_*_*.deb

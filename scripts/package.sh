#!/usr/bin/env bash
# Builds the Debian source and binary packages of Кворлин with
# dpkg-buildpackage (debian/) into build-package/ (or
# $KVORLIN_PACKAGE_BUILD_DIR), and prints the path of the program's package,
# kvorlin_<version>_amd64.deb, relative to the folder it was started in.
# Beside it: the -dbgsym package, the source package (.dsc, .tar.xz), the
# .buildinfo and the .changes.
#
# The build works on a copy of what git tracks in the clone, uncommitted
# changes included (files git does not know are left out), so that build
# folders never reach the source package; the version and the time stamps
# of every file come from debian/changelog.
#
#   KVORLIN_PACKAGE_BUILD_DIR  folder of the packages (default: build-package/)
#   KVORLIN_JOBS               parallel build jobs (default: the cores, at most 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KVORLIN_PACKAGE_BUILD_DIR:-$root/build-package}
jobs=${KVORLIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 6 ] && jobs=6
"$root/scripts/setup-debian.sh" package

mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
# dpkg-buildpackage writes the packages into the folder above the source.
src=$out/kvorlin-$version
rm -rf "$src" "$out"/kvorlin_* "$out"/kvorlin-dbgsym_*
mkdir -p "$src"
# A commit of the work tree's tracked files as they are now (HEAD when nothing changed).
tree=$(git -C "$root" stash create)
git -C "$root" archive "${tree:-HEAD}" | tar -x -C "$src"
log=$out/dpkg-buildpackage.log
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -us -uc >"$log" 2>&1); then
  tail -n 30 "$log" >&2
  echo "package.sh: dpkg-buildpackage failed; its output is in $log" >&2
  exit 1
fi
rm -rf "$src"
realpath --relative-to=. "$out/kvorlin_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb"

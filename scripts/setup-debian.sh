#!/usr/bin/env bash
# Installs the Debian 12 packages that one use of Кворлин needs, when some are
# missing. Safe to run again: it installs only what is absent.
#
#   scripts/setup-debian.sh [PROFILE...]
#
# Profiles (default: test):
#   run       building and starting the program
#   headless  starting it without a display: a virtual X server served over VNC
#   test      everything the tests need (run and headless included)
#   bench     building and running the benchmarks
#   fresh-root  making a fresh Debian root for CI (scripts/fresh-root.sh)
#   package   building the Debian package (scripts/package.sh: dpkg-buildpackage
#             with debhelper), with lintian
#   window-check  reading the installed program's window in a virtual X server
#             through AT-SPI, with a screenshot (.ci/check-installed-layout.sh)
#
# apt's output goes to build-setup.log in the clone; its path is printed when
# apt fails. As another user than root, apt-get runs through sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# One list per profile; a profile's packages are installed with --no-install-recommends.
# The program's platform plugins, xcb and offscreen, come with libqt6gui6.
# The tests and the benchmarks of the register start throw-away clusters with
# the server binaries of package postgresql; the program needs only libpq.
run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n libgl-dev libxcb1-dev zlib1g-dev libpq-dev
  fonts-dejavu-core fonts-liberation2
)
headless_packages=(
  xvfb xauth x11vnc openbox x11-xkb-utils x11-utils
)
test_packages=(
  googletest libgtest-dev libgmock-dev
  xdotool imagemagick wmctrl xclip
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  python3 python3-pycryptodome python3-xlib iproute2 procps acl attr bindfs
  clang libclang-rt-14-dev
  postgresql
  desktop-file-utils appstream lintian dpkg-dev file debootstrap shellcheck
)
bench_packages=(
  libbenchmark-dev python3 xvfb xdotool xclip postgresql
)
fresh_root_packages=(
  debootstrap
)
# What debian/control's Build-Depends names beyond the run profile's compiler
# and Qt, and the checks of the built package.
package_packages=(
  debhelper dpkg-dev build-essential fakeroot file lintian libgtest-dev libgmock-dev
)
window_check_packages=(
  xvfb xauth x11-apps xdotool
  dbus-daemon dbus-bin at-spi2-core python3 python3-pyatspi
)

declare -A purpose=(
  [run]="building and starting Кворлин"
  [headless]="showing it without a display (Xvfb, x11vnc)"
  [test]="testing Кворлин"
  [bench]="benchmarking Кворлин"
  [fresh-root]="making a fresh Debian root (scripts/fresh-root.sh)"
  [package]="building the Debian package (scripts/package.sh)"
  [window-check]="reading the installed program's window"
)

[ $# -gt 0 ] || set -- test
wanted=()
why=()
for profile in "$@"; do
  case $profile in
    run) wanted+=("${run_packages[@]}") ;;
    headless) wanted+=("${headless_packages[@]}") ;;
    test) wanted+=("${run_packages[@]}" "${headless_packages[@]}" "${test_packages[@]}") ;;
    bench) wanted+=("${run_packages[@]}" "${bench_packages[@]}") ;;
    fresh-root) wanted+=("${fresh_root_packages[@]}") ;;
    package) wanted+=("${run_packages[@]}" "${package_packages[@]}") ;;
    window-check) wanted+=("${window_check_packages[@]}") ;;
    *) echo "setup-debian.sh: unknown profile '$profile' (run, headless, test, bench, fresh-root, package, window-check)" >&2
       exit 2 ;;
  esac
  why+=("${purpose[$profile]}")
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo resets the environment, so the frontend setting goes on apt-get's own
# command line; several installs may run at once, so each waits for the lock.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup-debian.sh: these packages are missing and installing them needs root (sudo is not installed): ${missing[*]}" >&2
    exit 1
  fi
  apt=(sudo "${apt[@]}")
fi

log=$root/build-setup.log
for_what=${why[0]}
for w in "${why[@]:1}"; do for_what+=" and $w"; done
echo "Installing ${#missing[@]} Debian packages for $for_what (apt-get output: $log): ${missing[*]}"
: >"$log"
fail() {
  echo "setup-debian.sh: $1 failed; apt-get's output is in $log:" >&2
  tail -n 15 "$log" >&2
  exit 1
}
# apt-get update takes no lock timeout of its own: wait for another update to end.
updated=""
for _ in 1 2 3 4 5 6; do
  if "${apt[@]}" update >>"$log" 2>&1; then updated=1; break; fi
  grep -q "Could not get lock" "$log" || break
  sleep 10
done
[ -n "$updated" ] || fail "apt-get update"
"${apt[@]}" install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || fail "apt-get install"
count=$(grep -Eo '[0-9]+ newly installed' "$log" | grep -Eo '^[0-9]+' | tail -n 1)
echo "Installed ${count:-?} packages, dependencies included."

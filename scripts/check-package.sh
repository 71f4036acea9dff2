#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh), checks the source and the
# binary packages with lintian (no error, no warning), then installs the
# program's package with `apt install ./kvorlin_<version>_amd64.deb` in a
# fresh Debian 12 minbase root (scripts/fresh-root.sh) and checks it there:
# `kvorlin --version` prints the version, `kvorlin --help` comes in Russian
# (Qt's own translation, the one its dialogs use), the menu entry, the icon,
# the manual pages, the sample and the description of the file format are
# installed, the package's own test (debian/tests/start-sample: the program
# started under Xvfb on the installed sample) passes once qt6-qpa-plugins,
# which apt installs as a recommendation of Qt, is removed, and `apt remove`
# leaves none of the package's files behind.
# Needs root (fresh-root.sh does); ends with 0 only when every check passed.
#
#   scripts/check-package.sh
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
root=$(cd "$(dirname "$0")/.." && pwd)

# Second stage, inside the fresh root, as root, in the clone (~/kvorlin).
if [ "${1:-}" = --inside ]; then
  deb=$2 version=$3
  export DEBIAN_FRONTEND=noninteractive
  fail() { echo "check-package: FAILED: $*" >&2; exit 1; }
  apt-get update -qq
  apt install -y -q "$deb" 2>&1 | tail -n 3
  # The check's own tools, not the package's dependencies (debian/tests/control names them).
  apt-get install -y -qq --no-install-recommends xvfb xauth xdotool >/dev/null
  printed=$(kvorlin --version) || fail "kvorlin --version ended with status $?"
  [ "$printed" = "kvorlin $version" ] || fail "kvorlin --version printed '$printed'"
  # Qt's parser texts come from the same Russian translation as Qt's dialogs.
  usage=$(kvorlin --help | head -n 1)
  [ "${usage%% *}" = "Использование:" ] || fail "kvorlin --help is not in Russian: '$usage'"
  for f in /usr/share/qt6/translations/qtbase_ru.qm \
           /usr/share/icons/hicolor/scalable/apps/kvorlin.svg \
           /usr/share/icons/hicolor/48x48/apps/kvorlin.png \
           /usr/share/applications/example.kvorlin.Kvorlin.desktop \
           /usr/share/metainfo/example.kvorlin.Kvorlin.metainfo.xml \
           /usr/share/man/man1/kvorlin.1.gz /usr/share/man/ru/man1/kvorlin.1.gz \
           /usr/share/doc/kvorlin/copyright /usr/share/doc/kvorlin/changelog.gz; do
    [ -s "$f" ] || fail "$f is not installed"
  done
  cmp examples/applicants.dat /usr/share/doc/kvorlin/examples/applicants.dat || fail "the installed sample is not examples/applicants.dat"
  cmp docs/data-file-format.md /usr/share/doc/kvorlin/data-file-format.md || fail "the installed format description is not docs/data-file-format.md"
  cmp docs/recovery-file-format.md /usr/share/doc/kvorlin/recovery-file-format.md || fail "the installed recovery copy format is not docs/recovery-file-format.md"
  cmp docs/register-file-format.md /usr/share/doc/kvorlin/register-file-format.md || fail "the installed register file format is not docs/register-file-format.md"
  cmp examples/applicants.kvorlin-register /usr/share/doc/kvorlin/examples/applicants.kvorlin-register || fail "the installed sample register file is not examples/applicants.kvorlin-register"
  zcat /usr/share/man/man1/kvorlin.1.gz | grep -q '^\.SH NAME$' || fail "the default manual page is not the English one"
  # libqt6gui6 recommends qt6-qpa-plugins, so apt brings it in; the program
  # must start without it, since the package does not depend on it.
  if dpkg-query -W -f='${Status}' qt6-qpa-plugins 2>/dev/null | grep -q "install ok installed"; then
    dpkg --remove qt6-qpa-plugins >/dev/null || fail "qt6-qpa-plugins cannot be removed"
  fi
  bash debian/tests/start-sample || fail "debian/tests/start-sample failed"

  files=$(dpkg-query -L kvorlin)
  apt-get remove -y -qq kvorlin >/dev/null
  left=""
  while IFS= read -r f; do
    [ -e "$f" ] && [ ! -d "$f" ] && left+=" $f"
  done <<<"$files"
  [ -z "$left" ] || fail "apt remove left files of the package:$left"
  echo "check-package: OK: installed with apt, kvorlin --version printed '$printed', --help is in Russian, the window and the box of the installed sample appeared without qt6-qpa-plugins, the icon, the menu entry, the manual pages, the sample and the format description are there, and apt remove took every file away"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: needs root (scripts/fresh-root.sh makes a root with debootstrap)" >&2; exit 1; }
deb=$(bash "$root/scripts/package.sh" | tail -n 1)
deb=$(realpath "$deb")
version=$(dpkg-deb -f "$deb" Version)
echo "check-package: built $deb"
dpkg -I "$deb"
# The .changes names the source package (.dsc), this package and its -dbgsym.
changes=${deb%.deb}.changes
echo "check-package: lintian on $(basename "$changes"):"
lintian --fail-on error,warning --info "$changes" ||
  { echo "check-package: FAILED: lintian reports errors or warnings" >&2; exit 1; }
bash "$root/scripts/fresh-root.sh" --copy "$deb" --copy "$self" -- \
  "bash ~/check-package.sh --inside ~/$(basename "$deb") $version"

#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), checks it with lintian, then
# installs it with `apt install ./kvorlin_<version>_amd64.deb` in a fresh
# Debian 12 minbase root (scripts/fresh-root.sh) and starts it there under
# Xvfb: the main window must appear, a data file named on the command line
# must open, `kvorlin --version` must print the version, `kvorlin --help`
# must come in Russian (Qt's own translation, the one its dialogs use), and
# the icon and the menu entry must be installed.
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
  # The check's own tools, not the package's dependencies.
  apt-get install -y -qq --no-install-recommends xvfb xauth xdotool x11-utils >/dev/null
  printed=$(kvorlin --version) || fail "kvorlin --version ended with status $?"
  [ "$printed" = "kvorlin $version" ] || fail "kvorlin --version printed '$printed'"
  # Qt's parser texts come from the same Russian translation as Qt's dialogs.
  usage=$(kvorlin --help | head -n 1)
  [ "${usage%% *}" = "Использование:" ] || fail "kvorlin --help is not in Russian: '$usage'"
  for f in /usr/share/qt6/translations/qtbase_ru.qm \
           /usr/share/icons/hicolor/scalable/apps/kvorlin.svg \
           /usr/share/icons/hicolor/48x48/apps/kvorlin.png \
           /usr/share/applications/example.kvorlin.Kvorlin.desktop \
           /usr/share/metainfo/example.kvorlin.Kvorlin.metainfo.xml; do
    [ -s "$f" ] || fail "$f is not installed"
  done
  Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
  export DISPLAY=:7
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
  # The sample file opens and its success message shows over the main window:
  # two windows of the program, the main one with its title.
  export LANG=C.UTF-8
  kvorlin examples/applicants.dat >/tmp/kvorlin.log 2>&1 &
  title="Пример к ЛР№6. Структуры и файлы. Кворлин."
  main="" box=""
  for _ in $(seq 150); do
    for w in $(xdotool search --onlyvisible --class kvorlin 2>/dev/null); do
      if [ "$(xdotool getwindowname "$w")" = "$title" ]; then main=$w; else box=$w; fi
    done
    [ -n "$main" ] && [ -n "$box" ] && break
    sleep 0.2
  done
  if [ -z "$main" ] || [ -z "$box" ]; then
    cat /tmp/kvorlin.log >&2
    for w in $(xdotool search --class kvorlin 2>/dev/null); do echo "window $w: '$(xdotool getwindowname "$w")'" >&2; done
    [ -n "$main" ] || fail "the main window did not appear"
    fail "no message box appeared for the file on the command line"
  fi
  echo "check-package: the window appeared ($(xwininfo -id "$main" 2>/dev/null | grep -E 'Width|Height' | tr -s ' ' | tr '\n' ' ' || true))"
  echo "check-package: OK: installed with apt, kvorlin --version printed '$printed', --help is in Russian, the window and the message of the opened file appeared, Qt's Russian texts and the icon are there"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: needs root (scripts/fresh-root.sh makes a root with debootstrap)" >&2; exit 1; }
deb=$(bash "$root/scripts/package.sh" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
echo "check-package: built $deb"
dpkg -I "$deb"
echo "check-package: lintian:"
lintian --info "$deb" || { echo "check-package: FAILED: lintian reports errors" >&2; exit 1; }
bash "$root/scripts/fresh-root.sh" --copy "$deb" --copy "$self" -- \
  "bash ~/check-package.sh --inside ~/$(basename "$deb") $version"

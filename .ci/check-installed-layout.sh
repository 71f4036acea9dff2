#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it with apt and
# nothing else in a fresh Debian 12 minbase root (scripts/fresh-root.sh), so
# that its window gets whatever fonts the package's dependencies bring, then
# starts it from its desktop entry and checks through AT-SPI that no two of
# the main window's labels, fields and tables overlap and that every label
# stands at least 2 px clear of the others (.ci/installed-layout.py). The
# screenshot of that window is kept in build/ci/installed-layout.png (or
# $KVORLIN_CI_ARTIFACTS/installed-layout.png) and its path printed.
# Needs root (fresh-root.sh does); ends with 0 only when the layout holds.
#
#   .ci/check-installed-layout.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Second stage, inside the fresh root, as root, in the clone (~/kvorlin).
if [ "${1:-}" = --inside ]; then
  deb=$2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt install -y -q "$deb" 2>&1 | tail -n 1
  fonts=$(fc-list | sort)
  # The check's own tools, which must bring no font of their own.
  bash scripts/setup-debian.sh window-check
  added=$(comm -13 <(echo "$fonts") <(fc-list | sort))
  [ -z "$added" ] || { echo "installed-layout: FAILED: the check's tools installed fonts: $added" >&2; exit 1; }
  set +e
  python3 .ci/installed-layout.py /tmp/installed-layout.png
  status=$?
  set -e
  # The screenshot leaves the root, which is deleted, as one line of base64.
  [ -s /tmp/installed-layout.png ] && echo "installed-layout-png $(base64 -w0 /tmp/installed-layout.png)"
  exit "$status"
fi

[ "$(id -u)" -eq 0 ] || { echo "check-installed-layout.sh: needs root (scripts/fresh-root.sh)" >&2; exit 1; }
deb=$(bash "$root/scripts/package.sh" | tail -n 1)
echo "installed-layout: built $deb"
artifacts=${KVORLIN_CI_ARTIFACTS:-$root/build/ci}
mkdir -p "$artifacts"
shot=$artifacts/installed-layout.png
rm -f "$shot"
set +e
bash "$root/scripts/fresh-root.sh" --copy "$deb" -- "bash .ci/check-installed-layout.sh --inside ~/$(basename "$deb")" |
  while IFS= read -r line; do
    case $line in
      "installed-layout-png "*) base64 -d <<<"${line#* }" >"$shot" && echo "installed-layout: screenshot: $shot" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done
status=${PIPESTATUS[0]}
set -e
exit "$status"

#!/usr/bin/env bash
# Builds Кворлин and runs every test: unit, widget (offscreen) and end-to-end
# (the real program in Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh" test
"$root/scripts/build.sh"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cd "${KVORLIN_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$jobs"

#!/usr/bin/env bash
# Configures and builds with a preset of CMakePresets.json: "default" (the
# program, the tests and the benchmarks, RelWithDebInfo, into build/) unless
# another is named.
#
#   scripts/build.sh [--preset NAME] [cmake configure arguments...]
#
#   KVORLIN_BUILD_DIR  build folder instead of the preset's
#   KVORLIN_JOBS       parallel build jobs (default: the cores, at most 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=default
if [ "${1:-}" = --preset ]; then preset=$2; shift 2; fi
jobs=${KVORLIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8
configure=(--preset "$preset")
build=(--preset "$preset")
if [ -n "${KVORLIN_BUILD_DIR:-}" ]; then
  # A build preset cannot be pointed at another folder; the folder itself can.
  dir=$(realpath -m "$KVORLIN_BUILD_DIR")
  configure+=(-B "$dir")
  build=("$dir")
fi
cd "$root"
cmake "${configure[@]}" "$@" >/dev/null
cmake --build "${build[@]}" -j"$jobs"

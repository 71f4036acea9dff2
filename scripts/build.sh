#!/usr/bin/env bash
# Configures and builds everything into build/ (or $KVORLIN_BUILD_DIR).
#
#   scripts/build.sh [cmake configure arguments...]
#
#   KVORLIN_BUILD_DIR  build folder (default: build/)
#   KVORLIN_JOBS       parallel build jobs (default: the cores, at most 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVORLIN_BUILD_DIR:-$root/build}
jobs=${KVORLIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$jobs"

#!/usr/bin/env bash
# Builds Кворлин and runs every test: unit, widget (offscreen) and end-to-end
# (the real program in Xvfb). At the end it lists every skipped test with its
# reason and closes with the line "N passed, N failed, N skipped".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${KVORLIN_BUILD_DIR:-$root/build}")
# Where no runtime folder is named, every Qt program of the tests (also those
# that the build runs to list their tests) would make /tmp/runtime-<user> and
# leave it there; this one goes when the tests end.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kvorlin-test-runtime.XXXXXX")
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
"$root/scripts/setup-debian.sh" test
"$root/scripts/build.sh"
jobs=${KVORLIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8
junit=$build/ctest-junit.xml
rm -f "$junit"
set +e
# The preset keeps the output of passed and skipped tests whole enough for
# the reasons of the skips.
(cd "$root" && ctest --preset default --test-dir "$build" -j"$jobs" --output-junit "$junit")
status=$?
set -e
python3 "$root/scripts/test-summary.py" "$junit"
exit "$status"

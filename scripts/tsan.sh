#!/usr/bin/env bash
# Builds the unit and widget tests with ThreadSanitizer (clang; the "tsan"
# preset of CMakePresets.json) into build-tsan/ and runs them there; any
# data race report fails the run. The end-to-end and fault-injection tests
# are left out: the commands that run on several cores are all reached by
# the unit and widget tests.
#
#   KVORLIN_TSAN_BUILD_DIR  build folder (default: build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${KVORLIN_TSAN_BUILD_DIR:-$root/build-tsan}")
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

"$root/scripts/setup-debian.sh" test
mkdir -p "$build"
reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:log_path=$reports/tsan"

cd "$root"
start=$SECONDS
if ! cmake --preset tsan -B "$build" >"$build/tsan-configure.log" 2>&1; then
  cat "$build/tsan-configure.log"
  echo "tsan: FAILED: configure"
  exit 1
fi
# ThreadSanitizer of clang 14 cannot place its shadow memory when the kernel
# randomises addresses over more bits than it knows; setarch -R turns the
# randomisation off for the build (which runs a tool built here) and the
# tests (setarch is in util-linux, on every Debian).
norandom=(setarch "$(uname -m)" -R)
if ! "${norandom[@]}" cmake --build "$build" -j"$jobs" >"$build/tsan-build.log" 2>&1; then
  tail -n 60 "$build/tsan-build.log"
  echo "tsan: FAILED: build, see $build/tsan-build.log"
  exit 1
fi

set +e
"${norandom[@]}" ctest --preset tsan --test-dir "$build" -j"$jobs" 2>&1 |
  tee "$build/tsan-ctest.log"
status=${PIPESTATUS[0]}
set -e
found=$(find "$reports" -type f | wc -l)
if [ "$found" -gt 0 ]; then
  echo "---- ThreadSanitizer reports ----"
  for f in "$reports"/*; do echo "== $f"; cat "$f"; done
fi
counts=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/tsan-ctest.log" | tail -n 1)
if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
  echo "tsan: FAILED: ${counts:-no ctest summary}; $found report(s); total $((SECONDS - start))s"
  exit 1
fi
echo "tsan: OK: $counts; no report; total $((SECONDS - start))s"

#!/usr/bin/env bash
# Builds the program and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (the "asan" preset of CMakePresets.json) into
# build-asan/ and runs the tests there.
# Any sanitizer report, in a test or in a process a test starts, fails the run.
#
#   KVORLIN_SANITIZE_CXX   compiler (default: clang++, as the preset has it)
#   KVORLIN_ASAN_BUILD_DIR build folder (default: build-asan/)
#   KVORLIN_SANITIZE_E2E   0 to leave out the end-to-end tests (default: 1; under
#                          the sanitizers they take about as long as without)
#   KVORLIN_SKIP_TEST_DIRS test folders to leave out, ";"-separated (default: none)
#   KVORLIN_SANITIZE_CMAKE_ARGS  extra arguments for cmake's configure step
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${KVORLIN_ASAN_BUILD_DIR:-$root/build-asan}")
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

summary() { echo "sanitize: $*"; }

"$root/scripts/setup-debian.sh"

# The preset's clang comes with the default profile of the set-up above.
cxx=${KVORLIN_SANITIZE_CXX:-clang++}
cc=gcc
[[ "$cxx" == clang++* ]] && cc=${cxx/clang++/clang}
configure=(--preset asan -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc"
           -DKVORLIN_SKIP_TEST_DIRS="${KVORLIN_SKIP_TEST_DIRS:-}")
# shellcheck disable=SC2206 # the extra arguments are split at spaces, as documented
configure+=(${KVORLIN_SANITIZE_CMAKE_ARGS:-})
cd "$root"

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files (the process still fails), so that one raised in a
# child whose exit status a test does not look at is still seen below.
# Qt keeps what it holds for the whole run reachable, so LeakSanitizer has
# nothing of Qt's to report; scripts/lsan.supp names the one library leak
# seen on a real display, and why.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

start=$SECONDS
if ! cmake "${configure[@]}" >"$build/sanitize-configure.log" 2>&1; then
  cat "$build/sanitize-configure.log"
  summary "FAILED: configure ($cxx)"
  exit 1
fi
if ! cmake --build "$build" -j"$jobs" >"$build/sanitize-build.log" 2>&1; then
  tail -n 60 "$build/sanitize-build.log"
  summary "FAILED: build ($cxx), see $build/sanitize-build.log"
  exit 1
fi
built=$((SECONDS - start))

ctest_args=(--preset asan --test-dir "$build" -j"$jobs")
[ "${KVORLIN_SANITIZE_E2E:-1}" = 1 ] || ctest_args+=(-LE e2e)
set +e
ctest "${ctest_args[@]}" 2>&1 | tee "$build/sanitize-ctest.log"
status=${PIPESTATUS[0]}
set -e

found=$(find "$reports" -type f | wc -l)
if [ "$found" -gt 0 ]; then
  echo "---- sanitizer reports ----"
  for f in "$reports"/*; do echo "== $f"; cat "$f"; done
fi
counts=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/sanitize-ctest.log" | tail -n 1)
[ -n "$counts" ] || counts="no ctest summary"
scope="e2e excluded"
[ "${KVORLIN_SANITIZE_E2E:-1}" = 1 ] && scope="e2e included"
if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
  summary "FAILED: $counts; $found sanitizer report(s); $cxx, $scope, build ${built}s, total $((SECONDS - start))s"
  exit 1
fi
summary "OK: $counts; no sanitizer report; $cxx, $scope, build ${built}s, total $((SECONDS - start))s"

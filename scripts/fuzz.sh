#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (-fsanitize=fuzzer,address,
# undefined) into build-fuzz/ and runs each for a bounded time. Any finding,
# in the inputs kept from earlier findings or in a new one, fails the run.
#
# Each run starts from the corpus kept in the repository (fuzz/corpus/), which
# holds what earlier long runs found, and writes the inputs it finds into a
# working copy under the build folder, never into the repository; with
# KVORLIN_FUZZ_KEEP=1 the new inputs that add coverage are merged into
# fuzz/corpus/ afterwards, ready to commit.
#
#   KVORLIN_FUZZ_SECONDS    seconds per target (default: 60)
#   KVORLIN_FUZZ_BUILD_DIR  build folder (default: build-fuzz/)
#   KVORLIN_FUZZ_TARGETS    the targets to run (default: "datafile numbers commands")
#   KVORLIN_FUZZ_JOBS       fuzzing processes per target (default: 1)
#   KVORLIN_FUZZ_KEEP       1: merge the grown corpus into fuzz/corpus/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVORLIN_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${KVORLIN_FUZZ_SECONDS:-60}
targets=${KVORLIN_FUZZ_TARGETS:-datafile numbers commands}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
fork=${KVORLIN_FUZZ_JOBS:-1}
keep=${KVORLIN_FUZZ_KEEP:-0}

summary() { echo "fuzz: $*"; }

"$root/scripts/setup-debian.sh"

mkdir -p "$build"
if ! cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 ||
   ! cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1; then
  tail -n 60 "$build/configure.log" "$build/build.log"
  summary "FAILED: the fuzz targets did not build"
  exit 1
fi

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The longest input each target is given: 100 records, a long number text,
# or some hundred edits and commands.
declare -A max_len=([datafile]=8000 [numbers]=256 [commands]=4096)

# The commands target saves and opens files in a folder of its own under
# TMPDIR: in memory where the system has a memory file system, so that the
# syncs of every Save cost nothing.
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

failed=0
results=()
for t in $targets; do
  exe=$build/fuzz_$t
  seeds=$root/fuzz/corpus/$t
  kept=$root/fuzz/findings/$t   # inputs of earlier findings, replayed first
  corpus=$build/corpus/$t       # the working copy that this run grows
  findings=$build/findings/$t
  log=$build/$t.log
  mkdir -p "$corpus" "$findings"

  if [ -d "$kept" ] && [ -n "$(ls -A "$kept")" ]; then
    if ! "$exe" -runs=0 "$kept"/* >"$build/$t.replay.log" 2>&1; then
      tail -n 40 "$build/$t.replay.log"
      results+=("$t: a kept finding still fails")
      failed=1
      continue
    fi
  fi

  set +e
  parallel=()
  [ "$fork" -gt 1 ] && parallel=(-fork="$fork" -ignore_crashes=0)
  "$exe" "${parallel[@]}" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" -timeout=20 -rss_limit_mb=2560 \
         -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -eq 0 ] && [ "$keep" = 1 ]; then
    "$exe" -merge=1 -max_len="${max_len[$t]:-4096}" "$seeds" "$corpus" >"$build/$t.merge.log" 2>&1 ||
      { tail -n 20 "$build/$t.merge.log"; results+=("$t: merging into fuzz/corpus failed"); failed=1; }
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+|^#[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1)
  runs=${runs:-?}
  if [ "$status" -ne 0 ]; then
    grep -E -A40 'ERROR: |runtime error|fuzz: |==[0-9]+== ?ERROR' "$log" | head -n 80 || tail -n 60 "$log"
    echo "finding saved under $findings/:"
    ls -l "$findings"
    results+=("$t: FINDING after $runs runs (exit $status)")
    failed=1
  else
    results+=("$t: $runs runs in ${seconds}s")
  fi
done

line=$(IFS=';'; echo "${results[*]}")
line=${line//;/; }
if [ "$failed" -ne 0 ]; then
  summary "FAILED: $line"
  exit 1
fi
summary "OK: $line; no finding"

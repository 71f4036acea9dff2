#!/usr/bin/env bash
# Builds the benchmarks and runs them: every command of the main window at
# 10^4, 10^5 and 10^6 applicants, then the peak memory of a loaded table, then
# the whole job (Open, Compute, Ranking, both searches, Save) with the limit
# of the same work measured in the same run, on 1, 2 and 4 cores, then the
# time from the release of the mouse button on each menu item to its painted
# result on the real window under Xvfb at 10^5 and 10^6 rows, then paste and
# copy of 10^6 rows between the window and xclip under Xvfb, and prints the
# figures as markdown tables with the targets beside them.
#
#   scripts/bench.sh [--write-results] [benchmark flags...]
#
# --write-results also writes the tables to bench/RESULTS.md. Other flags go
# to kvorlin_bench (e.g. --benchmark_filter=Open). Environment:
#   KVORLIN_BENCH_BUILD_DIR  build folder (default build-bench/)
#   KVORLIN_BENCH_JOBS       parallel build jobs (default 4)
#   KVORLIN_BENCH_CPUS       CPUs to pin the runs to (default 0,1: a 2-core
#                            machine); empty to run unpinned
#   KVORLIN_BENCH_REPS       repetitions of each benchmark (default 3)
#   KVORLIN_BENCH_JOB_CPUS   CPUs for the whole-job runs, comma-separated
#                            (default 0,1,2,3): the first 1, 2 and 4 of them
#   KVORLIN_BENCH_JOB_SIZES  rows of the whole-job runs (default
#                            "100000 1000000 10000000"; 10^7 takes ~2 GB)
#   KVORLIN_BENCH_ROUNDS     rounds of the whole job and its limit (default 5;
#                            at most 3 at 10^7 rows)
#   KVORLIN_BENCH_CLICK_SIZES  rows of the click-to-paint runs (default
#                            "100000 1000000"; empty to skip them)
#   KVORLIN_BENCH_OUT        a folder to keep the raw JSON in (default: none)
#   KVORLIN_BENCH_REVISION   what to call the measured tree (default: the commit)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVORLIN_BENCH_BUILD_DIR:-$root/build-bench}
jobs=${KVORLIN_BENCH_JOBS:-4}
cpus=${KVORLIN_BENCH_CPUS-0,1}
reps=${KVORLIN_BENCH_REPS:-3}
job_cpu_list=${KVORLIN_BENCH_JOB_CPUS:-0,1,2,3}
job_sizes=${KVORLIN_BENCH_JOB_SIZES:-100000 1000000 10000000}
rounds=${KVORLIN_BENCH_ROUNDS:-5}
click_sizes=${KVORLIN_BENCH_CLICK_SIZES-100000 1000000}

"$root/scripts/setup-debian.sh" bench

write=""
args=()
for a in "$@"; do
  if [ "$a" = "--write-results" ]; then write=1; else args+=("$a"); fi
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVORLIN_BUILD_TESTS=OFF \
  -DKVORLIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target kvorlin_bench kvorlin_bench_memory kvorlin_bench_job \
  kvorlin_bench_click kvorlin_bench_recovery kvorlin_bench_clipboard_transfer kvorlin_bench_register >/dev/null
if [ ! -x "$build/bench/kvorlin_bench" ]; then
  echo "bench.sh: kvorlin_bench was not built (is libbenchmark-dev installed?)" >&2
  exit 1
fi

pin=()
# taskset is in util-linux, on every Debian.
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
if [ -n "${KVORLIN_BENCH_OUT:-}" ]; then
  run=$KVORLIN_BENCH_OUT
  mkdir -p "$run"
else
  run=$(mktemp -d)
  trap 'rm -rf "$run"' EXIT
fi
export QT_QPA_PLATFORM=offscreen

"${pin[@]}" "$build/bench/kvorlin_bench" --benchmark_min_time=0.2 --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$run/commands.json" --benchmark_out_format=json "${args[@]}" >&2
for rows in 10000 100000 1000000; do
  "${pin[@]}" "$build/bench/kvorlin_bench_memory" "$rows" >"$run/memory-$rows.json"
done

# The whole job and its limit, in one run each: at 10^6 rows on 1, 2 and 4
# of the job CPUs, and on 2 at the other sizes, for the time per row.
IFS=, read -r -a job_cpus <<<"$job_cpu_list"
for cores in 1 2 4; do
  for rows in $job_sizes; do
    [ "$rows" = 1000000 ] || [ "$cores" = 2 ] || continue
    [ "${#job_cpus[@]}" -ge "$cores" ] || continue
    set_cpus=$(IFS=,; echo "${job_cpus[*]:0:$cores}")
    job_pin=(taskset -c "$set_cpus")
    job_rounds=$rounds
    [ "$rows" -ge 10000000 ] && job_rounds=$(( rounds < 3 ? rounds : 3 ))
    echo "bench.sh: whole job, $rows rows, CPUs $set_cpus, $job_rounds rounds" >&2
    if ! "${job_pin[@]}" "$build/bench/kvorlin_bench_job" "$rows" "$job_rounds" >"$run/job-$cores-$rows.json"; then
      echo "bench.sh: the whole job failed at $rows rows on $cores cores" >&2
    fi
  done
done

# Click to paint, on an X server of its own: a display number no server uses.
if [ -n "$click_sizes" ]; then
  display=""
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  if [ -z "$display" ]; then
    echo "bench.sh: no free X display for the click-to-paint runs" >&2
  else
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    # Paste from xclip -i and copy read by xclip -o, each beside xclip's own transfer.
    echo "bench.sh: clipboard to and from another program, 1000000 rows" >&2
    if ! DISPLAY=":$display" "${pin[@]}" "$build/bench/kvorlin_bench_clipboard_transfer" 1000000 5 \
         >"$run/clipboard-transfer.json"; then
      echo "bench.sh: the clipboard transfer run failed" >&2
    fi
    for rows in $click_sizes; do
      echo "bench.sh: click to paint, $rows rows" >&2
      if ! DISPLAY=":$display" QT_QPA_PLATFORM=xcb "${pin[@]}" "$build/bench/kvorlin_bench_click" "$rows" 3 \
           >"$run/click-$rows.json"; then
        echo "bench.sh: the click-to-paint run failed at $rows rows" >&2
      fi
    done
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
fi

# The recovery copy of an unsaved table at 10^6 rows, in a state folder of its own.
echo "bench.sh: recovery copy, 1000000 rows" >&2
mkdir -p "$run/state"
if ! XDG_STATE_HOME="$run/state" "${pin[@]}" "$build/bench/kvorlin_bench_recovery" 1000000 5 >"$run/recovery.json"; then
  echo "bench.sh: the recovery copy run failed" >&2
fi

# The register: the window's Open and Save against a server the benchmark
# starts, beside a bare libpq client's floors (exit 77: no server here).
echo "bench.sh: register, 100000 and 1000000 rows" >&2
status=0
"${pin[@]}" "$build/bench/kvorlin_bench_register" 100000 1000000 >"$run/register.json" || status=$?
if [ "$status" -ne 0 ]; then
  echo "bench.sh: the register run ended with status $status" >&2
  rm -f "$run/register.json"
fi

# Read-only: rev-parse, and a status that takes no index lock.
revision=${KVORLIN_BENCH_REVISION:-$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)}
if [ -z "${KVORLIN_BENCH_REVISION:-}" ] &&
   [ -n "$(git --no-optional-locks -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  revision="$revision with uncommitted changes"
fi
table_args=("$run" --pinned "$cpus" --revision "$revision")
if [ -n "$write" ]; then
  table_args+=(--results "$root/bench/RESULTS.md" --command "bash scripts/bench.sh --write-results")
fi
python3 "$root/bench/tabulate.py" "${table_args[@]}"

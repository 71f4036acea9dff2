#!/usr/bin/env python3
"""Turns the output of kvorlin_bench (JSON) and kvorlin_bench_memory into
markdown tables, with the targets at 10^6 rows beside the figures.

    tabulate.py RUN_DIR [--results FILE --command TEXT]

RUN_DIR holds commands.json and memory-<rows>.json; with --results the
tables are also written to FILE with the machine they were measured on.
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys
from datetime import datetime, timezone

SIZES = [10_000, 100_000, 1_000_000]

# name in the benchmark -> (what the table calls it, target at 10^6 in ms, O(1) in the rows?)
COMMANDS = [
    ("Open", "Open (into a new table)", 500, False),
    ("OpenOverLoaded", "Open (over a loaded table)", 500, False),
    ("Save/computed", "Save (computes, then writes)", 500, False),
    ("Save/uncomputed", "Save, averages not yet computed", 500, False),
    ("Save/ranked", "Save, after a ranking sort", 500, False),
    ("Compute/computed", "Compute", 1000, False),
    ("Compute/uncomputed", "Compute, averages not yet computed", 1000, False),
    ("CitySearch/empty", "City search, lower table empty", 1000, False),
    ("CitySearch/afterExam", "City search after an Exam-average search", 60, False),
    ("CitySearch/ranked", "City search after an Exam-average search, ranked table", 1000, False),
    ("ExamAverageSearch/empty", "Exam-average search, lower table empty", 1000, False),
    ("ExamAverageSearch/repeated", "Exam-average search after another", 1000, False),
    ("ExamAverageSearch/ranked", "Exam-average search after another, ranked table", 1000, False),
    ("RankingSort/random", "Ranking sort, random order", 1000, False),
    ("RankingSort/ordered", "Ranking sort, already ordered", 1000, False),
    ("DeleteRow1", "Delete row (row 1)", 1000, False),
    ("AddRow", "Add row", 1000, True),
    ("New", "New", 1000, False),
    ("Scroll100Pages", "Scroll 100 pages (PageDown, painted)", 200, True),
    ("SelectAll", "Select all (Ctrl+A, painted)", 200, True),
    ("PaintTable", "One repaint of the table (reference)", None, True),
]

# ns/row may rise this much from 10^5 to 10^6 before it counts as growth
# (n log n sorts and cache effects give a little).
GROWTH_LIMIT = 1.3
MEMORY_LIMIT_BYTES = 200 * 1000 * 1000


def load_commands(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    results = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        m = re.match(r"(.+)/(\d+)/manual_time", b["run_name"] if "run_name" in b else b["name"])
        if not m:
            continue
        key = (m.group(1), int(m.group(2)))
        if b.get("error_occurred"):
            results[key] = {"error": b.get("error_message", "error")}
            continue
        if b.get("run_type") == "iteration" and key in results:
            continue  # a median was given already, or only iterations were run
        results[key] = {
            "ms": b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b["time_unit"]],
            "ns_row": b.get("ns/row"),
            "matched": b.get("matched"),
            "paints": b.get("paints/iter"),
        }
    return data.get("context", {}), results


def fmt_ms(v):
    return "–" if v is None else (f"{v:.3g}" if v < 10 else f"{v:.0f}")


def fmt_ns(v):
    return "–" if v is None else (f"{v:.3g}" if v < 100 else f"{v:.0f}")


def command_table(results):
    lines = [
        "| Command | 10^4 ms | 10^5 ms | 10^6 ms | ns/row 10^4 | ns/row 10^5 | ns/row 10^6 "
        "| target at 10^6 | met | growth |",
        "|---|---:|---:|---:|---:|---:|---:|---|---|---|",
    ]
    verdicts = []
    for key, title, target, constant in COMMANDS:
        cells = [results.get((key, n), {}) for n in SIZES]
        errors = [c["error"] for c in cells if "error" in c]
        ms = [c.get("ms") for c in cells]
        ns = [c.get("ns_row") for c in cells]
        met, growth = "–", "–"
        if errors:
            met = "error: " + errors[0]
        elif ms[2] is not None:
            if target is not None:
                ok = ms[2] < target
                met = "yes" if ok else "**no**"
                verdicts.append((title, ok))
            # A command over every row should cost the same per row at any size;
            # one that touches only what is on screen, the same time.
            if constant and ms[0]:
                ratio = ms[2] / ms[0]
                growth = f"time ×{ratio:.2f} from 10^4" + (" **grows**" if ratio > GROWTH_LIMIT else "")
            elif ns[1]:
                ratio = ns[2] / ns[1]
                growth = f"ns/row ×{ratio:.2f} from 10^5" + (" **grows**" if ratio > GROWTH_LIMIT else "")
        matched = cells[2].get("matched")
        if matched:
            title += f" ({matched:.0%} match)"
        tgt = "–" if target is None else f"< {target} ms"
        lines.append(
            f"| {title} | {fmt_ms(ms[0])} | {fmt_ms(ms[1])} | {fmt_ms(ms[2])} | "
            f"{fmt_ns(ns[0])} | {fmt_ns(ns[1])} | {fmt_ns(ns[2])} | {tgt} | {met} | {growth} |"
        )
    return lines, verdicts


def memory_table(run_dir):
    lines = [
        "| Rows | idle RSS MB | RSS after Open MB | peak above idle in Open | "
        "peak above idle, any command | bytes/row resident | met (≤ 200 MB above idle) |",
        "|---:|---:|---:|---:|---:|---:|---|",
    ]
    verdicts = []
    per_step = {}
    kb = 1024
    for n in SIZES:
        path = os.path.join(run_dir, f"memory-{n}.json")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            m = json.load(f)
        idle = m["idle"]["rss_kb"] * kb
        steps = {s["name"]: s for s in m["steps"]}
        after_open = steps["Open"]["rss_kb"] * kb
        peak_open = steps["Open"]["peak_kb"] * kb
        worst = max(m["steps"], key=lambda s: s["peak_kb"])
        peak_all = worst["peak_kb"] * kb
        per_step[n] = [
            (s["name"], (s["peak_kb"] * kb - idle) / 1e6, (s["peak_kb"] - s["rss_before_kb"]) * kb / 1e6,
             (s["rss_kb"] * kb - idle) / 1e6)
            for s in m["steps"]
        ]
        ok_open = peak_open - idle <= MEMORY_LIMIT_BYTES
        ok_all = peak_all - idle <= MEMORY_LIMIT_BYTES
        met = "–"
        if n == SIZES[-1]:
            met = ("yes" if ok_open else "**no**") + " in Open; " + ("yes" if ok_all else "**no**") + " over all commands"
            verdicts.append(("Peak memory, 10^6 rows loaded (Open)", ok_open))
            verdicts.append(("Peak memory, 10^6 rows, any command", ok_all))
        lines.append(
            f"| {n:,} | {idle / 1e6:.1f} | {after_open / 1e6:.1f} | "
            f"{(peak_open - idle) / 1e6:.1f} MB ({(peak_open - idle) / 2**20:.1f} MiB) | "
            f"{(peak_all - idle) / 1e6:.1f} MB (in {worst['name']}) | {(after_open - idle) / n:.0f} | {met} |"
        )
    if per_step:
        sizes = list(per_step)
        lines += ["", "Each command in turn on the loaded table, in the order the benchmark runs them (the job "
                  "in a user's order, from a new table, and the clipboard come last), MB: peak above idle / peak "
                  "above the resident size the command started from / resident above idle after it:", ""]
        lines.append("| Step | " + " | ".join(f"{n:,} rows" for n in sizes) + " |")
        lines.append("|---|" + "---:|" * len(sizes))
        names = [name for name, *_ in per_step[sizes[-1]]]
        for i, name in enumerate(names):
            cells = []
            for n in sizes:
                steps = per_step[n]
                if i < len(steps) and steps[i][0] == name:
                    _, p, t, r = steps[i]
                    cells.append(f"{p:.0f} / {max(t, 0):.0f} / {r:.0f}")
                else:
                    cells.append("–")
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return lines, verdicts


JOB_STEPS = [
    ("Open", "Open"),
    ("Compute", "Compute (averages not yet computed)"),
    ("RankingSort", "Ranking sort"),
    ("CitySearch", "City search (after the ranking)"),
    ("ExamAverageSearch", "Exam-average search (after the City search)"),
    ("Save", "Save"),
]
# Targets: the whole job against the limit of its own cores, and Compute.
JOB_LIMIT_RATIO = {1: 1.1, 2: 1.2, 4: 1.2}
COMPUTE_LIMIT_RATIO = 1.3


def job_limits(job):
    """Each step's limit, in ms, built from the blocks of the same run, which
    ran on as many threads as the run had cores."""
    b = job["blocks_ms"]
    city, exam = job["city_share"], job["exam_share"]
    compute = b["parseInts"] * 3 / 4 + b["parseReals"] / 3 + b["formatReals"] * 2 / 3
    return {
        "Open": b["read"] + b["copy"] + b["formatInts"] + b["formatReals"],
        "Compute": compute,
        "RankingSort": b["parseReals"] / 3 + b["sort"] + b["gather"],
        "CitySearch": b["find"] + b["copy"] * city,
        # The rows that reach the threshold, sorted by name, and their copy.
        "ExamAverageSearch": b["parseReals"] / 3 + b["nameSort"] + b["copy"] * exam,
        # Save runs Compute first, then converts every row and writes.
        "Save": compute + b["parseInts"] + b["parseReals"] + b["writeSync"],
    }


def load_jobs(run_dir):
    jobs = {}
    for name in os.listdir(run_dir):
        m = re.match(r"job-(\d+)-(\d+)\.json$", name)
        if not m:
            continue
        try:
            with open(os.path.join(run_dir, name), encoding="utf-8") as f:
                jobs[(int(m.group(1)), int(m.group(2)))] = json.load(f)
        except (OSError, ValueError):
            pass
    return jobs


def job_tables(run_dir):
    jobs = load_jobs(run_dir)
    lines, verdicts = [], []
    n = 1_000_000
    cores = [c for c in (1, 2, 4) if (c, n) in jobs]
    if not cores:
        return lines, verdicts
    bad = [f"{c} cores" for c in cores if jobs[(c, n)].get("failures")]
    lines += [
        "The whole job at 10^6 rows, as a user does it on one table (Open a file whose averages are not yet "
        "computed, Compute, Ranking sort, City search, Exam-average search, Save), through the menu items; "
        "median of the rounds. Its limit is made of blocks measured in the same run, round after round "
        "with the job, each split over as many threads as the run has cores, the splitter's kept threads, "
        "each woken on a core of its own (so the 2- and 4-core limits are floors measured on that many cores, "
        "not the 1-core limit divided): reading the file from the "
        "page cache, copying it into fresh memory, finding the City search's text in all its bytes "
        "(std::string_view::find), formatting and parsing its numbers as integers (two digits at a time; the "
        "reals as integer hundredths, the program's own texts), a radix sort of (key, index) pairs, gathering "
        "the 80-byte records into fresh memory in the sorted order, the name keys of the rows that reach the "
        "exam threshold sorted by name bytes and merged, writing the file with one fdatasync. Save's limit "
        "holds Compute's, which Save runs first. "
        "Build: RelWithDebInfo (-O2 -g), the build scripts/run.sh and the package make. "
        "Ratio = time / limit of the same run, on its own cores.",
        "",
        "| Step | " + " | ".join(f"limit {c}c ms | {c} core{'s' if c > 1 else ''} ms | ratio" for c in cores) + " |",
        "|---|" + "---:|---:|---:|" * len(cores),
    ]
    for key, title in JOB_STEPS + [("job", "**Whole job**")]:
        cells = []
        for c in cores:
            job = jobs[(c, n)]
            limits = job_limits(job)
            limit = sum(limits.values()) if key == "job" else limits[key]
            t = job["job_ms"] if key == "job" else job["steps_ms"][key]
            ratio = t / limit if limit else None
            cells.append(f"{fmt_ms(limit)} | {fmt_ms(t)} | " + ("–" if ratio is None else f"{ratio:.2f}×"))
            target = JOB_LIMIT_RATIO.get(c) if key == "job" else COMPUTE_LIMIT_RATIO if key == "Compute" else None
            if target is not None and ratio is not None:
                verdicts.append((f"{title.strip('*')} on {c} core{'s' if c > 1 else ''} ≤ {target}× its limit",
                                 ratio <= target))
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
    lines += ["", "Targets: the whole job ≤ " + ", ".join(f"{t}× on {c} core{'s' if c > 1 else ''}"
                                                       for c, t in JOB_LIMIT_RATIO.items())
              + f" against the limit of its own cores; Compute ≤ {COMPUTE_LIMIT_RATIO}× on each."]
    if bad:
        lines += ["", "**A run did not give the expected tables or file:** " + ", ".join(bad) + "."]
    b = jobs[(cores[0], n)]["blocks_ms"]
    lines += ["", "Blocks of the limit, ms (" + f"{cores[0]}-core run): "
              + ", ".join(f"{k} {v:.1f}" for k, v in sorted(b.items())) + "."]

    sizes = sorted(r for c, r in jobs if c == 2)
    if len(sizes) > 1:
        lines += ["", "Time per row of each step of the whole job on 2 cores:", "",
                  "| Step | " + " | ".join(f"ns/row {r:,}" for r in sizes) + " | growth |",
                  "|---|" + "---:|" * len(sizes) + "---|"]
        for key, title in JOB_STEPS + [("job", "**Whole job**")]:
            per_row = []
            for r in sizes:
                job = jobs[(2, r)]
                t = job["job_ms"] if key == "job" else job["steps_ms"][key]
                per_row.append(t * 1e6 / r)
            ratio = per_row[-1] / per_row[0]
            grows = ratio > GROWTH_LIMIT
            if key != "job":
                verdicts.append((f"{title} flat per row from {sizes[0]:,} to {sizes[-1]:,}", not grows))
            lines.append(f"| {title} | " + " | ".join(fmt_ns(v) for v in per_row)
                         + f" | ×{ratio:.2f} from {sizes[0]:,}" + (" **grows**" if grows else "") + " |")
    return lines, verdicts


CLICK_COMMANDS = [
    ("Open", "Open"), ("Save", "Save"), ("New", "New"), ("Compute", "Compute"),
    ("CitySearch", "City search"), ("ExamAverageSearch", "Exam-average search"),
    ("RankingSort", "Ranking sort"), ("AddRow", "Add row"), ("DeleteRow", "Delete row"),
]
# Undo and redo with the keys on the table: key to paint, and its target.
KEY_COMMANDS = [
    ("UndoCompute", "Undo of Compute (Ctrl+Z)", 10), ("RedoCompute", "Redo of Compute (Ctrl+Y)", 10),
    ("UndoRankingSort", "Undo of Ranking sort", 10), ("RedoRankingSort", "Redo of Ranking sort", 10),
    ("UndoDeleteRow", "Undo of Delete row of row 1", 20), ("RedoDeleteRow", "Redo of Delete row of row 1", None),
]
DELETE_ROW_PAINT_MS = 20  # Delete row of row 1, release to paint, at 10^6 rows
QUICK_WORK_MS = 20     # a command whose own work is below this...
QUICK_PAINT_MS = 50    # ...shows its result this soon after the release


def click_table(run_dir):
    runs = {}
    for name in os.listdir(run_dir):
        m = re.match(r"click-(\d+)\.json$", name)
        if not m:
            continue
        try:
            with open(os.path.join(run_dir, name), encoding="utf-8") as f:
                runs[int(m.group(1))] = json.load(f)
        except (OSError, ValueError):
            pass
    if not runs:
        return [], []
    sizes = sorted(runs)
    lines = [
        "Click to paint on the real window under Xvfb (xcb platform): xdotool opens the menu and presses and "
        "releases the button over the item; the program takes the time the release reaches the menu, the time "
        "the command returns, and the time its first paint after that is flushed. Own work: the same command "
        f"through its action alone. Median of {runs[sizes[0]].get('rounds', '?')} rounds, ms.",
        "",
        "| Command | " + " | ".join(f"own work {r:,} | release to done {r:,} | release to paint {r:,}" for r in sizes)
        + f" | target (own work < {QUICK_WORK_MS} ms: painted < {QUICK_PAINT_MS} ms) |",
        "|---|" + "---:|" * (3 * len(sizes)) + "---|",
    ]
    verdicts = []
    for key, title in CLICK_COMMANDS:
        cells, quick = [], []
        for r in sizes:
            c = runs[r]["commands"].get(key, {})
            work, done, paint = c.get("work_ms", -1), c.get("release_to_done_ms", -1), c.get("release_to_paint_ms", -1)
            cells += [fmt_ms(work) if work >= 0 else "–", fmt_ms(done) if done >= 0 else "–",
                      fmt_ms(paint) if paint >= 0 else "**none**"]
            if 0 <= work < QUICK_WORK_MS:
                ok = 0 <= paint < QUICK_PAINT_MS
                quick.append(f"{r:,}: " + ("yes" if ok else "**no**"))
                verdicts.append((f"{title} at {r:,} rows painted < {QUICK_PAINT_MS} ms after the release", ok))
        lines.append(f"| {title} | " + " | ".join(cells) + " | " + ("; ".join(quick) or "–") + " |")
    big = sizes[-1]
    delete = runs[big]["commands"].get("DeleteRow", {}).get("release_to_paint_ms", -1)
    if delete >= 0 and big >= 1_000_000:
        verdicts.append((f"Delete row of row 1 at {big:,} rows painted ≤ {DELETE_ROW_PAINT_MS} ms after the release",
                         delete <= DELETE_ROW_PAINT_MS))
    lines += ["", "Undo and redo with the keys on the table (xdotool key), after the command on a freshly opened "
              "table: from the key's arrival to the command's return, and to its first paint, ms.", "",
              "| Step | " + " | ".join(f"key to done {r:,} | key to paint {r:,}" for r in sizes)
              + " | target (key to paint, largest size) | met |",
              "|---|" + "---:|" * (2 * len(sizes)) + "---|---|"]
    for key, title, target in KEY_COMMANDS:
        cells = []
        for r in sizes:
            c = runs[r]["commands"].get(key, {})
            done, paint = c.get("release_to_done_ms", -1), c.get("release_to_paint_ms", -1)
            cells += [fmt_ms(done) if done >= 0 else "–", fmt_ms(paint) if paint >= 0 else "**none**"]
        paint = runs[big]["commands"].get(key, {}).get("release_to_paint_ms", -1)
        met = "–"
        if target is not None and paint >= 0 and big >= 1_000_000:
            ok = paint <= target
            met = "yes" if ok else "**no**"
            verdicts.append((f"{title} at {big:,} rows painted ≤ {target} ms after the key", ok))
        lines.append(f"| {title} | " + " | ".join(cells) + f" | {'≤ ' + str(target) + ' ms' if target else '–'} | {met} |")
    bad = [f"{r:,} rows" for r in sizes if runs[r].get("failures")]
    if bad:
        lines += ["", "**A click-to-paint run had failures:** " + ", ".join(bad) + "."]
    return lines, verdicts


def recovery_table(run_dir):
    """The recovery copy of an unsaved table: what the window's thread waits
    when a copy starts, how long the copy takes beside Save, and what it adds
    to memory. Figures only: no target."""
    try:
        with open(os.path.join(run_dir, "recovery.json"), encoding="utf-8") as f:
            r = json.load(f)
    except (OSError, ValueError):
        return []
    return [
        f"Recovery copy of an unsaved table of {r['rows']:,} rows on the real window (offscreen), written to the "
        f"state folder on the benchmark's file system; median of {r['rounds']} rounds.",
        "",
        "| Figure | Value |",
        "|---|---:|",
        f"| Window's thread: start of a copy (rows shared, handed to the writer) | {fmt_ms(r['copy_start_ms'])} ms |",
        f"| Window's thread: freeing a copy once written | {fmt_ms(r['copy_freed_ms'])} ms |",
        f"| Longest gap of a 1 ms timer while a copy is taken / with nothing to copy | "
        f"{fmt_ms(r['window_longest_gap_ms'])} / {fmt_ms(r['idle_longest_gap_ms'])} ms |",
        f"| The copy on its own thread, synced | {fmt_ms(r['copy_ms'])} ms |",
        f"| Save of the same table in the same run (Compute included) | {fmt_ms(r['save_ms'])} ms |",
        f"| Peak memory the copy adds | {r['copy_added_peak_mb']:.1f} MB |",
        f"| Size of the copy | {r['copy_file_mb']:.1f} MB |",
    ]


REGISTER_TARGETS = (("Open", "load_s", "copy_out_floor_s", "binary COPY out", 1.3),
                    ("First Save", "first_save_s", "copy_in_floor_s", "binary COPY in", 1.3),
                    ("Save of 1 % changed rows", "save_1pct_s", "pipelined_update_floor_s",
                     "pipelined update by id and version", 1.5))


def register_table(run_dir):
    """The window's Open and Save of a register beside a bare libpq client
    doing the same transfer."""
    try:
        with open(os.path.join(run_dir, "register.json"), encoding="utf-8") as f:
            runs = json.load(f)
    except (OSError, ValueError):
        return [], []
    lines = [
        "A register on a PostgreSQL 15 server the benchmark starts (unix socket, same CPUs): the window's Open "
        "into its table and its Save of a table (the rows converted, sent, and what the window takes after), "
        f"beside a bare libpq client's floor measured in the same run; median of {runs[0]['rounds']} rounds, s.",
        "",
        "| Command | Rows | Time | Floor | Floor is | Ratio | Target | Met |",
        "|---|---:|---:|---:|---|---:|---|---|",
    ]
    verdicts = []
    for r in runs:
        for name, key, floor, what, target in REGISTER_TARGETS:
            ratio = r[key] / r[floor]
            ok = ratio <= target
            lines.append(f"| {name} | {r['rows']:,} | {r[key]:.3f} | {r[floor]:.3f} | {what} | {ratio:.2f}× "
                         f"| ≤ {target}× | {'yes' if ok else '**no**'} |")
            verdicts.append((f"register {name} at {r['rows']:,} rows within {target}x its floor", ok))
    return lines, verdicts


PASTE_FLOOR_TIMES = 2   # paste within this many times xclip's own transfer of the bytes
COPY_FLOOR_TIMES = 1.5  # a reader gets the copy within this many times xclip serving the bytes
COPY_PEAK_SHARE = 0.10  # copy's peak at most the text and this share of it


def clipboard_transfer_table(run_dir):
    """Paste from xclip -i and copy read by xclip -o, beside xclip moving the
    same bytes itself."""
    try:
        with open(os.path.join(run_dir, "clipboard-transfer.json"), encoding="utf-8") as f:
            r = json.load(f)
    except (OSError, ValueError):
        return [], []
    text, new_rows = r["text_mb"], r["rows_mb"]
    paste_ok = r["paste_ms"] <= PASTE_FLOOR_TIMES * r["paste_floor_ms"]
    paste_peak_ok = r["paste_peak_mb"] <= text + new_rows
    after = r["paste_after_mb"] + r.get("history_freed_mb", 0)
    paste_after_ok = after <= new_rows + 10
    copy_ok = r["copy_ms"] <= COPY_FLOOR_TIMES * r["copy_floor_ms"]
    copy_peak_ok = r["copy_peak_mb"] <= text * (1 + COPY_PEAK_SHARE)
    yes = lambda ok: "yes" if ok else "**no**"
    lines = [
        f"Clipboard between the real window under Xvfb (xcb platform) and xclip, {r['rows']:,} rows, "
        f"{text:.1f} MB of text/plain; the new rows take {new_rows:.1f} MB. Median of {r['rounds']} interleaved "
        "rounds; memory above the idle program, last round.",
        "",
        "| Figure | Value | xclip alone | Target | Met |",
        "|---|---:|---:|---|---|",
        f"| Paste (Ctrl+V) from xclip -i | {fmt_ms(r['paste_ms'])} ms | {fmt_ms(r['paste_floor_ms'])} ms "
        f"| ≤ {PASTE_FLOOR_TIMES}× xclip -o | {yes(paste_ok)} |",
        f"| Paste: peak | {r['paste_peak_mb']:.1f} MB | | ≤ text + new rows | {yes(paste_peak_ok)} |",
        f"| Paste: after (older undo steps it let go of counted back) | {after:.1f} MB | | ≤ new rows + 10 MB "
        f"| {yes(paste_after_ok)} |",
        f"| Copy read by xclip -o | {fmt_ms(r['copy_ms'])} ms | {fmt_ms(r['copy_floor_ms'])} ms "
        f"| ≤ {COPY_FLOOR_TIMES}× xclip -i serving | {yes(copy_ok)} |",
        f"| Copy: of which building the text | {fmt_ms(r['copy_write_ms'])} ms | | | |",
        f"| Copy: peak | {r['copy_peak_mb']:.1f} MB | | ≤ text + {COPY_PEAK_SHARE:.0%} | {yes(copy_peak_ok)} |",
    ]
    rows = f"at {r['rows']:,} rows"
    verdicts = [(f"paste {rows} within {PASTE_FLOOR_TIMES}x xclip's transfer", paste_ok),
                (f"paste {rows}: peak at most the text and the new rows", paste_peak_ok),
                (f"paste {rows}: after it within 10 MB of the new rows", paste_after_ok),
                (f"copy {rows} read within {COPY_FLOOR_TIMES}x xclip serving it", copy_ok),
                (f"copy {rows}: peak at most the text and {COPY_PEAK_SHARE:.0%}", copy_peak_ok)]
    return lines, verdicts


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cpus = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6widgets6"], capture_output=True, text=True).stdout
    return model, cpus, qt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("run_dir")
    ap.add_argument("--results")
    ap.add_argument("--command", default="bash scripts/bench.sh")
    ap.add_argument("--pinned", default="")
    ap.add_argument("--revision", default="")
    args = ap.parse_args()

    context, results = load_commands(os.path.join(args.run_dir, "commands.json"))
    cmd_lines, cmd_verdicts = command_table(results)
    mem_lines, mem_verdicts = memory_table(args.run_dir)
    job_lines, job_verdicts = job_tables(args.run_dir)
    click_lines, click_verdicts = click_table(args.run_dir)
    recovery_lines = recovery_table(args.run_dir)
    clipboard_lines, clipboard_verdicts = clipboard_transfer_table(args.run_dir)
    register_lines, register_verdicts = register_table(args.run_dir)
    verdicts = cmd_verdicts + mem_verdicts + job_verdicts + click_verdicts + clipboard_verdicts + register_verdicts
    missed = [t for t, ok in verdicts if not ok]
    summary = [f"Targets met: {len(verdicts) - len(missed)} of {len(verdicts)}."]
    if missed:
        summary.append("Missed: " + "; ".join(missed) + ".")
    # Each table says when, at which revision, on which CPUs and under what
    # load it was measured, so that none is read as another run's.
    when = context.get("date") or datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load = " ".join(f"{x:.2f}" for x in context.get("load_avg", []))
    cpus = f"CPUs {args.pinned}" if args.pinned else "unpinned"
    stamp = lambda where: [f"_Measured {when} at revision `{args.revision or 'unknown'}`, {where}, "
                           f"load average at start {load or 'unknown'}._", ""]
    sections = [(cmd_lines, cpus), (mem_lines, cpus), (job_lines, "on the first 1, 2 and 4 CPUs of the job's list"),
                (click_lines, cpus), (clipboard_lines, cpus), (recovery_lines, cpus),
                (register_lines, f"{cpus}, the server on the same")]
    body = []
    for lines, where in sections:
        if lines:
            body += lines + [""] + stamp(where)
    table = "\n".join(body + [" ".join(summary)])
    print(table)

    if args.results:
        model, cpus, qt = machine()
        head = [
            "# Benchmark results",
            "",
            "Every command chosen through its menu item on the real main window (Qt offscreen",
            "platform, window shown), the view update and the paint of the tables included;",
            "wall time, median of the repetitions. ns/row is that time divided by the rows.",
            "",
            f"- Machine: `nproc` = {cpus}, CPU: {model}"
            + (f"; benchmarks pinned to CPUs {args.pinned} (`taskset`)" if args.pinned else ""),
            f"- {platform.system()} {platform.release()}, Qt {qt or 'unknown'}, "
            "load average at start " + " ".join(f"{x:.2f}" for x in context.get("load_avg", [])),
            f"- Measured {context.get('date') or datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}"
            + (f" at revision `{args.revision}`" if args.revision else ""),
            f"- Reproduce: `{args.command}`",
            "- How each benchmark works, and what was tried: [NOTES.md](NOTES.md)",
            "",
        ]
        with open(args.results, "w", encoding="utf-8") as f:
            f.write("\n".join(head) + "\n" + table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

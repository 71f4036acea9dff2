#!/usr/bin/env python3
"""Checks the layering of the program's sources: every quoted include names
a file of the same layer or of one below it, no two modules of one folder
include each other (directly or round a longer loop), and the table's packed
row bytes are read nowhere but in platform/table. Prints each breach and
exits 1 if there is one.

    python3 scripts/check-layers.py
"""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Each folder with the folders its files may include, besides its own.
ALLOWED = {
    "platform/table": set(),
    "platform/x11": set(),
    "platform/widgets": {"platform/table", "platform/x11"},
    "processing": {"platform/table"},
    "datafile": {"platform/table"},
    "forms": {"processing", "datafile", "platform/table", "platform/x11", "platform/widgets"},
    "app": {"forms", "processing", "datafile", "platform/table", "platform/x11", "platform/widgets"},
}
# The table's own way into its bytes; its users go through the row reader.
PACKED = re.compile(r"\b(PackedRowStart|FirstCellApart|PackedCellAt|SkipPackedCells)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(folder):
    path = os.path.join(ROOT, folder)
    return sorted(f for f in os.listdir(path) if f.endswith((".h", ".cpp")))


def main():
    home = {}  # file name -> its folder
    for folder in ALLOWED:
        for f in sources(folder):
            home[f] = folder
    breaches = []
    for folder, below in ALLOWED.items():
        edges = collections.defaultdict(set)
        for f in sources(folder):
            module = os.path.splitext(f)[0]
            with open(os.path.join(ROOT, folder, f), encoding="utf-8", errors="replace") as text:
                for n, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if m:
                        name = os.path.basename(m.group(1))
                        target = home.get(name)
                        if target is None:
                            breaches.append(f"{folder}/{f}:{n}: includes {name}, which no layer holds")
                        elif target != folder and target not in below:
                            breaches.append(f"{folder}/{f}:{n}: includes {target}/{name}, which it may not")
                        elif target == folder and os.path.splitext(name)[0] != module:
                            edges[module].add(os.path.splitext(name)[0])
                    if folder != "platform/table" and PACKED.search(line):
                        breaches.append(f"{folder}/{f}:{n}: reads the table's packed rows: {line.strip()}")
        breaches += [f"{folder}: {' and '.join(loop)} include each other" for loop in loops(edges)]
    for b in breaches:
        print(b)
    print(f"check-layers: {len(breaches)} breach(es) in {len(home)} files")
    return 1 if breaches else 0


def loops(edges):
    """The strongly connected groups of more than one module (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(list(edges)):
        if v not in index:
            visit(v)
    return found


if __name__ == "__main__":
    sys.exit(main())

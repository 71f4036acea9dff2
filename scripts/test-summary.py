#!/usr/bin/env python3
"""Reads the JUnit file of a ctest run (ctest --output-junit FILE) and prints
every skipped test once with its reason, one line each, then the closing line
"N passed, N failed, N skipped". Paths inside the clone are shown relative to
it.

    scripts/test-summary.py FILE
"""
import os
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep


def reason(output):
    lines = output.splitlines()
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for more in lines[i + 1:]:
                if more.startswith("[  SKIPPED ]"):
                    break
                message.append(more.strip())
            # The scopes of SCOPED_TRACE that GoogleTest adds say where, not why.
            if "Google Test trace:" in message:
                message = message[:message.index("Google Test trace:")]
            return " ".join(m for m in message if m) or "(no reason given)"
    # Anything else: its last line.
    said = [line.strip() for line in lines if line.strip()]
    return said[-1] if said else "(no output)"


def main():
    suite = ET.parse(sys.argv[1]).getroot()
    passed, failed, skipped = 0, 0, {}
    for case in suite.iter("testcase"):
        name = case.get("name").split("  # GetParam()")[0]
        status = case.get("status")
        skip = case.find("skipped")
        if status == "run" and case.find("failure") is None:
            passed += 1
        elif status == "disabled":
            skipped[name] = "disabled"
        elif status == "notrun" and skip is not None and skip.get("message", "").startswith("SKIP_"):
            why = reason(case.findtext("system-out") or "").replace(ROOT, "")
            # A reason that starts with the case's own name says it once.
            last = name.rsplit("/", 1)[-1]
            if why.startswith(last + " ") or why.startswith(last + ": "):
                why = why[len(last):].lstrip(": ")
            skipped[name] = why
        else:
            failed += 1
    if skipped:
        print("Skipped tests, with the reason:")
        for name, why in skipped.items():
            print(f"  {name}: {why}")
    print(f"{passed} passed, {failed} failed, {len(skipped)} skipped")


main()

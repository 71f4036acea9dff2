#!/usr/bin/env python3
"""Reads the JUnit file of a ctest run (ctest --output-junit FILE) and prints
every skipped test with its reason, one line each, then the closing line
"N passed, N failed, N skipped".

    scripts/test-summary.py FILE
"""
import sys
import xml.etree.ElementTree as ET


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
            return " ".join(m for m in message if m) or "(no reason given)"
    # Anything else: its last line.
    said = [line.strip() for line in lines if line.strip()]
    return said[-1] if said else "(no output)"


def main():
    suite = ET.parse(sys.argv[1]).getroot()
    passed, failed, skipped = 0, 0, []
    for case in suite.iter("testcase"):
        name = case.get("name").split("  # GetParam()")[0]
        status = case.get("status")
        skip = case.find("skipped")
        if status == "run" and case.find("failure") is None:
            passed += 1
        elif status == "disabled":
            skipped.append((name, "disabled"))
        elif status == "notrun" and skip is not None and skip.get("message", "").startswith("SKIP_"):
            skipped.append((name, reason(case.findtext("system-out") or "")))
        else:
            failed += 1
    if skipped:
        print("Skipped tests, with the reason:")
        for name, why in skipped:
            print(f"  {name}: {why}")
    print(f"{passed} passed, {failed} failed, {len(skipped)} skipped")


main()

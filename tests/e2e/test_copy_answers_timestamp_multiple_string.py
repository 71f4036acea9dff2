"""The program's copy answers what every owner of a selection must: TIMESTAMP
with the time it took the clipboard, MULTIPLE with a conversion for each
pair (None in the pair of a form it cannot give), and STRING with Latin-1
bytes only for a text that Latin-1 holds: an ASCII cell and one with «»
(Windows-1251 and Latin-1 both have them) go as STRING, a Cyrillic cell is
refused and STRING is not among its forms."""
import json
import os
import subprocess

from kvorlin_e2e import session, settle

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_reader.py")


def read(desktop, *args):
    out = subprocess.run(["/usr/bin/python3", READER, *args], env=desktop.env, check=True, capture_output=True,
                         text=True, timeout=10).stdout
    return json.loads(out)


CASES = [  # (column, row), the copy's text, and whether it goes as STRING
    ((1, 1), "Ivanov\n", True),
    ((2, 1), "«Lida»\n", True),
    ((1, 2), "Иванов\n", False),
]


def test(desktop, program, args, work):
    program.type_row(1, ["Ivanov", "«Lida»"])
    program.menu("Таблица", "Добавить строку")
    program.type_row(2, ["Иванов"])
    for (col, row), text, latin1 in CASES:
        program.click_cell(col, row)
        before = read(desktop, "now")
        desktop.key("ctrl+c")
        got = settle(lambda: read(desktop, "get", "UTF8_STRING"), ["UTF8_STRING", text.encode().decode("latin-1")])
        after = read(desktop, "now")
        assert got == ["UTF8_STRING", text.encode().decode("latin-1")], (text, got)

        targets = read(desktop, "get", "TARGETS")[1]
        for target in ("TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"):
            assert target in targets, (text, targets)
        assert ("STRING" in targets) == latin1, (text, targets)

        kind, [taken] = read(desktop, "get", "TIMESTAMP")
        assert kind == "INTEGER" and before <= taken <= after, (text, kind, taken, before, after)

        string = ["STRING", text] if latin1 else None
        assert read(desktop, "get", "STRING") == string, text
        # A form not offered and one that must not be nested get None in their pairs.
        answers = read(desktop, "multiple", "UTF8_STRING", "image/png", "STRING", "TIMESTAMP", "MULTIPLE")
        assert answers == [["UTF8_STRING", ["UTF8_STRING", text.encode().decode("latin-1")]], ["image/png", None],
                           ["STRING", string], ["TIMESTAMP", ["INTEGER", [taken]]], ["MULTIPLE", None]], answers

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

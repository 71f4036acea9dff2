"""The program offers its copy to other programs itself: each form it
lists is read with xclip, a second copy replaces the first, another
program's copy takes the clipboard over, and a copy of 150,000 rows (sent
in pieces) is read whole while one reader has gone away halfway and
another takes no piece at all."""
import os
import struct
import subprocess

from kvorlin_e2e import session, settle

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_reader.py")


def clipboard(desktop, target="UTF8_STRING", timeout=10):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=desktop.env, check=True,
                          capture_output=True, timeout=timeout).stdout.decode()


def expect(read, expected):
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, got {got!r}"


def write_file(path, count):
    with open(path, "wb") as f:
        for i in range(1, count + 1):
            f.write(struct.pack("<i20s32s3i3f", i, f"Абитуриент{i}".encode("cp1251"),
                                f"г. Минск, ул. {i % 97}".encode("cp1251"), i % 10, 5, 6, 0, 0, 0))


def test(desktop, program, args, work):
    program.type_row(1, ["Иванов", "Лида", "8"])
    program.click_cell(1, 1)
    desktop.key("ctrl+c")
    expect(lambda: clipboard(desktop), "Иванов\n")
    targets = clipboard(desktop, "TARGETS").split()
    for target in ("UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "text/html"):
        assert target in targets, targets
        if target != "text/html":
            assert clipboard(desktop, target) == "Иванов\n", target
    assert clipboard(desktop, "text/html") == "<meta charset=\"utf-8\"><table><tr><td>Иванов</table>\n"
    assert subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], env=desktop.env,
                          capture_output=True, timeout=10).returncode != 0, "a form not offered was given"

    # A second copy replaces the first.
    program.click_cell(2, 1)
    desktop.key("ctrl+c")
    expect(lambda: clipboard(desktop), "Лида\n")

    # Another program's copy takes the clipboard: paste takes that, not ours.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=desktop.env, check=True, input="Петров\n".encode(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    expect(lambda: clipboard(desktop, "TARGETS").split().count("text/html"), 0)
    program.click_cell(1, 1)
    desktop.key("ctrl+v")
    expect(lambda: program.table_cells(1)[1][:3], ["1", "Петров", "Лида"])

    # A copy in pieces, with two readers that fail it.
    count = 150_000
    path = os.path.join(work, "много.dat")
    write_file(path, count)
    program.menu("Файл", "Открыть")
    program.answer_file_dialog(path)
    program.dismiss_message()
    program.click_cell(1, 1)
    desktop.key("ctrl+a", "ctrl+c")
    expect(lambda: clipboard(desktop, "TARGETS").split().count("text/html"), 1)
    stalled = subprocess.Popen(["/usr/bin/python3", READER, "stall"], env=desktop.env, stdout=subprocess.PIPE,
                               text=True)
    try:
        assert stalled.stdout.readline().split()[0] == "incr"
        vanished = subprocess.run(["/usr/bin/python3", READER, "vanish"], env=desktop.env, capture_output=True,
                                  text=True, timeout=20)
        lines = vanished.stdout.split()
        assert vanished.returncode == 0 and lines[0] == "incr" and lines[2] == "piece", vanished
        announced, piece = int(lines[1]), int(lines[3])
        assert 0 < piece < announced, (piece, announced)
        text = clipboard(desktop, timeout=20)
    finally:
        stalled.kill()
        stalled.wait()
    assert len(text.encode()) == announced, (len(text.encode()), announced)
    rows = text.split("\n")
    assert len(rows) == count + 1 and rows[-1] == "", len(rows)
    assert rows[0].startswith("Абитуриент1\tг. Минск, ул. 1\t1\t5\t6\t"), rows[0]
    assert rows[-2].startswith(f"Абитуриент{count}\tг. Минск, ул. {count % 97}\t{count % 10}\t5\t6\t"), rows[-2]
    html = clipboard(desktop, "text/html", timeout=20)
    assert html.count("<tr>") == count and html.endswith("</table>\n"), html[-100:]

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

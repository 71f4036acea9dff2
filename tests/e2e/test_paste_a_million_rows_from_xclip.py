"""Paste of a million rows (50 MB) that xclip -i serves, as a spreadsheet
writes them, some cells in quotes: every row is pasted, and Save writes the
first, a middle and the last as they were on the clipboard."""
import os
import subprocess
import time

from kvorlin_e2e import read_records, session


def address(i):
    return f'г. Минск, ул. "{i % 97}"' if i % 3 == 0 else f"г. Минск, ул. {i % 97}"


def cell(text):
    return '"' + text.replace('"', '""') + '"' if '"' in text else text


def test(desktop, program, args, work):
    count = 1_000_000
    source = os.path.join(work, "block.txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write("".join(f"Абитуриент{i}\t{cell(address(i))}\t{i % 10}\t5\t6\t7\n" for i in range(1, count + 1)))
    assert os.path.getsize(source) > 45_000_000
    # -quiet keeps xclip in the foreground, serving until it is killed.
    owner = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-t", "UTF8_STRING", "-quiet", source],
                             env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.time() + 10
        while time.time() < end and subprocess.run(
                ["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=desktop.env,
                capture_output=True).returncode != 0:
            time.sleep(0.1)
        path = os.path.join(work, "вставка.dat")
        program.paste_and_save(count, path, timeout=40)
    finally:
        owner.kill()
        owner.wait()
    saved = read_records(path)
    assert len(saved) == count, f"{len(saved)} rows saved of {count} on the clipboard"
    for i in (1, count // 2, count):
        assert saved[i - 1][:6] == (i, f"Абитуриент{i}", address(i), i % 10, 5, 6), saved[i - 1]

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

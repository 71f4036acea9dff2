"""Paste from another program that sends 8.4 MB slowly in pieces (INCR,
64 KiB every 50 ms, 6.6 s in all): the block is pasted whole, as Save then
writes it."""
import os
import subprocess
import time

from kvorlin_e2e import read_records, session

OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")


def test(desktop, program, args, work):
    count = 170_000
    source = os.path.join(work, "block.txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write("".join(f"Абитуриент{i}\tг. Минск, ул. {i % 97}\t{i % 10}\t5\t6\t7\n" for i in range(1, count + 1)))
    assert os.path.getsize(source) > 8_000_000
    owner = subprocess.Popen(["/usr/bin/python3", OWNER, "slow", source], env=desktop.env, stdout=subprocess.PIPE,
                             text=True)
    try:
        assert owner.stdout.readline().strip() == "owner", "the clipboard owner did not start"
        path = os.path.join(work, "вставка.dat")
        program.paste_and_save(count, path, timeout=60)
    finally:
        owner.kill()
        owner.wait()
    saved = read_records(path)
    assert len(saved) == count, f"{len(saved)} rows saved of {count} on the clipboard"
    assert saved[0][:6] == (1, "Абитуриент1", "г. Минск, ул. 1", 1, 5, 6), saved[0]
    assert saved[-1][:6] == (count, f"Абитуриент{count}", f"г. Минск, ул. {count % 97}", count % 10, 5, 6), saved[-1]

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

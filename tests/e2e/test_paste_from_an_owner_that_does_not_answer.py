"""Paste from another program that owns the clipboard and never answers:
the window stays busy but painted (its progress box appears), a message
says so within 7 s, far below the 12 s that two waits of Qt's take, and the
table is as it was. The same for one that stops sending halfway through a
transfer in pieces (INCR). Cancel in the progress box ends the wait."""
import os
import subprocess
import time

from kvorlin_e2e import session, settle

OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")


def test(desktop, program, args, work):
    def rows():
        return [row[:4] for row in program.table_cells(1)[1:]]

    program.type_row(1, ["Иванов", "Лида", "8", "8", "8", "8"])
    typed = [["1", "Иванов", "Лида", "8"]]
    assert settle(rows, typed) == typed

    source = os.path.join(work, "block.txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write("Петров\tБрест\t5\n" * 100_000)
    for mode, says in (("silent", "не ответила."), ("stall", "перестала отвечать.")):
        owner = subprocess.Popen(["/usr/bin/python3", OWNER, mode, source], env=desktop.env, stdout=subprocess.PIPE,
                                 text=True)
        try:
            assert owner.stdout.readline().strip() == "owner", "the clipboard owner did not start"
            program.click_cell(1, 1)
            asked = time.time()
            desktop.key("ctrl+v")
            box = desktop.wait_for_window(exclude=(program.main,), timeout=3)
            text = ""
            while time.time() < asked + 7 and "Не удалось" not in text:
                try:
                    text = program.message_text(timeout=1)
                except Exception:  # none yet, or the progress box went while it was read
                    pass
            expected = "Не удалось получить данные из буфера обмена: программа, которая их предлагает, " + says
            assert expected in text, f"{mode}: no message within 7 s: {text!r}"
            program.dismiss_message()
            assert box not in desktop.windows()
            assert rows() == typed
        finally:
            owner.kill()
            owner.wait()

    # Cancel in the progress box (Escape) ends the wait at once, without a message.
    owner = subprocess.Popen(["/usr/bin/python3", OWNER, "silent"], env=desktop.env, stdout=subprocess.PIPE, text=True)
    try:
        assert owner.stdout.readline().strip() == "owner", "the clipboard owner did not start"
        program.click_cell(1, 1)
        desktop.key("ctrl+v")
        box = desktop.wait_for_window(exclude=(program.main,), timeout=3)
        time.sleep(0.3)
        desktop.key("Escape")
        end = time.time() + 1
        while box in desktop.windows() and time.time() < end:
            time.sleep(0.05)
        assert box not in desktop.windows(), "Cancel did not end the wait"
        time.sleep(5)  # past the owner's time to answer
        assert desktop.windows() == [program.main], "a window came after Cancel"
        assert rows() == typed
    finally:
        owner.kill()
        owner.wait()

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

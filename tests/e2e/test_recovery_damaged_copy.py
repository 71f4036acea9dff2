"""A copy cut short or with one byte changed is named in a message, set
aside and never loaded: the window starts with its empty table, and the
next start neither offers nor names it again."""
import glob
import os
import time

from kvorlin_e2e import Program, session, settle, wait_until


def rows(program):
    return [row[:4] for row in program.table_cells(1)[1:]]


def test(desktop, program, args, work):
    program.type_row(1, ["Иванов", "Лида", "8"])
    folder = desktop.recovery_folder()
    found = wait_until(lambda: [p for p in glob.glob(os.path.join(folder, "*.copy")) if os.path.getsize(p) > 0], 15)
    assert found, os.listdir(folder) if os.path.isdir(folder) else "no folder"
    program.process.kill()
    program.process.wait()
    whole = open(found[0], "rb").read()
    os.remove(found[0])

    flipped = bytearray(whole)
    flipped[len(whole) // 2] ^= 0x20
    for what, damaged in (("cut short", whole[:len(whole) - 3]), ("one byte changed", bytes(flipped))):
        path = os.path.join(folder, "0123456789abcdef.copy")
        with open(path, "wb") as f:
            f.write(damaged)
        again = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
        try:
            text = again.message_text()
            assert text.startswith(f"Копия несохранённой таблицы «{path}» повреждена"), (what, text)
            assert "0123456789abcdef.damaged" in text, (what, text)
            again.press_button("OK")
            time.sleep(1)
            assert desktop.windows() == [again.main], what
            assert settle(lambda: rows(again), [["1", "", "", ""]]) == [["1", "", "", ""]], what
            again.menu("Файл", "Выход")
            assert again.wait_exit() == 0
        finally:
            again.kill()
        aside = os.path.join(folder, "0123456789abcdef.damaged")
        assert open(aside, "rb").read() == damaged, what
        os.remove(aside)

    # Nothing left to offer or name.
    last = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
    try:
        time.sleep(2)
        assert desktop.windows() == [last.main]
    finally:
        last.kill()


session(test, accessible=True)

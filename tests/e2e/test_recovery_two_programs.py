"""Two programs at once: the second neither offers nor removes the copy of
the first, which is still running, and closes leaving it as it was; once the
first is killed, the next start offers its table."""
import glob
import os
import time

from kvorlin_e2e import Program, session, settle, wait_until


def expect(read, expected):
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, shown {got!r}"


def rows(program):
    return [row[:4] for row in program.table_cells(1)[1:]]


def test(desktop, program, args, work):
    program.type_row(1, ["Иванов", "Лида", "8"])
    typed = [["1", "Иванов", "Лида", "8"]]
    folder = desktop.recovery_folder()
    copy = wait_until(lambda: [p for p in glob.glob(os.path.join(folder, "*.copy")) if os.path.getsize(p) > 0], 15)
    assert copy, os.listdir(folder) if os.path.isdir(folder) else "no folder"
    bytes_before = open(copy[0], "rb").read()

    second = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
    try:
        time.sleep(2)
        assert sorted(desktop.windows()) == sorted([program.main, second.main]), \
            [desktop.window_name(w) for w in desktop.windows()]
        expect(lambda: rows(second), [["1", "", "", ""]])
        second.menu("Файл", "Выход")
        assert second.wait_exit() == 0
    finally:
        second.kill()
    assert open(copy[0], "rb").read() == bytes_before, "the second program changed the first one's copy"

    program.process.kill()
    program.process.wait()
    third = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
    try:
        assert third.message_text().startswith("Найдена несохранённая таблица: 1 строка, "), third.message_text()
        third.press_button("Да")
        expect(lambda: rows(third), typed)
    finally:
        third.kill()


session(test, accessible=True)

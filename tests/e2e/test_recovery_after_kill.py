"""Rows typed and then the program killed with SIGKILL: the next start
offers the table back. Да brings back every cell byte for byte (also a mark
"abc" and a 25-byte name, which no data file can hold), the current cell and
the unsaved state, which a close keeps as a copy again; Нет starts with an
empty table and leaves the copy for the next start, which offers it again."""
import glob
import os
import time

from kvorlin_e2e import Program, session, settle, wait_until

NAME_25 = "Абдурахмановаэльвирагулия"  # 25 letters, 25 bytes in Windows-1251
TYPED = [
    [NAME_25, "г. Минск", "abc", "5", "4", "7"],
    ["Петров", "Лида", "9", "", "3", "8"],
    ["Сидорова", "", "10", "10", "10", "10"],
]


def expect(read, expected):
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, shown {got!r}"


def rows(program):
    return [row[:7] for row in program.table_cells(1)[1:]]


def wait_for_copy(desktop, after):
    """The program's copy, once one newer than `after` is whole on disk."""
    def written():
        for path in glob.glob(os.path.join(desktop.recovery_folder(), "*.copy")):
            st = os.stat(path)
            if st.st_size > 0 and st.st_mtime > after:
                return path
        return None
    path = wait_until(written, timeout=15)
    assert path, f"no copy in {desktop.recovery_folder()}: {os.listdir(desktop.recovery_folder()) if os.path.isdir(desktop.recovery_folder()) else 'no folder'}"
    return path


def start(desktop, args, first):
    return Program(desktop, args.program, args.probe, accessible=True, bus=first.bus)


def test(desktop, program, args, work):
    assert len(NAME_25.encode("cp1251")) == 25
    for row, cells in enumerate(TYPED, start=1):
        if row > 1:
            program.menu("Таблица", "Добавить строку")
        program.type_row(row, cells)
    typed = [[str(r)] + cells for r, cells in enumerate(TYPED, start=1)]
    expect(lambda: rows(program), typed)
    program.click_cell(2, 3)  # the current cell that comes back
    last_key = time.time()
    path = wait_for_copy(desktop, last_key)
    assert os.stat(path).st_mode & 0o777 == 0o600, oct(os.stat(path).st_mode)
    assert os.stat(desktop.recovery_folder()).st_mode & 0o777 == 0o700
    program.process.kill()
    program.process.wait()

    # Да: the table as it was, and the cell that was current.
    second = start(desktop, args, program)
    try:
        text = second.message_text()
        assert text.startswith("Найдена несохранённая таблица: 3 строки, ") and text.endswith(". Восстановить?"), text
        second.press_button("Да")
        expect(lambda: rows(second), typed)
        desktop.type("Ж")
        desktop.key("Return")
        changed = [row[:] for row in typed]
        changed[2][2] = "Ж"
        expect(lambda: rows(second), changed)
        # Still unsaved: Exit asks nothing and keeps its copy.
        second.menu("Файл", "Выход")
        assert second.wait_exit() == 0
    finally:
        second.kill()

    # Нет: an empty table, and the copy stays for one more start.
    third = start(desktop, args, program)
    try:
        assert "Найдена несохранённая таблица: 3 строки" in third.message_text()
        third.press_button("Нет")
        expect(lambda: rows(third), [["1", "", "", "", "", "", ""]])
        third.menu("Файл", "Выход")
        assert third.wait_exit() == 0
    finally:
        third.kill()

    fourth = start(desktop, args, program)
    try:
        assert "Найдена несохранённая таблица: 3 строки" in fourth.message_text()
        fourth.press_button("Да")
        expect(lambda: rows(fourth), changed)
    finally:
        fourth.kill()


session(test, accessible=True)

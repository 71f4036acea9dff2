"""The window manager's close box with an unsaved table ends the program at
once, asking nothing, and the next start offers the table back; after a
Save the close box leaves no copy, and the next start offers nothing."""
import glob
import os
import time

from kvorlin_e2e import Program, session, settle


def expect(read, expected):
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, shown {got!r}"


def rows(program):
    return [row[:4] for row in program.table_cells(1)[1:]]


def close_box(desktop, program):
    x, y, width, _ = desktop.outer_geometry(program.main)
    _, _, top, _ = desktop.frame_extents(program.main)
    desktop.click(x + width - 12, y + top // 2)
    assert program.wait_exit() == 0


def copies(desktop):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(desktop.recovery_folder(), "*"))
                  if not p.endswith(".lock"))


def test(desktop, program, args, work):
    program.type_row(1, ["Иванов", "Лида", "8", "7", "9", "8"])
    program.menu("Таблица", "Добавить строку")
    program.type_row(2, ["Петров", "Минск", "9", "9", "9", "9"])
    typed = [["1", "Иванов", "Лида", "8"], ["2", "Петров", "Минск", "9"]]
    expect(lambda: rows(program), typed)
    close_box(desktop, program)  # at once, before any pause

    again = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
    try:
        assert again.message_text().startswith("Найдена несохранённая таблица: 2 строки, "), again.message_text()
        again.press_button("Да")
        expect(lambda: rows(again), typed)
        again.menu("Файл", "Сохранить")
        again.answer_file_dialog(os.path.join(work, "список.dat"))
        assert again.message_text() == "Данные с таблицы успешно записаны в файл!"
        again.dismiss_message()
        close_box(desktop, again)
    finally:
        again.kill()
    assert copies(desktop) == [], copies(desktop)

    third = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
    try:
        time.sleep(2)
        assert desktop.windows() == [third.main], [desktop.window_name(w) for w in desktop.windows()]
        expect(lambda: rows(third), [["1", "", "", ""]])
        third.menu("Файл", "Выход")
        assert third.wait_exit() == 0
    finally:
        third.kill()


session(test, accessible=True)

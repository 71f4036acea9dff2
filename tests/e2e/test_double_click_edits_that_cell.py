"""With an accessibility bus active, as under a screen reader or an
on-screen keyboard: a cell edited with F2, then a double-click on the cell
beside it, edits the cell that was double-clicked, every time: also when the
double-click follows the Return at once, before the program has ended the
edit (every other attempt sends both in one burst)."""
import time

from kvorlin_e2e import session, settle

NAME = "Абвгдеёжзийклмнопрс"  # 19 letters, wider than its cell


def test(desktop, program, args, work):
    for attempt in range(8):
        program.menu("Файл", "Создать")
        program.click_cell(1)
        desktop.key("F2")
        desktop.type(NAME)
        if attempt % 2:
            x, y = program.at(program.layout["grid1"]["row1"][1])
            desktop.run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
            desktop.run("xdotool", "key", "Return", "click", "--repeat", "2", "--delay", "60", "1")
            time.sleep(0.15)
        else:
            desktop.key("Return")
            program.double_click_cell(2)
        desktop.type("Лида")
        desktop.key("Return")
        row = settle(lambda: program.table_cells()[1][1:3], [NAME, "Лида"])
        assert row == [NAME, "Лида"], f"attempt {attempt + 1}: ФИО and Адрес read {row}"

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

"""The main window moved with Alt+drag under openbox, which keeps the press
and the release of the move for itself: the program sees them only on the
mouse's own XInput 2 events. Letters typed into a cell right after the move,
a click on another cell a second later and letters typed there: each land in
their own cell. Letters typed right after the move reach the cell at once,
not when the program gives up waiting for the press (10 s)."""
import time

from kvorlin_e2e import session, settle


def alt_drag(desktop, program, dx, dy):
    """Holds Alt, presses button 1 inside the window, drags it by (dx, dy) and lets go."""
    x, y = program.at(program.layout["controls"]["StringGrid1"])
    run = desktop.run
    run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
    run("xdotool", "keydown", "alt")
    time.sleep(0.1)
    run("xdotool", "mousedown", "1")
    for step in range(1, 6):
        time.sleep(0.05)
        run("xdotool", "mousemove", "--sync", str(int(x + dx * step / 5)), str(int(y + dy * step / 5)))
    time.sleep(0.1)
    run("xdotool", "mouseup", "1")
    run("xdotool", "keyup", "alt")


def test(desktop, program, args, work):
    def cells(row):
        return program.table_cells()[row][1:3]

    faults = []
    for attempt, (dx, dy) in enumerate([(60, 40), (-60, -40)], start=1):
        program.menu("Файл", "Создать")
        program.menu("Таблица", "Добавить строку")
        program.menu("Таблица", "Добавить строку")
        assert len(program.table_cells()) == 4, program.table_cells()

        # Letters typed into row 2's Адрес after the move, a click on row 3's
        # ФИО a second later and letters typed there.
        program.click_cell(2, 2)
        before = program.origin()
        alt_drag(desktop, program, dx, dy)
        assert program.origin() != before, "the window did not move"
        desktop.run("xdotool", "type", "--delay", "12", "abc")
        time.sleep(1)
        program.click_cell(1, 3)
        desktop.run("xdotool", "type", "--delay", "12", "xyz")
        desktop.key("Return")
        rows = settle(lambda: [cells(2), cells(3)], [["", "abc"], ["xyz", ""]], timeout=15)
        if rows != [["", "abc"], ["xyz", ""]]:
            faults.append(f"attempt {attempt}: rows 2 and 3 read {rows}")

        # Typed at once after the move: the letters wait for no press.
        program.click_cell(1, 1)
        alt_drag(desktop, program, -dx, -dy)
        name = f"move{attempt}"
        desktop.run("xdotool", "type", "--delay", "12", name)
        desktop.run("xdotool", "key", "Return")
        typed = time.time()
        row = settle(lambda: cells(1), [name, ""], timeout=15)
        waited = time.time() - typed
        if row != [name, ""]:
            faults.append(f"attempt {attempt}: row 1 reads {row}")
        elif waited >= 2:
            faults.append(f"attempt {attempt}: the letters typed after the move took {waited:.1f} s")
    assert not faults, "; ".join(faults)

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

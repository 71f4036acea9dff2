""""Справка" shows the About window modally, centred at its size; while it
is shown the main window takes no input, neither from the mouse and keyboard
nor from a screen reader; it closes through the window manager, and a second
"Справка" shows the same window again."""
import os
import time

from kvorlin_e2e import session, settle

TITLE = "О программе и авторе."
FIRST_LINE = "Программа \"Кворлин\" - пример к ЛР№6 "


def test(desktop, program, args, work):
    reader = program.reader
    screen_w, screen_h = desktop.size

    def show():
        """Chooses "Справка" and gives the About window once it has its place."""
        before = set(desktop.windows())
        program.menu("Справка")
        about = desktop.wait_for_window(TITLE, exclude=before)
        expected = ((screen_w - 589) // 2, (screen_h - 269) // 2, 589, 269)
        x, y, w, h = settle(lambda: desktop.outer_geometry(about), expected)
        assert (w, h) == (589, 269), (w, h)
        assert abs(x - expected[0]) <= 1 and abs(y - expected[1]) <= 1, (x, y)
        return about

    def memo_lines(window):
        memos = reader.descendants(window, "text")
        assert len(memos) == 1, [m.name for m in memos]
        return reader.text(memos[0]).split("\n")

    def closed(wid):
        return settle(lambda: wid in desktop.windows(), False) is False

    about = show()
    frame = reader.window(TITLE)
    lines = memo_lines(frame)
    assert lines[0] == FIRST_LINE, lines[0]
    assert len(lines) == 35, len(lines)
    # The picture at the left, the text at the right, at their places and sizes.
    controls = [(c.getRoleName(), reader.bounds(c, frame))
                for c in reader.descendants(frame, "filler") + reader.descendants(frame, "text")]
    assert ("filler", (8, 8, 209, 193)) in controls and ("text", (232, 8, 329, 193)) in controls, controls

    # The main window's menu does not open, and what is typed after a click
    # into its table goes nowhere: not into the table, not into the read-only text.
    shown = set(desktop.windows())
    program.menu("Файл")
    time.sleep(0.5)
    assert set(desktop.windows()) == shown, [desktop.window_name(w) for w in desktop.windows()]
    program.click_cell(1, 1)
    desktop.type("Проба")
    desktop.key("Return")
    time.sleep(0.3)
    assert memo_lines(frame) == lines
    assert desktop.windows().count(about) == 1

    # The window manager's close (as the close box sends it) returns to the main window.
    desktop.run("wmctrl", "-i", "-c", hex(about))
    assert closed(about), "the About window did not close"
    assert program.table_cells(1)[1][1] == "", program.table_cells(1)
    before = set(desktop.windows())
    program.menu("Файл")
    assert settle(lambda: len(set(desktop.windows()) - before), 1) == 1, "the main menu did not open"
    desktop.key("Escape")

    # Shown again: the same window with the same text.
    about = show()
    assert desktop.window_name(about) == TITLE
    frame = reader.window(TITLE)
    assert memo_lines(frame) == lines
    desktop.screenshot(os.path.join(args.artifacts, "about.png"))

    # A screen reader sees the main window as not taking input, and pressing
    # one of its menu items through it starts no command.
    main_states = reader.states(program.main_window())
    reader.press(reader.menu_item(program.main_window(), "Таблица", "Добавить строку"))
    time.sleep(0.5)

    desktop.key("alt+F4")  # openbox's own key for closing the active window
    assert closed(about), "alt+F4 did not close the About window"
    rows = program.table_cells(1)
    faults = []
    if len(rows) != 2:
        faults.append(f"pressing \"Добавить строку\" ran the command: the table became {rows}")
    if "sensitive" in main_states:
        faults.append(f"the main window was announced as taking input: {sorted(main_states)}")
    assert not faults, "while the About window was shown: " + "; ".join(faults)

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)

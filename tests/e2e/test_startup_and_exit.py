"""The program starts centred at its size, and "Файл" then "Выход" ends it
with exit status 0."""
import os

from kvorlin_e2e import session


def test(desktop, program, args, work):
    x, y, width, height = desktop.outer_geometry(program.main)
    assert (width, height) == (862, 570), (width, height)
    screen_w, screen_h = desktop.size
    assert abs(x - (screen_w - width) // 2) <= 1 and abs(y - (screen_h - height) // 2) <= 1, (x, y)
    desktop.screenshot(os.path.join(args.artifacts, "startup.png"))

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0
    assert program.main not in desktop.windows()


session(test)

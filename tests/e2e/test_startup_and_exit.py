"""The program starts centred at its size; "Файл" then "Выход" ends it with
exit status 0, and so does the close box of its frame."""
import os
import time

from kvorlin_e2e import Program, session


def test(desktop, program, args, work):
    # The window manager frames the window a moment after it appears (under
    # load, up to seconds later), and the program places it again then.
    screen_w, screen_h = desktop.size
    deadline = time.monotonic() + 5
    while True:
        x, y, width, height = desktop.outer_geometry(program.main)
        centred = abs(x - (screen_w - width) // 2) <= 1 and abs(y - (screen_h - height) // 2) <= 1
        if ((width, height) == (862, 570) and centred) or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert (width, height) == (862, 570), (width, height)
    assert centred, (x, y)
    desktop.screenshot(os.path.join(args.artifacts, "startup.png"))

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0
    assert program.main not in desktop.windows()

    # Started again and closed by the window manager's close box, at the
    # right end of the title bar.
    again = Program(desktop, args.program, args.probe)
    try:
        x, y, width, height = desktop.outer_geometry(again.main)
        _, _, top, _ = desktop.frame_extents(again.main)
        desktop.click(x + width - 12, y + top // 2)
        assert again.wait_exit() == 0
    finally:
        again.kill()


session(test)

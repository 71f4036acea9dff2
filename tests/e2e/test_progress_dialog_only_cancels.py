"""Open's progress dialog can only cancel: Alt+F4 and Escape sent straight
to it as synthetic key events (as automation and assistive tools send
them), and a request from the window manager to close it, each cancel the
Open; the program goes on with the table it had, and says nothing."""
import os
import time

from kvorlin_e2e import session, wait_until

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(SOURCE, "examples", "applicants.dat")


def test(desktop, program, args, work):
    program.dismiss_message()
    shown = program.table_cells(1)
    assert len(shown) == 13, len(shown)
    # Long enough to read for the dialog to appear and be closed on a fast
    # machine too (6*10^6 rows took under half a second in a fresh root):
    # 2*10^7 records of zero bytes (a sparse file), read on one core, since
    # Open reads on every core the program may use and a machine of many
    # cores read even these in about a second.
    os.sched_setaffinity(program.process.pid, {min(os.sched_getaffinity(0))})
    big = os.path.join(work, "big.dat")
    with open(big, "wb") as f:
        f.truncate(20_000_000 * 80)

    def rows():
        return program._control("table", "StringGrid1").queryTable().nRows
    for how in (("xdotool", "key", "--window", "{dialog}", "alt+F4"),
                ("xdotool", "key", "--window", "{dialog}", "Escape"),
                ("wmctrl", "-i", "-c", "{dialog}")):
        program.menu("Файл", "Открыть")
        program.answer_file_dialog(big)
        dialog = desktop.wait_for_window("Кворлин", exclude=(program.main,), timeout=20)
        assert rows() == len(shown) - 1, f"{how[-1]}: the Open ended before its progress dialog was closed"
        # xdotool fails on the key's release when the press has closed the
        # window already, and leaves the key down: it repeats on the window
        # that gets the focus next, as a key held down does.
        desktop.run(*[part.format(dialog=dialog) for part in how], check=False)
        assert wait_until(lambda: dialog not in desktop.windows(), timeout=10), f"{how[-1]}: the dialog stayed"
        time.sleep(1.5)  # past the keyboard's repeat delay (660 ms under Xvfb)
        assert program.process.poll() is None, f"{how[-1]}: the program ended with status {program.process.poll()}"
        assert desktop.windows() == [program.main], f"{how[-1]}: {[desktop.window_name(w) for w in desktop.windows()]}"
        assert rows() == len(shown) - 1 and program.table_cells(1) == shown, f"{how[-1]}: the table changed"
        desktop.run("xdotool", "keyup", "F4", "alt", "Escape")
    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True, arguments=[EXAMPLE])

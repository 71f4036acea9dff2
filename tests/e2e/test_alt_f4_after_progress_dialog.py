"""Alt+F4 on Open's progress dialog cancels the Open; held down, its repeat
does not close the main window once the dialog is gone. Released, it is
over: a fresh Alt+F4 on the main window seconds later ends the program, as
it did before any progress dialog was shown."""
import os
import time

from kvorlin_e2e import session, wait_until

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(SOURCE, "examples", "applicants.dat")


def test(desktop, program, args, work):
    program.dismiss_message()
    shown = program.table_cells(1)
    # Long enough to read for the dialog to be there when the keys come, as
    # in test_progress_dialog_only_cancels: 2*10^7 records of zero bytes
    # (a sparse file), read on one core.
    os.sched_setaffinity(program.process.pid, {min(os.sched_getaffinity(0))})
    big = os.path.join(work, "big.dat")
    with open(big, "wb") as f:
        f.truncate(20_000_000 * 80)

    def progress_dialog():
        program.menu("Файл", "Открыть")
        program.answer_file_dialog(big)
        dialog = desktop.wait_for_window("Кворлин", exclude=(program.main,), timeout=20)
        desktop.run("xdotool", "windowactivate", "--sync", str(dialog))
        return dialog

    def gone(dialog, how):
        assert wait_until(lambda: dialog not in desktop.windows(), timeout=10), f"{how}: the dialog stayed"
        assert program.process.poll() is None, f"{how}: the program ended with status {program.process.poll()}"

    # Held down: the keys stay down in the X server and F4 repeats (after
    # 660 ms under Xvfb) on the main window once the dialog has gone.
    dialog = progress_dialog()
    desktop.run("xdotool", "keydown", "alt", "F4")
    gone(dialog, "held Alt+F4")
    time.sleep(2)
    alive = program.process.poll() is None
    desktop.run("xdotool", "keyup", "F4", "alt")
    assert alive, f"the held Alt+F4 closed the main window (status {program.process.poll()})"
    assert program.table_cells(1) == shown, "the table changed"

    # Pressed and released, as the report has it; then, 3 s later, Alt+F4
    # on the main window.
    dialog = progress_dialog()
    desktop.run("xdotool", "key", "alt+F4")
    gone(dialog, "Alt+F4")
    time.sleep(3)
    assert program.table_cells(1) == shown, "the table changed"
    desktop.run("xdotool", "windowactivate", "--sync", str(program.main))
    desktop.run("xdotool", "key", "alt+F4")
    ended = wait_until(lambda: program.process.poll() is not None, timeout=10)
    assert ended, "Alt+F4 on the main window 3 s after the dialog's did not end the program"
    assert program.process.poll() == 0, program.process.poll()


session(test, accessible=True, arguments=[EXAMPLE])

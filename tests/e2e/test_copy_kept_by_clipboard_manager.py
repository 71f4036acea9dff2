"""With a clipboard manager running, the program's copy outlives the
program: at its end, by Файл > Выход and by SIGTERM, the program asks the
manager to save the copy and serves its reads (40,000 rows go in pieces)
until it answers, and xclip then reads the copy from the manager. A manager
that never answers holds the end, after the window has gone, no longer
than 5 s."""
import os
import queue
import signal
import struct
import subprocess
import threading
import time

from kvorlin_e2e import Program, session, settle, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
MANAGER = os.path.join(HERE, "clipboard_manager.py")
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "applicants.dat")


class Manager:
    """The stand-in manager, its lines read as they come."""

    def __init__(self, desktop, mode):
        self.process = subprocess.Popen(["/usr/bin/python3", MANAGER, mode], env=desktop.env, stdout=subprocess.PIPE,
                                        text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l.strip()) for l in self.process.stdout], daemon=True).start()
        assert self.line() == "manager"

    def line(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def stop(self):
        self.process.kill()
        self.process.wait()


def clipboard(desktop, target="UTF8_STRING", check=True):
    got = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=desktop.env,
                         capture_output=True, timeout=20)
    assert got.returncode == 0 or not check, f"nobody gives {target}: {got.stderr.decode().strip()}"
    return got.stdout.decode()


def write_file(path, count):
    with open(path, "wb") as f:
        for i in range(1, count + 1):
            f.write(struct.pack("<i20s32s3i3f", i, f"Абитуриент{i}".encode("cp1251"),
                                f"г. Минск, ул. {i % 97}".encode("cp1251"), i % 10, 5, 6, 0, 0, 0))


def copy_first_name(desktop, program):
    assert program.message_text() == "Данные успешно прочитаны из файла!"
    program.dismiss_message()
    program.click_cell(1, 1)
    desktop.key("ctrl+c")
    got = settle(lambda: clipboard(desktop, check=False), "Иванов Иван\n")
    assert got == "Иванов Иван\n", got[:100]


def test(desktop, program, args, work):
    manager = Manager(desktop, "save")
    others = []
    try:
        # Файл > Выход with a copy of 40,000 rows.
        count = 40_000
        path = os.path.join(work, "много.dat")
        write_file(path, count)
        program.menu("Файл", "Открыть")
        program.answer_file_dialog(path)
        program.dismiss_message()
        program.click_cell(1, 1)
        desktop.key("ctrl+a", "ctrl+c")
        assert settle(lambda: "text/html" in clipboard(desktop, "TARGETS", False).split(), True)
        program.menu("Файл", "Выход")
        assert program.wait_exit(15) == 0
        text = clipboard(desktop)
        rows = text.split("\n")
        assert len(rows) == count + 1 and rows[-1] == "", len(rows)
        assert rows[0].startswith("Абитуриент1\tг. Минск, ул. 1\t1\t5\t6\t"), rows[0]
        assert rows[-2].startswith(f"Абитуриент{count}\tг. Минск, ул. {count % 97}\t{count % 10}\t5\t6\t"), rows[-2]
        assert len(text.encode()) > 1 << 20, "the copy is small enough to go in one piece"
        html = clipboard(desktop, "text/html")
        assert html.count("<tr>") == count and html.endswith("</table>\n"), html[-100:]
        assert manager.line() == "asked"
        saved = dict(item.rsplit("=", 1) for item in manager.line().split()[1:])
        assert saved.keys() == {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "text/html"}, saved
        assert int(saved["UTF8_STRING"]) == len(text.encode()), saved

        # SIGTERM, as a logout sends it.
        current = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus, arguments=[EXAMPLE])
        others.append(current)
        copy_first_name(desktop, current)
        current.process.send_signal(signal.SIGTERM)
        assert current.process.wait(15) == -signal.SIGTERM, current.process.returncode
        assert clipboard(desktop) == "Иванов Иван\n"
        assert manager.line() == "asked"

        # A manager that never answers.
        manager.stop()
        manager = Manager(desktop, "silent")
        current = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus, arguments=[EXAMPLE])
        others.append(current)
        copy_first_name(desktop, current)
        start = time.monotonic()
        current.menu("Файл", "Выход")
        # The window goes at once; the program waits behind it.
        assert wait_until(lambda: current.main not in desktop.windows(), timeout=2), "the window stays"
        assert current.process.poll() is None, "the program did not wait for the manager"
        assert current.wait_exit(15) == 0
        took = time.monotonic() - start
        assert manager.line(0) == "asked"
        assert 4.5 <= took <= 8, f"the end took {took:.1f} s"
    finally:
        manager.stop()
        for other in others:
            other.kill()


session(test, accessible=True)

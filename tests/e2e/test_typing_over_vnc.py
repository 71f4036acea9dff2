"""Russian typed over VNC into the screen of scripts/run.sh, as a viewer
sends it: the keysyms of a name into ФИО, Return, at once a double-click on
Адрес and the keysyms of an address, Return. ФИО keeps the name and Адрес
gets the address: on the screen's own map, which holds the Russian letters
and does not change, and on a US-only map, where x11vnc changes the keyboard
mapping for the letters the map lacks."""
import json
import os
import signal
import socket
import struct
import subprocess
import time

from kvorlin_e2e import AccessibilityBus, Program, Reader, parse_args, settle, wait_until
from test_headless_run import HeadlessRun, group_pids, recv_exact, vnc_response

NAME = "Абвгдеёжзийк"  # on a US-only map x11vnc dropped letters past about 18 new keysyms
ADDRESS = "Лида"

# X keysyms of the Cyrillic letters, as VNC viewers send them.
LOWER = "юабцдефгхийклмнопярстужвьызшэщчъ"
KEYSYMS = {c: 0x6C0 + i for i, c in enumerate(LOWER)} | {c.upper(): 0x6E0 + i for i, c in enumerate(LOWER)}
KEYSYMS |= {"ё": 0x6A3, "Ё": 0x6B3}
SHIFT, CONTROL, RETURN, DELETE, F2 = 0xFFE1, 0xFFE3, 0xFF0D, 0xFFFF, 0xFFBF


class Viewer:
    """An RFB client that sends keys and pointer events and asks for no picture."""

    def __init__(self, port, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        assert recv_exact(self.sock, 12) == b"RFB 003.008\n"
        self.sock.sendall(b"RFB 003.008\n")
        assert 2 in recv_exact(self.sock, recv_exact(self.sock, 1)[0])
        self.sock.sendall(b"\x02")
        self.sock.sendall(vnc_response(password, recv_exact(self.sock, 16)))
        assert struct.unpack(">I", recv_exact(self.sock, 4)) == (0,)
        self.sock.sendall(b"\x01")  # shared
        # ServerInit: the screen's size, its pixel format, then its name.
        name_length = struct.unpack(">HH16sI", recv_exact(self.sock, 24))[3]
        recv_exact(self.sock, name_length)

    def key(self, keysym, down):
        self.sock.sendall(struct.pack(">BBxxI", 4, down, keysym))

    def tap(self, keysym, pause=0.05):
        self.key(keysym, 1)
        self.key(keysym, 0)
        time.sleep(pause)

    def type(self, text, pause=0.05):
        for c in text:
            shifted = c.isupper()
            if shifted:
                self.key(SHIFT, 1)
            self.tap(KEYSYMS[c], 0)
            if shifted:
                self.key(SHIFT, 0)
            time.sleep(pause)

    def pointer(self, x, y, buttons):
        self.sock.sendall(struct.pack(">BBHH", 5, buttons, int(x), int(y)))

    def click(self, x, y, times=1):
        self.pointer(x, y, 0)
        time.sleep(0.05)
        for _ in range(times):
            self.pointer(x, y, 1)
            self.pointer(x, y, 0)
            time.sleep(0.06)

    def close(self):
        self.sock.close()


def program_pid(run):
    def find():
        for pid in group_pids(run.pgid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "kvorlin":
                        return pid
            except OSError:
                pass
        return None
    return wait_until(find, timeout=30)


def main():
    args = parse_args()
    layout = json.loads(subprocess.run([args.probe], check=True, capture_output=True, text=True).stdout)
    bus = AccessibilityBus(dict(os.environ))
    run = None
    try:
        # run.sh hands its environment to the program: the program joins the
        # test's accessibility bus, where the test reads the table.
        for key in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[key] = bus.env[key]
        os.environ.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        run = HeadlessRun(args.program)
        window = run.main_window()
        pid = program_pid(run)
        reader = Reader(dict(bus.env, DISPLAY=":" + run.display), pid)
        frame = reader.window(Program.MAIN_TITLE)
        table = reader.at(frame, "table", layout["controls"]["StringGrid1"])
        info = dict(line.strip().split(": ", 1) for line in run.x("xwininfo", "-id", window).stdout.splitlines()
                    if ": " in line)
        origin = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])

        def cell(col):
            x, y, w, h = layout["grid1"]["row1"][col - 1]
            return origin[0] + x + w / 2, origin[1] + y + h / 2

        def keymap():
            return run.x("xkbcomp", "-xkb", ":" + run.display, "-").stdout

        def attempt(label):
            viewer.click(*cell(1))
            time.sleep(0.2)
            viewer.tap(F2)
            viewer.type(NAME)
            viewer.tap(RETURN, 0)
            viewer.click(*cell(2), times=2)
            viewer.type(ADDRESS)
            viewer.tap(RETURN)
            row = settle(lambda: reader.table_cells(table)[1][1:3], [NAME, ADDRESS], timeout=8)
            assert row == [NAME, ADDRESS], f"{label}: ФИО and Адрес read {row}"
            for col in (1, 2):  # empty again for the next attempt
                viewer.click(*cell(col))
                time.sleep(0.2)
                viewer.tap(F2)
                viewer.key(CONTROL, 1)
                viewer.tap(ord("a"), 0)
                viewer.key(CONTROL, 0)
                viewer.tap(DELETE)
                viewer.tap(RETURN)
            assert settle(lambda: reader.table_cells(table)[1][1:3], ["", ""]) == ["", ""], label

        viewer = Viewer(run.port, run.password)
        try:
            # The screen's own map holds the Russian layout beside the US one:
            # Russian comes through as it is, and the mapping stays as it was.
            before = keymap()
            attempt("the screen's own map")
            assert keymap() == before, "typing changed the keyboard mapping"
            # A US-only map on the screen (as a tool that resets the map leaves
            # it): x11vnc puts each Cyrillic keysym that the map lacks on a
            # spare key code, changing the mapping while the name is typed.
            assert run.x("setxkbmap", "-layout", "us").returncode == 0
            time.sleep(2)  # x11vnc reads the new map in its own time
            before = keymap()
            for n in range(4):
                attempt(f"attempt {n + 1}")
            assert keymap() != before, "x11vnc typed without changing the mapping"
        finally:
            viewer.close()
        os.killpg(run.pgid, signal.SIGINT)
        run.process.wait(timeout=20)
    except BaseException:
        if run:
            print(run.output())
        raise
    finally:
        if run:
            run.kill()
        bus.close()
    print("test_typing_over_vnc: passed")


main()

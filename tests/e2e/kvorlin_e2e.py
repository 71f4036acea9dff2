"""Drives the real Кворлин in a virtual X server the way a person does:
mouse clicks on menu items and cells, typing on the keyboard, answering the
program's dialogs. Where things lie on screen comes from the layout probe,
which measures the program's own window description."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    return parser.parse_args()


class Desktop:
    """A private Xvfb display with a window manager and a us,ru keyboard."""

    def __init__(self, width=1280, height=1024):
        self.size = (width, height)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run("setxkbmap", "-layout", "us,ru")
        time.sleep(0.5)

    def run(self, *args, check=True):
        return subprocess.run(args, env=self.env, check=check, capture_output=True, text=True).stdout

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()

    def windows(self, wm_class="kvorlin"):
        out = self.run("xdotool", "search", "--onlyvisible", "--class", wm_class, check=False)
        return [int(w) for w in out.split()]

    def window_name(self, wid):
        return self.run("xdotool", "getwindowname", str(wid), check=False).strip()

    def wait_for_window(self, title=None, timeout=15, exclude=()):
        end = time.time() + timeout
        while time.time() < end:
            for wid in self.windows():
                if wid in exclude:
                    continue
                if title is None or self.window_name(wid) == title:
                    return wid
            time.sleep(0.1)
        names = [self.window_name(w) for w in self.windows()]
        raise AssertionError(f"no window {title!r} appeared; visible: {names}")

    def client_geometry(self, wid):
        """(x, y, width, height) of the window's client area on the screen."""
        info = self.run("xwininfo", "-id", str(wid))
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def frame_extents(self, wid):
        """(left, right, top, bottom) that the window manager adds around the client."""
        out = self.run("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS", check=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def outer_geometry(self, wid):
        x, y, w, h = self.client_geometry(wid)
        left, right, top, bottom = self.frame_extents(wid)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def click(self, x, y, button=1):
        self.run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
        time.sleep(0.05)
        self.run("xdotool", "click", str(button))
        time.sleep(0.15)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "12", text)
        time.sleep(0.1)

    def key(self, *names):
        self.run("xdotool", "key", "--delay", "30", *names)
        time.sleep(0.15)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run("import", "-window", "root", path)


class Program:
    """The real program on a Desktop, with the probe's map of its window."""

    MAIN_TITLE = "Пример к ЛР№6. Структуры и файлы. Кворлин."

    def __init__(self, desktop, program, probe):
        self.desktop = desktop
        self.layout = json.loads(subprocess.run([probe], check=True, capture_output=True, text=True).stdout)
        env = dict(desktop.env, LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.main = desktop.wait_for_window(self.MAIN_TITLE)
        time.sleep(0.5)  # the window manager's frame settles and the window is re-centred

    def origin(self):
        x, y, _, _ = self.desktop.client_geometry(self.main)
        return x, y

    def at(self, rect):
        """The screen point at the middle of a rectangle in client coordinates."""
        x, y = self.origin()
        return x + rect[0] + rect[2] / 2, y + rect[1] + rect[3] / 2

    def menu(self, top, item=None):
        """Chooses a menu bar item, then an item of its list, with the mouse."""
        entry = self.layout["menus"][top]
        bar_x, bar_y = self.at(entry["rect"])
        self.desktop.click(bar_x, bar_y)
        if item is None:
            return
        time.sleep(0.3)
        ox, oy = self.origin()
        bar = entry["rect"]
        rect = entry["items"][item]
        # The list opens under its bar item.
        self.desktop.click(ox + bar[0] + rect[0] + rect[2] / 2, oy + bar[1] + bar[3] + rect[1] + rect[3] / 2)

    def click_cell(self, col, row=1, grid="grid1"):
        """Clicks data cell (col, row) of a table; rows beyond the first are
        reached by whole row heights."""
        g = self.layout[grid]
        rect = list(g["row1"][col - 1])
        rect[1] += (row - 1) * g["rowHeight"]
        self.desktop.click(*self.at(rect))

    def type_row(self, row, cells):
        """Types the cells of columns 1.. of a data row, one after another."""
        for col, text in enumerate(cells, start=1):
            self.click_cell(col, row)
            if text:
                self.desktop.type(text)
                self.desktop.key("Return")

    def answer_file_dialog(self, path, timeout=15):
        """Types a path into the file dialog that the program shows and confirms it."""
        dialog = self.desktop.wait_for_window(exclude=(self.main,), timeout=timeout)
        time.sleep(0.4)
        self.desktop.key("ctrl+a")
        self.desktop.type(path)
        time.sleep(0.2)
        self.desktop.key("Return")
        return dialog

    def dismiss_message(self, timeout=15):
        """Waits for a message box and presses its button with Return; gives its title."""
        box = self.desktop.wait_for_window(exclude=(self.main,), timeout=timeout)
        time.sleep(0.3)
        title = self.desktop.window_name(box)
        self.desktop.key("Return")
        end = time.time() + 5
        while box in self.desktop.windows() and time.time() < end:
            time.sleep(0.1)
        return title

    def wait_exit(self, timeout=10):
        return self.process.wait(timeout)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def read_records(path):
    """The rows of a data file: number, name, address, three marks, three reals."""
    data = open(path, "rb").read()
    rows = []
    for k in range(len(data) // 80):
        rec = data[k * 80:(k + 1) * 80]
        number, = struct.unpack_from("<i", rec, 0)
        name = rec[4:24].split(b"\0")[0].decode("cp1251")
        address = rec[24:56].split(b"\0")[0].decode("cp1251")
        marks = struct.unpack_from("<3i", rec, 56)
        reals = struct.unpack_from("<3f", rec, 68)
        rows.append((number, name, address) + marks + reals)
    return rows


def session(test):
    """Runs test(desktop, program, args) with a fresh desktop and program,
    keeping a screenshot of the end state; exits non-zero on failure."""
    args = parse_args()
    desktop = Desktop()
    program = None
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    try:
        program = Program(desktop, args.program, args.probe)
        with tempfile.TemporaryDirectory() as work:
            test(desktop, program, args, work)
        print(f"{name}: passed")
    except BaseException:
        desktop.screenshot(os.path.join(args.artifacts, name + "-failure.png"))
        if program:
            print(program.output())
        raise
    finally:
        if program:
            program.kill()
        desktop.close()

"""Drives the real Кворлин in a virtual X server the way a person does:
mouse clicks on menu items and cells, typing on the keyboard, answering the
program's dialogs. Where things lie on screen comes from the layout probe,
which measures the program's own window description. What the windows show
is read back through the accessibility interface (AT-SPI), as a screen reader
reads it, on a D-Bus session bus of the test's own."""

import argparse
import json
import os
import shutil
import signal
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
    """A private Xvfb display with a window manager and a us,ru keyboard;
    with layout=None it keeps the X server's own map, which holds only the
    US layout, so that xdotool types every Cyrillic letter by remapping a
    spare key code for that keystroke."""

    def __init__(self, width=1280, height=1024, layout="us,ru"):
        self.size = (width, height)
        self.mains = []  # the main windows of every program started here
        read_fd, write_fd = os.pipe()
        # -noreset: without it the server resets whenever its last client
        # leaves, and the keyboard layout set below may be lost if the window
        # manager has not connected yet; xdotool then types Cyrillic through
        # scratch keycodes and drops letters.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        # A state folder of the desktop's own: the recovery copies of its
        # programs never mix with the user's.
        self.state = tempfile.mkdtemp(prefix="kvorlin-state-")
        self.env = dict(os.environ, DISPLAY=":" + number, XDG_STATE_HOME=self.state)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if layout is None:
            return
        self.run("setxkbmap", "-layout", layout)
        time.sleep(0.5)
        query = self.run("setxkbmap", "-query")
        if layout not in query:
            raise RuntimeError(f"the keyboard layout did not stay {layout}: {query}")

    def run(self, *args, check=True):
        return subprocess.run(args, env=self.env, check=check, capture_output=True, text=True).stdout

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.state, ignore_errors=True)

    def recovery_folder(self):
        return os.path.join(self.env["XDG_STATE_HOME"], "kvorlin", "recovery")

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

    def double_click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
        time.sleep(0.05)
        self.run("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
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

    def screenshot_window(self, wid, path):
        """A picture of one window with the frame the window manager gives it."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        x, y, w, h = self.outer_geometry(wid)
        self.run("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path)


def wait_until(probe, timeout=10, interval=0.1):
    """Polls probe() until it gives a true value or the time is up; gives its last value."""
    end = time.time() + timeout
    while True:
        value = probe()
        if value or time.time() >= end:
            return value
        time.sleep(interval)


def settle(read, expected, timeout=5):
    """Reads until the reading equals `expected` or the time is up and gives
    the last reading, for the caller to compare, so that a failure shows what
    was there."""
    end = time.time() + timeout
    while True:
        value = read()
        if value == expected or time.time() >= end:
            return value
        time.sleep(0.1)


AT_SPI_BUS_LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")


class AccessibilityBus:
    """A D-Bus session bus of the test's own with the accessibility bus on it,
    so that tests running side by side never see each other's programs."""

    def __init__(self, env):
        self.runtime = tempfile.mkdtemp(prefix="kvorlin-a11y-")
        env = dict(env, XDG_RUNTIME_DIR=self.runtime)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        self.launcher = None
        self.session = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        address = self.session.stdout.readline().strip()
        if not address:
            self.close()
            raise RuntimeError("the D-Bus session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = next((p for p in AT_SPI_BUS_LAUNCHERS if os.path.exists(p)), None)
        if launcher is None:
            self.close()
            raise RuntimeError("at-spi-bus-launcher is missing (Debian package at-spi2-core)")
        # In a process group of its own with the accessibility bus and the
        # registry that the bus starts, so that all of them end together.
        self.launcher = subprocess.Popen([launcher, "--launch-immediately", "--a11y=1"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        a11y = wait_until(lambda: self._a11y_address(env), timeout=10)
        if not a11y:
            self.close()
            raise RuntimeError("the accessibility bus did not start")
        env["AT_SPI_BUS_ADDRESS"] = a11y
        self.env = env

    @staticmethod
    def _a11y_address(env):
        reply = subprocess.run(
            ["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply=literal",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True)
        return reply.stdout.strip() if reply.returncode == 0 else ""

    def close(self):
        if self.launcher:
            try:
                os.killpg(self.launcher.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.launcher.wait(5)
        self.session.terminate()
        self.session.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)


class Reader:
    """Reads what the program's windows show through AT-SPI, as a screen
    reader does: the names of labels, cells and headers, the texts of fields,
    the states of windows. Every read asks the program anew."""

    def __init__(self, env, pid, timeout=15):
        # libatspi finds its bus through the environment of this process.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[key] = env[key]
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
            import pyatspi
        except (ImportError, ValueError) as e:
            raise RuntimeError(f"pyatspi cannot be imported into {sys.executable}; the AT-SPI tests run "
                               "on Debian's /usr/bin/python3 with python3-pyatspi") from e
        self.pyatspi = pyatspi
        self.desktop = pyatspi.Registry.getDesktop(0)
        self.desktop.set_cache_mask(Atspi.Cache.NONE)
        self.app = wait_until(lambda: self._application(pid), timeout)
        if not self.app:
            raise AssertionError(f"the program (pid {pid}) did not appear on the accessibility bus")
        self.app.set_cache_mask(Atspi.Cache.NONE)

    def _application(self, pid):
        for app in self.desktop:
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def window(self, title, timeout=10):
        """The program's shown window (an AT-SPI frame) with this title."""
        def shown():
            for frame in self.app:
                if frame is not None and frame.name == title and "showing" in self.states(frame):
                    return frame
            return None
        frame = wait_until(shown, timeout)
        if not frame:
            raise AssertionError(f"no window {title!r} on the accessibility bus")
        return frame

    def states(self, accessible):
        return {self.pyatspi.stateToString(s) for s in accessible.getState().getStates()}

    def descendants(self, root, role):
        """Every accessible of this role under root; tables and menus are not
        entered, their items are read through their own interfaces."""
        found = []
        for child in root:
            if child is None:
                continue
            child_role = child.getRoleName()
            if child_role == role:
                found.append(child)
            if child_role not in ("table", "menu bar", "menu", "popup menu"):
                found.extend(self.descendants(child, role))
        return found

    def bounds(self, accessible, window):
        """(left, top, width, height) of an accessible in the client
        coordinates of its window. Qt 6.4 gives wrong sizes for window
        coordinates, so both are measured on the screen."""
        inner = accessible.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        outer = window.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return inner.x - outer.x, inner.y - outer.y, inner.width, inner.height

    def place(self, accessible, window):
        """(left, top) of an accessible in the client coordinates of its window."""
        return self.bounds(accessible, window)[:2]

    def at(self, window, role, rect):
        """The accessible of this role whose top-left corner is the rectangle's."""
        for accessible in self.descendants(window, role):
            x, y = self.place(accessible, window)
            if abs(x - rect[0]) <= 1 and abs(y - rect[1]) <= 1:
                return accessible
        raise AssertionError(f"no {role} at {rect[:2]}")

    def menu_item(self, window, *captions):
        """A menu item of a window's menu bar, by the captions on its way."""
        node = next(iter(self.descendants(window, "menu bar")), None)
        for caption in captions:
            if node is None:
                break
            if node.getRoleName() == "menu item" and node.childCount:
                node = node.getChildAtIndex(0)  # the list that the item opens
            node = next((c for c in node if c is not None and c.name == caption), None)
        if node is None:
            raise AssertionError(f"no menu item {' > '.join(captions)}")
        return node

    def press(self, accessible):
        """What a screen reader does to activate an item: its first action."""
        accessible.queryAction().doAction(0)

    @staticmethod
    def text(accessible):
        text = accessible.queryText()
        return text.getText(0, text.characterCount)

    def table_cells(self, table):
        """The table as rows of texts. Row 0 is the header row: what the corner
        where the two headers meet is named, then the column headers; each
        further row is its row header, then its cells."""
        t = table.queryTable()
        corner = table.getChildAtIndex(0) if table.childCount else None
        if corner is not None and corner.getRoleName() in ("table cell", "table column header", "table row header"):
            corner = None
        header = [corner.name if corner is not None else None]
        header += [self._name(t.getColumnHeader(c)) for c in range(t.nColumns)]
        rows = [header]
        for r in range(t.nRows):
            rows.append([self._name(t.getRowHeader(r))] + [t.getAccessibleAt(r, c).name for c in range(t.nColumns)])
        return rows

    @staticmethod
    def _name(accessible):
        return accessible.name if accessible is not None else None


class Program:
    """The real program on a Desktop, with the probe's map of its window."""

    MAIN_TITLE = "Пример к ЛР№6. Структуры и файлы. Кворлин."

    def __init__(self, desktop, program, probe, accessible=False, arguments=(), extra_env=None, bus=None):
        """With accessible=True the program runs with its accessibility bridge
        on a bus of its own, or on `bus`, another program's (the reader of a
        test process can reach one bus only), and `reader` reads its windows.
        `arguments` go on its command line, `extra_env` into its environment."""
        self.desktop = desktop
        self.layout = json.loads(subprocess.run([probe], check=True, capture_output=True, text=True).stdout)
        env = dict(desktop.env, LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        self.bus = self.reader = self.process = None
        self.owns_bus = bus is None
        self.log = tempfile.TemporaryFile()
        try:
            if accessible:
                self.bus = bus or AccessibilityBus(desktop.env)
                env.update(self.bus.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
                # Given AT_SPI_BUS_ADDRESS, the program joined the accessibility
                # bus but never showed up among its applications; it finds the
                # bus through the session bus instead.
                env.pop("AT_SPI_BUS_ADDRESS")
            env.update(extra_env or {})
            others = tuple(desktop.windows())  # another program's windows, when two run at once
            self.process = subprocess.Popen([program, *arguments], env=env, stdout=self.log, stderr=subprocess.STDOUT)
            self.main = desktop.wait_for_window(self.MAIN_TITLE, exclude=others)
            desktop.mains.append(self.main)
            time.sleep(0.5)  # the window manager's frame settles and the window is re-centred
            if accessible:
                self.reader = Reader(self.bus.env, self.process.pid)
        except BaseException:
            print(self.output())
            self.kill()
            raise

    def activate(self):
        """Raises the main window and gives it the focus, for when another
        program's window lies over it."""
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.main))
        time.sleep(0.2)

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

    def double_click_cell(self, col, row=1, grid="grid1"):
        """Double-clicks the middle of data cell (col, row) of a table."""
        g = self.layout[grid]
        rect = list(g["row1"][col - 1])
        rect[1] += (row - 1) * g["rowHeight"]
        self.desktop.double_click(*self.at(rect))

    def type_row(self, row, cells):
        """Types the cells of columns 1.. of a data row, one after another."""
        for col, text in enumerate(cells, start=1):
            self.click_cell(col, row)
            if text:
                self.desktop.type(text)
                self.desktop.key("Return")

    def type_field(self, name, text):
        """Clicks an edit box of the main window, selects all it holds and types over it."""
        self.desktop.click(*self.at(self.layout["controls"][name]))
        self.desktop.key("ctrl+a")
        self.desktop.type(text)

    # What the main window shows, through the reader. Controls are found by
    # where the probe says that they lie; grids are 1 (StringGrid1, the
    # applicant table) and 2 (StringGrid2, the selection table).

    def main_window(self):
        return self.reader.window(self.MAIN_TITLE)

    def _control(self, role, name):
        return self.reader.at(self.main_window(), role, self.layout["controls"][name])

    def table_cells(self, grid=1):
        return self.reader.table_cells(self._control("table", f"StringGrid{grid}"))

    def row_count(self, grid=1):
        return self._control("table", f"StringGrid{grid}").queryTable().nRows

    def row_cells(self, r, grid=1):
        """Data row r (from 1) of a table: its row header, then its cells;
        for tables too long to read whole."""
        t = self._control("table", f"StringGrid{grid}").queryTable()
        return [self.reader._name(t.getRowHeader(r - 1))] + [t.getAccessibleAt(r - 1, c).name
                                                             for c in range(t.nColumns)]

    def label_text(self, name):
        return self._control("label", name).name

    def field_text(self, name):
        return self.reader.text(self._control("text", name))

    def answer_file_dialog(self, path, timeout=15):
        """Types a path into the file dialog that the program shows and confirms it."""
        dialog = self.desktop.wait_for_window(exclude=self.desktop.mains, timeout=timeout)
        time.sleep(0.4)
        self.desktop.key("ctrl+a")
        self.desktop.type(path)
        time.sleep(0.2)
        self.desktop.key("Return")
        return dialog

    def message_text(self, timeout=15):
        """The text of the message box shown over the main window, read through the reader."""
        def shown():
            for frame in self.reader.app:
                if frame is None or frame.name == self.MAIN_TITLE or "showing" not in self.reader.states(frame):
                    continue
                texts = [label.name for label in self.reader.descendants(frame, "label") if label.name]
                if texts:
                    return "\n".join(texts)
            return None
        text = wait_until(shown, timeout)
        if not text:
            raise AssertionError("no message box is shown")
        return text

    def dismiss_message(self, timeout=15):
        """Waits for a message box and presses its button with Return; gives its title."""
        box = self.desktop.wait_for_window(exclude=self.desktop.mains, timeout=timeout)
        time.sleep(0.3)
        title = self.desktop.window_name(box)
        self.desktop.key("Return")
        end = time.time() + 5
        while box in self.desktop.windows() and time.time() < end:
            time.sleep(0.1)
        return title

    def box_window(self, timeout=15):
        """The frame (through the reader) of the box shown over the main window."""
        def shown():
            for frame in self.reader.app:
                if frame is not None and frame.name != self.MAIN_TITLE and "showing" in self.reader.states(frame):
                    if self.reader.descendants(frame, "push button"):
                        return frame
            return None
        frame = wait_until(shown, timeout)
        if not frame:
            raise AssertionError("no box is shown")
        return frame

    def press_button(self, caption, timeout=15):
        """Presses the button of this caption in the box shown over the main
        window with the keyboard, as a person does: Tab from the default
        button, the first, to it, then Return."""
        frame = self.box_window(timeout)
        captions = [b.name for b in self.reader.descendants(frame, "push button")]
        if caption not in captions:
            raise AssertionError(f"no button {caption!r} in the box, only {captions}")
        box = self.desktop.wait_for_window(exclude=self.desktop.mains, timeout=timeout)
        time.sleep(0.3)
        self.desktop.key(*(["Tab"] * captions.index(caption)), "Return")
        wait_until(lambda: box not in self.desktop.windows(), timeout=5)
        time.sleep(0.2)

    def paste_and_save(self, count, path, timeout):
        """Ctrl+V at the first name, waits until the table shows `count`
        rows, then saves it as `path`, so that the rows can be read back."""
        self.click_cell(1, 1)
        self.desktop.key("ctrl+v")
        grid = self._control("table", "StringGrid1").queryTable()
        end = time.time() + timeout
        while time.time() < end and grid.nRows != count:
            time.sleep(0.2)
        assert grid.nRows == count, f"{grid.nRows} rows shown of {count} on the clipboard"
        self.menu("Файл", "Сохранить")
        self.answer_file_dialog(path)
        self.dismiss_message()

    def wait_exit(self, timeout=10):
        return self.process.wait(timeout)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.bus and self.owns_bus:
            self.bus.close()
        self.bus = None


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


def session(test, accessible=False, arguments=(), layout="us,ru"):
    """Runs test(desktop, program, args, work) with a fresh desktop (its
    keyboard map as Desktop's layout says) and program (readable through
    AT-SPI with accessible=True, started with `arguments` on its command
    line), keeping a screenshot when it fails; exits non-zero on failure."""
    args = parse_args()
    desktop = Desktop(layout=layout)
    program = None
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    try:
        program = Program(desktop, args.program, args.probe, accessible, arguments)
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

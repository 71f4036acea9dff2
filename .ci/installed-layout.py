"""Starts the installed Кворлин from its desktop entry's Exec line in a virtual
X server and reads where its main window's labels, fields and tables lie,
through the accessibility interface (AT-SPI), as a screen reader sees them.
No two may overlap, and every label must stand at least 2 px clear of every
other control. Keeps a screenshot of the window; prints the fonts the window
could use and what it measured. Exits non-zero when the layout fails.

    python3 .ci/installed-layout.py SCREENSHOT.png
"""
import os
import shlex
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from kvorlin_e2e import AccessibilityBus, Program, Reader, wait_until  # noqa: E402

DESKTOP_ENTRY = "/usr/share/applications/example.kvorlin.Kvorlin.desktop"
CLEARANCE = 2


def exec_line():
    """The entry's Exec command without its field codes (%f and the like)."""
    with open(DESKTOP_ENTRY, encoding="utf-8") as f:
        line = next(l for l in f if l.startswith("Exec="))
    return [word for word in shlex.split(line[len("Exec="):].strip()) if not word.startswith("%")]


class Screen:
    """A bare Xvfb display. The e2e tests' desktop has a window manager and
    ImageMagick, but openbox (through imlib2 and Ghostscript) and ImageMagick
    (through libwmf) bring fonts into the root and change what the window is
    drawn with; so no window manager here, xwd takes the screenshot and a few
    lines below write it as PNG."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=[write_fd],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)

    def window(self, title):
        def found():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            return int(out[0]) if out else None
        wid = wait_until(found, timeout=30)
        if not wid:
            raise AssertionError(f"no window {title!r} appeared")
        return wid

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait(5)


def screenshot_png(screen, wid, path):
    xwd = subprocess.run(["xwd", "-silent", "-id", str(wid)], env=screen.env, check=True,
                         capture_output=True).stdout
    fields = struct.unpack(">25I", xwd[:100])
    header_size, width, height, byte_order = fields[0], fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, colours = fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        raise RuntimeError(f"xwd gave {bits_per_pixel} bits per pixel, not 32")
    pixels = xwd[header_size + 12 * colours:]
    # Each pixel is 0x00RRGGBB in the byte order the header names.
    order = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    rows = bytearray()
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
        rows.append(0)
        rgb = bytearray(3 * width)
        for c, offset in enumerate(order):
            rgb[c::3] = line[offset::4]
        rows += rgb

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def separation(a, b):
    """How far apart two (left, top, width, height) rectangles are: the larger
    of the horizontal and the vertical gap; negative when they overlap."""
    gap_x = max(b[0] - (a[0] + a[2]), a[0] - (b[0] + b[2]))
    gap_y = max(b[1] - (a[1] + a[3]), a[1] - (b[1] + b[3]))
    return max(gap_x, gap_y)


def faults(controls):
    """What is wrong with a list of (role, name, rect): overlaps, and labels
    closer than CLEARANCE to another control."""
    found = []
    for i, (role_a, name_a, a) in enumerate(controls):
        for role_b, name_b, b in controls[i + 1:]:
            apart = separation(a, b)
            needed = CLEARANCE if "label" in (role_a, role_b) else 0
            if apart < needed:
                what = "overlap" if apart < 0 else f"are {apart} px apart, less than {CLEARANCE}"
                found.append(f"{role_a} {name_a!r} {a} and {role_b} {name_b!r} {b} {what}")
    return found


def main():
    screenshot = sys.argv[1]
    fonts = subprocess.run(["fc-list", ":", "family"], capture_output=True, text=True).stdout.split("\n")
    print("installed-layout: font families:", "; ".join(sorted({f for f in fonts if f})))
    print("installed-layout: sans-serif is", subprocess.run(["fc-match", "sans-serif"], capture_output=True,
                                                             text=True).stdout.strip())
    command = exec_line()
    print("installed-layout: starting", command)
    screen = Screen()
    bus = AccessibilityBus(screen.env)
    env = dict(bus.env, LANG="C.UTF-8", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    # The program finds the accessibility bus through the session bus.
    env.pop("AT_SPI_BUS_ADDRESS")
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        main_window = screen.window(Program.MAIN_TITLE)
        time.sleep(1)  # the window is drawn
        screenshot_png(screen, main_window, screenshot)
        reader = Reader(bus.env, process.pid)
        window = reader.window(Program.MAIN_TITLE)
        controls = []
        for role in ("label", "text", "table"):
            for accessible in reader.descendants(window, role):
                name = accessible.name or (reader.text(accessible) if role == "text" else "")
                controls.append((role, name, reader.bounds(accessible, window)))
        for role, name, rect in controls:
            print(f"installed-layout: {role} {name!r} at {rect}")
        labels = sum(1 for c in controls if c[0] == "label")
        if labels == 0 or len(controls) == labels:
            print("installed-layout: FAILED: no labels or no other controls found on the accessibility bus")
            return 1
        found = faults(controls)
        for fault in found:
            print("installed-layout: FAILED:", fault)
        if not found:
            print(f"installed-layout: OK: {len(controls)} labels, fields and tables, none overlapping, "
                  f"every label at least {CLEARANCE} px clear")
        return 1 if found else 0
    finally:
        process.terminate()
        try:
            out, _ = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            out, _ = process.communicate()
        if out.strip():
            print("installed-layout: the program printed:\n" + out)
        bus.close()
        screen.close()


if __name__ == "__main__":
    sys.exit(main())

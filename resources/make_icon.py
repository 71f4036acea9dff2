#!/usr/bin/env python3
"""Draws the application icon: a mortarboard over an open book, 32 by 32
pixels in the 16 colours of the classic Windows palette, written as a 4-bit
palette PNG with one palette entry transparent, or the same shapes as an SVG
for the desktop's icon theme (a name ending in .svg).

    python3 make_icon.py icon.png
    python3 make_icon.py kvorlin.svg
"""
import struct
import sys
import zlib

SIZE = 32
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, OLIVE, NAVY, SILVER, GRAY, YELLOW, WHITE = 0, 3, 4, 7, 8, 11, 15
CLEAR = 13  # magenta, the usual colour key, stands for "no pixel"


def polygon(canvas, points, colour):
    """Fills the pixels whose centres lie inside the polygon."""
    if isinstance(canvas, Shapes):
        canvas.append(("polygon", points, colour))
        return
    for y in range(SIZE):
        cy = y + 0.5
        crossings = []
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            if (y0 <= cy) != (y1 <= cy):
                crossings.append(x0 + (cy - y0) * (x1 - x0) / (y1 - y0))
        crossings.sort()
        for left, right in zip(crossings[::2], crossings[1::2]):
            for x in range(SIZE):
                if left <= x + 0.5 < right:
                    canvas[y][x] = colour


def line(canvas, x0, y0, x1, y1, colour):
    if isinstance(canvas, Shapes):
        canvas.append(("line", (x0, y0, x1, y1), colour))
        return
    steps = max(abs(x1 - x0), abs(y1 - y0))
    for i in range(steps + 1):
        canvas[round(y0 + (y1 - y0) * i / steps)][round(x0 + (x1 - x0) * i / steps)] = colour


class Shapes(list):
    """The drawing as shapes instead of pixels, for the SVG."""


def draw(c=None):
    if c is None:
        c = [[CLEAR] * SIZE for _ in range(SIZE)]
    # the open book: a navy cover under two white pages with printed lines
    polygon(c, [(0, 19), (16, 22), (32, 19), (32, 30), (16, 32), (0, 30)], NAVY)
    polygon(c, [(2, 19), (15, 22), (15, 30), (2, 28)], WHITE)
    polygon(c, [(17, 22), (30, 19), (30, 28), (17, 30)], WHITE)
    line(c, 16, 22, 16, 31, GRAY)
    for row in range(4):
        line(c, 4, 22 + 2 * row, 13, 24 + 2 * row, SILVER)
        line(c, 18, 24 + 2 * row, 27, 22 + 2 * row, SILVER)
    # the mortarboard: the cap under a flat square board seen from the side
    polygon(c, [(9, 9), (23, 9), (23, 16), (16, 18), (9, 16)], GRAY)
    polygon(c, [(10, 9), (22, 9), (22, 15), (16, 17), (10, 15)], BLACK)
    polygon(c, [(16, 2), (32, 8), (16, 14), (0, 8)], BLACK)
    line(c, 1, 8, 16, 3, GRAY)
    line(c, 16, 3, 30, 8, GRAY)
    # the tassel
    line(c, 16, 8, 27, 10, YELLOW)
    line(c, 27, 10, 27, 15, YELLOW)
    polygon(c, [(26, 15), (29, 15), (30, 19), (25, 19)], YELLOW)
    line(c, 26, 18, 29, 18, OLIVE)
    return c


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(canvas):
    rows = b"".join(
        b"\0" + bytes(row[x] << 4 | row[x + 1] for x in range(0, SIZE, 2)) for row in canvas)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0))
            + chunk(b"PLTE", bytes(v for rgb in PALETTE for v in rgb))
            + chunk(b"tRNS", bytes(0 if i == CLEAR else 255 for i in range(len(PALETTE))))
            + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def svg(shapes):
    """The shapes in a 32-unit square; a line covers the pixels whose centres it joins."""
    def colour(index):
        return "#%02x%02x%02x" % PALETTE[index]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (SIZE, SIZE, SIZE, SIZE)]
    for kind, points, index in shapes:
        if kind == "polygon":
            out.append('  <polygon points="%s" fill="%s"/>'
                       % (" ".join("%g,%g" % p for p in points), colour(index)))
        else:
            x0, y0, x1, y1 = points
            out.append('  <line x1="%g" y1="%g" x2="%g" y2="%g" stroke="%s" stroke-width="1" '
                       'stroke-linecap="square"/>' % (x0 + 0.5, y0 + 0.5, x1 + 0.5, y1 + 0.5, colour(index)))
    out.append("</svg>")
    return ("\n".join(out) + "\n").encode()


if __name__ == "__main__":
    name = sys.argv[1] if len(sys.argv) > 1 else "icon.png"
    with open(name, "wb") as out:
        out.write(svg(draw(Shapes())) if name.endswith(".svg") else png(draw()))

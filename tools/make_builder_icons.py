#!/usr/bin/env python3
"""Draws the builder's icon: a green "QV" monogram with a black shadow on a transparent ground,
one 32 x 32 image in 16 colours (4 bits per pixel, the standard 16-colour palette).

    python3 tools/make_builder_icons.py [out.ico]     (default builder/res/quorvane.ico)

The output is committed; run this again only to change the picture. quorvane.rc uses the one
file for icons 128 and 129, so both hold the same bytes.
"""

import math
import pathlib
import struct
import sys

SIZE = 32

# The standard 16-colour palette, as RGB.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, LIME = 0, 2, 10
STROKE = 1.6    # half the stroke width, in pixels


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def _in_glyphs(x, y):
    """True where the monogram covers the pixel centre (x, y); y grows downwards."""
    # Q: an elliptic ring with a tail through its lower right.
    cx, cy, rx, ry = 9.0, 14.5, 6.0, 9.5
    r = math.hypot((x - cx) / rx, (y - cy) / ry)
    on_ring = abs(r - 1.0) * min(rx, ry) <= STROKE
    on_tail = _segment_distance(x, y, 11.0, 19.5, 16.0, 26.5) <= STROKE
    # V: two strokes meeting at the bottom.
    on_v = (_segment_distance(x, y, 18.5, 5.5, 23.5, 24.5) <= STROKE or
            _segment_distance(x, y, 28.5, 5.5, 23.5, 24.5) <= STROKE)
    return on_ring or on_tail or on_v


def draw():
    """Rows top to bottom of palette indices, or None for transparent."""
    img = [[None] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if _in_glyphs(x + 0.5 - 1.5, y + 0.5 - 1.5):     # shadow: down and right
                img[y][x] = BLACK
    for y in range(SIZE):
        for x in range(SIZE):
            if _in_glyphs(x + 0.5, y + 0.5):
                # A lighter edge on the upper left of each stroke gives the letters some body.
                lit = not _in_glyphs(x - 0.5, y - 0.5)
                img[y][x] = LIME if lit else GREEN
    return img


def encode_ico(img):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):                       # DIBs are stored bottom-up
        for x in range(0, SIZE, 2):
            hi, lo = (row[x] or 0), (row[x + 1] or 0)
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)             # 32 pixels: exactly one 4-byte row
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parents[1] / "builder" / "res" / "quorvane.ico"
    out.write_bytes(encode_ico(draw()))


if __name__ == "__main__":
    main()

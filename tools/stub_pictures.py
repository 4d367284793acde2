#!/usr/bin/env python3
"""Draws the extractor's pictures: the banner bitmap and the program icon.

    stub_pictures.py banner OUT.bmp     337 x 72, 4 bits per pixel (resource: 12,488 bytes)
    stub_pictures.py banner-dib OUT.dib the same picture as the resource holds it (no file
                                        header), for the format-2 stub's packed data
    stub_pictures.py icon OUT.ico       one 32 x 32, 16-colour image with its mask (744 bytes)

Both use the standard 16-colour palette; the output is the same on every run.
"""

import struct
import sys

# The standard 16-colour palette, in its fixed order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, NAVY, SILVER, GREY, YELLOW, BLUE, WHITE = 0, 3, 4, 7, 8, 11, 12, 15

# Capitals of the banner title, 5 x 7 cells each.
GLYPHS = {
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}
TITLE = "QUORVANE SFX"
ROW_HEIGHTS = [3, 3, 3, 2, 3, 3, 3]   # 20 pixel rows: y 5 to 24
CELL_WIDTH = 2
ADVANCE = 12                          # 10 pixels of glyph, 1 of emboldening, 1 of gap
SPACE_ADVANCE = 8

BANNER_W, BANNER_H = 337, 72
PANEL_W, PANEL_H = 332, 67
SHADOW = 5


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def pack_rows_4bpp(pixels, width):
    """Bottom-up rows of 4-bit indices, each padded to a multiple of 4 bytes."""
    stride = ((width * 4 + 31) // 32) * 4
    out = bytearray()
    for row in reversed(pixels):
        packed = bytearray(stride)
        for x, v in enumerate(row):
            packed[x // 2] |= v << (4 if x % 2 == 0 else 0)
        out += packed
    return bytes(out)


def info_header(width, height, image_size):
    """BITMAPINFOHEADER of a 4-bit picture, BI_RGB."""
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 0, 0, 0, 0)


def shadow_colour(depth, x, y):
    """Depth 0 touches the panel (black); depth 4 is the outer edge (grey)."""
    checker = (x + y) % 2 == 0
    return [BLACK, BLACK if checker else GREY, GREY if checker else BLACK, GREY,
            GREY if checker else SILVER][depth]


def banner_pixels():
    px = [[WHITE] * BANNER_W for _ in range(BANNER_H)]
    for y in range(BANNER_H):
        for x in range(BANNER_W):
            if x < PANEL_W and y < PANEL_H:
                px[y][x] = YELLOW if (x + y) % 2 == 0 else WHITE
            elif x >= PANEL_W and SHADOW <= y:
                px[y][x] = shadow_colour(x - PANEL_W, x, y)
            elif y >= PANEL_H and SHADOW <= x:
                px[y][x] = shadow_colour(y - PANEL_H, x, y)
    left = 5
    for ch in TITLE:
        if ch == " ":
            left += SPACE_ADVANCE
            continue
        top = 5
        for cells, height in zip(GLYPHS[ch], ROW_HEIGHTS):
            for dy in range(height):
                for cx, cell in enumerate(cells):
                    if cell == "#":
                        for dx in range(CELL_WIDTH + 1):   # one extra column: heavy strokes
                            px[top + dy][left + cx * CELL_WIDTH + dx] = OLIVE
            top += height
        left += ADVANCE
    return px


def banner_dib():
    pixels = pack_rows_4bpp(banner_pixels(), BANNER_W)
    return info_header(BANNER_W, BANNER_H, len(pixels)) + palette_bytes() + pixels


def banner_bmp():
    body = banner_dib()
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + 40 + 64)
    return file_header + body


def icon_pixels():
    """(colour, opaque) per pixel: a grey computer with a blue screen and yellow lettering,
    an open carton in front of it on the left, a diskette in front of it on the right."""
    n = 32
    colour = [[BLACK] * n for _ in range(n)]
    opaque = [[False] * n for _ in range(n)]

    def rect(x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                colour[y][x], opaque[y][x] = c, True

    def frame(x0, y0, x1, y1, fill, edge):
        rect(x0, y0, x1, y1, edge)
        rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)

    frame(7, 1, 29, 19, SILVER, GREY)       # monitor
    frame(9, 3, 27, 15, BLUE, NAVY)         # screen
    for y, x1 in ((5, 19), (7, 23), (9, 16)):
        rect(11, y, x1, y, YELLOW)          # lettering
    rect(10, 17, 12, 17, GREY)              # switch
    frame(13, 20, 24, 22, SILVER, GREY)     # stand
    frame(1, 20, 14, 31, OLIVE, BLACK)      # carton
    for i in range(4):                      # its open flaps
        rect(1 + i, 16 + i, 2 + i, 16 + i, OLIVE)
        rect(12 - i, 16 + i, 13 - i, 16 + i, OLIVE)
    rect(2, 24, 13, 24, BLACK)              # tape
    frame(18, 22, 30, 31, NAVY, BLACK)      # diskette
    rect(21, 23, 26, 25, SILVER)            # shutter
    rect(20, 27, 28, 30, WHITE)             # label
    return colour, opaque


def icon_ico():
    colour, opaque = icon_pixels()
    xor = pack_rows_4bpp(colour, 32)
    mask = bytearray()
    for row in reversed(opaque):
        bits = 0
        for x, o in enumerate(row):
            if not o:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    image = info_header(32, 64, len(xor) + len(mask)) + palette_bytes() + xor + bytes(mask)
    assert len(image) == 744
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4,
                                                      len(image), 22) + image


def main(argv):
    makers = {"banner": banner_bmp, "banner-dib": banner_dib, "icon": icon_ico}
    if len(argv) != 3 or argv[1] not in makers:
        sys.exit(__doc__)
    data = makers[argv[1]]()
    with open(argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Writes the patcher's two icons as 16-colour 32 x 32 .ico files.

main.ico (group "MAINICON"): a sheet of paper with a folded corner and a
blue band stuck across it - a file with a patch on it.
step.ico (group 101): a sheet with a green arrow pointing into it - the file
the current step works on.

Both use the standard 16-colour palette, so they look the same on any
display depth. Run from anywhere; the files land beside this script.
"""
import os
import struct

# The standard VGA palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARKGREEN, DARKBLUE, SILVER, GREY, GREEN, BLUE, WHITE = 0, 2, 4, 7, 8, 10, 12, 15
SIZE = 32
CLEAR = None  # transparent pixel


def blank():
    return [[CLEAR] * SIZE for _ in range(SIZE)]


def sheet(img, left, top, right, bottom, fold):
    """A white page with a black outline and its top-right corner folded."""
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:
                continue  # cut corner
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            img[y][x] = BLACK if edge else WHITE
    # the folded flap
    for y in range(top, top + fold + 1):
        for x in range(right - fold, right - fold + (y - top) + 1):
            edge = x == right - fold or y == top + fold or x - (right - fold) == y - top
            img[y][x] = BLACK if edge else SILVER
    # text lines on the page
    for y in range(top + fold + 4, bottom - 2, 3):
        for x in range(left + 3, right - 3):
            img[y][x] = GREY


def main_icon():
    img = blank()
    sheet(img, 5, 1, 26, 30, 7)
    # a blue plaster across the page, a little slanted, with a dark rim
    for x in range(2, 30):
        y0 = 19 - (x - 2) // 4
        for y in range(y0, y0 + 7):
            rim = y in (y0, y0 + 6) or x in (2, 29)
            img[y][x] = DARKBLUE if rim else BLUE
        if 8 <= x <= 23 and x % 3 == 0:
            img[y0 + 3][x] = WHITE  # stitch dots
    return img


def step_icon():
    img = blank()
    sheet(img, 9, 1, 30, 30, 7)
    # a green arrow from the left edge into the page
    for x in range(1, 16):
        for y in range(14, 19):
            img[y][x] = GREEN
    for i in range(8):
        for y in range(16 - i, 17 + i):
            x = 23 - i
            img[y][x] = DARKGREEN if y in (16 - i, 16 + i) else GREEN
    for y in range(14, 19):
        img[y][1] = DARKGREEN
    for x in range(1, 16):
        img[13][x] = DARKGREEN
        img[19][x] = DARKGREEN
    return img


def ico_bytes(img):
    """One-image .ico: BITMAPINFOHEADER, palette, 4-bit XOR rows, AND mask."""
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom-up
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (row[x] is None)
        mask += bits.to_bytes(4, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, img in (("main.ico", main_icon()), ("step.ico", step_icon())):
        with open(os.path.join(here, name), "wb") as f:
            f.write(ico_bytes(img))


if __name__ == "__main__":
    main()

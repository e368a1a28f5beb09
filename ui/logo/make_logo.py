#!/usr/bin/env python3
"""Writes the Velquin logo: an 84 x 25, 8-bit, 256-colour Windows bitmap.

The file is a BITMAPFILEHEADER followed by the device-independent bitmap that
the resource compiler stores as bitmap 101: a 40-byte BITMAPINFOHEADER, a full
table of 256 colours and 25 uncompressed rows of 84 bytes (3,164 bytes in all).

Usage: make_logo.py [OUTPUT]   (default: velquin_logo.bmp beside this script)
"""
import os
import struct
import sys

WIDTH, HEIGHT = 84, 25

# Palette: a 6x6x6 colour cube (indices 0..215), then 40 greys (216..255).
def palette():
    colours = []
    for r in range(6):
        for g in range(6):
            for b in range(6):
                colours.append((r * 51, g * 51, b * 51))
    for i in range(40):
        v = round(i * 255 / 39)
        colours.append((v, v, v))
    return colours

def cube(r, g, b):
    """Palette index of the cube colour nearest to (r, g, b), each 0..255."""
    q = lambda c: min(5, max(0, round(c / 51)))
    return q(r) * 36 + q(g) * 6 + q(b)

def grey(v):
    return 216 + min(39, max(0, round(v * 39 / 255)))

# 5 x 7 glyphs of the letters the logo needs.
GLYPHS = {
    "V": ["X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "Q": [".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X"],
    "U": ["X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "I": ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "XXXXX"],
    "N": ["X...X", "XX..X", "X.X.X", "X.X.X", "X..XX", "X...X", "X...X"],
}

def draw():
    """Pixels as rows top to bottom, each a list of palette indices."""
    px = [[grey(40)] * WIDTH for _ in range(HEIGHT)]
    # The mark: a thick V shaded like a normal map (x to red, y to green).
    for y in range(2, 23):
        t = (y - 2) / 20
        centre_left = 2 + t * 9
        centre_right = 22 - t * 9
        for x in range(2, 23):
            if abs(x - centre_left) <= 1.6 or abs(x - centre_right) <= 1.6:
                px[y][x] = cube(60 + (x - 2) * 9, 60 + (22 - y) * 9, 220)
    # The name.
    x0, y0 = 28, 6
    for i, letter in enumerate("VELQUIN"):
        for gy, row in enumerate(GLYPHS[letter]):
            for gx, cell in enumerate(row):
                if cell == "X":
                    px[y0 + gy][x0 + i * 7 + gx] = grey(235)
    # A colour band under the name: red to green to blue.
    for x in range(28, 75):
        t = (x - 28) / 46
        r = max(0, 255 * (1 - 2 * t))
        g = 255 * (1 - abs(2 * t - 1))
        b = max(0, 255 * (2 * t - 1))
        for y in (16, 17):
            px[y][x] = cube(r, g, b)
    return px

def bitmap():
    stride = (WIDTH + 3) & ~3
    pixels = bytearray()
    for row in reversed(draw()):  # a DIB stores its rows bottom-up
        pixels += bytes(row) + bytes(stride - WIDTH)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette())
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(pixels),
                       2835, 2835, 256, 0)
    dib = info + colours + pixels
    assert len(dib) == 3164, len(dib)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, 14 + len(info) + len(colours))
    return header + dib

def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "velquin_logo.bmp")
    data = bitmap()
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)

if __name__ == "__main__":
    main()

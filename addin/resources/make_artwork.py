#!/usr/bin/env python3
"""Draws the command bar's button pictures and masks (16x16):
python3 make_artwork.py <output folder>. A mask is white where the picture
is transparent and black where it shows."""
import math
import os
import struct
import sys
import zlib

SIZE = 16


def write_png(path, pixel):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x + 0.5, y + 0.5)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def square(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def arrow(pointing_right):
    def inside(x, y):
        body = 3 <= y <= 12 and 2 <= x <= 9 if pointing_right else 3 <= y <= 12 and 7 <= x <= 14
        tip = (9 <= x <= 14 and abs(y - 7.5) <= 14 - x) if pointing_right else (2 <= x <= 7 and abs(y - 7.5) <= x - 2)
        return (body and 6 <= y <= 9) or tip
    return inside


def gear():
    ring = minus(disc(8, 8, 5.5), disc(8, 8, 2.2))
    teeth = lambda x, y: (math.hypot(x - 8, y - 8) <= 7.2 and
                          (int((math.atan2(y - 8, x - 8) + math.pi) / (math.pi / 4)) % 2 == 0))
    return minus(union(ring, teeth), disc(8, 8, 2.2))


PICTURES = {
    # id: (shape, colour)
    "record": (disc(8, 8, 6), (208, 32, 40)),
    "stop": (square(3, 3, 13, 13), (48, 56, 72)),
    "login": (union(arrow(True), square(12, 2, 14, 14)), (32, 128, 64)),
    "logout": (union(arrow(False), square(2, 2, 4, 14)), (176, 96, 24)),
    "settings": (gear(), (80, 88, 104)),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, (shape, colour) in PICTURES.items():
        write_png(os.path.join(folder, name + ".png"),
                  lambda x, y: colour if shape(x, y) else (255, 255, 255))
        write_png(os.path.join(folder, name + "_mask.png"),
                  lambda x, y: (0, 0, 0) if shape(x, y) else (255, 255, 255))


if __name__ == "__main__":
    main()

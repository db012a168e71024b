#!/usr/bin/env python3
"""Draws the add-in's pictures: python3 make_artwork.py <output folder>.
The command bar's button pictures and masks (16x16; a mask is white where
the picture is transparent and black where it shows), the auto-adjust
button's seven looks (44x34, with alpha) and the dialogs' icon (16 and 32
pixels in one file)."""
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


def rgba_png(width, height, pixel, samples=4):
    """PNG bytes of an RGBA picture; pixel(x, y) gives (r, g, b, a) or None,
    averaged over samples x samples points of each pixel."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    c = pixel(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
                    if c is None:
                        continue
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            colour = [acc[i] / acc[3] if acc[3] else 0 for i in range(3)]
            rows.extend(bytes(max(0, min(255, int(round(v)))) for v in colour + [alpha * 255]))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return x0 <= x <= x1 and y0 <= y <= y1 and math.hypot(x - cx, y - cy) <= r
    return inside


GAIN_W, GAIN_H = 44, 34
# Level bars of rising height: the sign of the automatic gain.
GAIN_BARS = [(12 + i * 6, 25 - (i + 1) * 3.2) for i in range(4)]


def gain_bars(x, y):
    return any(bx <= x <= bx + 3.5 and top <= y <= 26 for bx, top in GAIN_BARS)


def gain_letter(x, y):
    # An "A" at the right: two slanted strokes and a bar.
    left = abs((x - 36) - (y - 27) * -0.28) <= 1.1 and 8 <= y <= 27
    right = abs((x - 36) - (y - 27) * 0.28) <= 1.1 and 8 <= y <= 27
    join = 32.5 <= x <= 39.5 and 19 <= y <= 20.8
    return (left or right or join) and 30 <= x <= 42


def gain_look(face, edge, sign):
    outer = rounded(1, 1, GAIN_W - 1, GAIN_H - 1, 6)
    inner = rounded(2.2, 2.2, GAIN_W - 2.2, GAIN_H - 2.2, 5)

    def pixel(x, y):
        if not outer(x, y):
            return None
        if not inner(x, y):
            return edge + (255,)
        if gain_bars(x, y) or gain_letter(x, y):
            return sign + (255,)
        return face + (255,)
    return pixel


# id: (file name, face, edge, sign)
GAIN_LOOKS = {
    382: ("auto_adjust_disabled", (236, 236, 236), (200, 200, 200), (186, 186, 186)),
    383: ("auto_adjust_off", (246, 246, 248), (150, 156, 168), (96, 104, 120)),
    384: ("auto_adjust_off_hover", (255, 255, 255), (88, 132, 200), (72, 110, 170)),
    385: ("auto_adjust_off_pressed", (222, 226, 234), (96, 104, 120), (64, 72, 88)),
    386: ("auto_adjust_on_hover", (64, 136, 224), (32, 88, 168), (255, 255, 255)),
    387: ("auto_adjust_on", (40, 112, 200), (24, 72, 148), (255, 255, 255)),
    388: ("auto_adjust_on_pressed", (24, 84, 160), (16, 56, 120), (230, 236, 246)),
}


def icon(size):
    # A red recording dot on a slide with a dark frame.
    s = size / 16.0
    slide = rounded(0.5 * s, 2 * s, 15.5 * s, 14 * s, 1.5 * s)
    screen = square(1.6 * s, 3.1 * s, 14.4 * s, 12.9 * s)
    dot = disc(8 * s, 8 * s, 3.6 * s)

    def pixel(x, y):
        if dot(x, y):
            return (208, 32, 40, 255)
        if screen(x, y):
            return (250, 250, 250, 255)
        if slide(x, y):
            return (48, 56, 72, 255)
        return None
    return rgba_png(size, size, pixel)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, (shape, colour) in PICTURES.items():
        write_png(os.path.join(folder, name + ".png"),
                  lambda x, y: colour if shape(x, y) else (255, 255, 255))
        write_png(os.path.join(folder, name + "_mask.png"),
                  lambda x, y: (0, 0, 0) if shape(x, y) else (255, 255, 255))
    for name, face, edge, sign in GAIN_LOOKS.values():
        with open(os.path.join(folder, name + ".png"), "wb") as out:
            out.write(rgba_png(GAIN_W, GAIN_H, gain_look(face, edge, sign)))
    with open(os.path.join(folder, "addin_icon.pngs"), "wb") as out:
        out.write(icon(16) + icon(32))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the start and recording pages' pictures: python3 make_artwork.py <output folder>."""
import math
import os
import struct
import sys
import zlib

# A 5 x 7 capital font for the button captions.
GLYPHS = {
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
}


def write_png(path, width, height, pixel, opaque_on=None):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b, a = pixel(x + 0.5, y + 0.5)
            if opaque_on is not None:
                br, bg, bb = opaque_on
                r, g, b, a = r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a), 1.0
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in (r, g, b, a * 255)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def over(bottom, colour, alpha):
    r, g, b, a = bottom
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = [(c * alpha + bc * a * (1 - alpha)) / out_a for c, bc in zip(colour, (r, g, b))]
    return (*mix, out_a)


def round_rect_distance(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    inside = left + radius <= x <= right - radius or top + radius <= y <= bottom - radius
    if left <= x <= right and top <= y <= bottom and inside:
        return -min(x - left, right - x, y - top, bottom - y)
    return math.hypot(x - cx, y - cy) - radius


def text_cover(x, y, text, left, top, scale):
    """1 inside a lit cell of the caption drawn at (left, top), else 0."""
    col = int((x - left) // scale)
    row = int((y - top) // scale)
    if row < 0 or row >= 7 or col < 0:
        return 0.0
    glyph, cell = divmod(col, 6)
    if glyph >= len(text) or cell >= 5:
        return 0.0
    return 1.0 if GLYPHS[text[glyph]][row][cell] == "1" else 0.0


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def caption_button(width, height, text, top_colour, bottom_colour, mark, pressed=False):
    scale = 2
    text_width = (len(text) * 6 - 1) * scale
    mark_size = 14 if mark else 0
    gap = 8 if mark else 0
    left = (width - text_width - mark_size - gap) / 2
    text_left = left + mark_size + gap
    text_top = (height - 7 * scale) / 2 + (1 if pressed else 0)

    def pixel(x, y):
        px = (0, 0, 0, 0)
        d = round_rect_distance(x, y, 1, 1, width - 1, height - 1, 7)
        fill = mix(top_colour, bottom_colour, y / height)
        px = over(px, (90, 90, 90), coverage(d))
        px = over(px, fill, coverage(d + 1.2))
        if mark:
            mx, my = left + mark_size / 2, height / 2 + (1 if pressed else 0)
            px = over(px, (255, 255, 255), coverage(math.hypot(x - mx, y - my) - mark_size / 2))
            px = over(px, (204, 36, 36), coverage(math.hypot(x - mx, y - my) - mark_size / 2 + 2.5))
        px = over(px, (255, 255, 255), text_cover(x, y, text, text_left, text_top, scale))
        return px

    return pixel


def gain_switch(on, state):
    """An A in a ring, lit green while automatic gain is on (28 x 34)."""
    ring = {"normal": (0, 0, 0), "hover": (30, 30, 30), "pressed": (-30, -30, -30), "disabled": (0, 0, 0)}[state]
    base = (60, 160, 80) if on else (130, 130, 130)
    if state == "disabled":
        base = (190, 190, 190)
    colour = tuple(max(0, min(255, c + d)) for c, d in zip(base, ring))

    def pixel(x, y):
        px = (0, 0, 0, 0)
        d = math.hypot(x - 14, y - 17) - 12
        px = over(px, colour, coverage(d))
        px = over(px, (255, 255, 255), coverage(d + 2.5))
        # The letter A: two legs and a bar.
        legs = min(segment(x, y, 9, 23, 14, 10), segment(x, y, 19, 23, 14, 10))
        bar = segment(x, y, 11, 18.5, 17, 18.5)
        px = over(px, colour, coverage(min(legs, bar) - 1.3))
        return px

    return pixel


def segment(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def microphone(width, height, dot=None):
    """A grey microphone; dot: the colour of the automatic gain mark in its corner."""
    cx = width / 2

    def pixel(x, y):
        px = (0, 0, 0, 0)
        head = round_rect_distance(x, y, cx - 4, 2, cx + 4, height * 0.58, 4)
        px = over(px, (96, 96, 96), coverage(head))
        cup = abs(math.hypot(x - cx, y - height * 0.45) - 7) - 0.9
        if y > height * 0.45:
            px = over(px, (96, 96, 96), coverage(cup))
        stem = segment(x, y, cx, height * 0.45 + 7, cx, height - 3)
        foot = segment(x, y, cx - 4, height - 2.5, cx + 4, height - 2.5)
        px = over(px, (96, 96, 96), coverage(min(stem, foot) - 0.9))
        if dot:
            px = over(px, dot, coverage(math.hypot(x - (width - 4), y - 4) - 3.5))
        return px

    return pixel


def drive(width, height, removable):
    def pixel(x, y):
        px = (0, 0, 0, 0)
        d = round_rect_distance(x, y, 1, 3, width - 1, height - 1, 2)
        px = over(px, (110, 110, 110), coverage(d))
        px = over(px, (200, 200, 200) if not removable else (120, 160, 210), coverage(d + 1))
        px = over(px, (40, 190, 60), coverage(math.hypot(x - (width - 5), y - (height - 4.5)) - 1.5))
        if removable:
            plug = round_rect_distance(x, y, width / 2 - 4, 0, width / 2 + 4, 4, 1)
            px = over(px, (110, 110, 110), coverage(plug))
        return px

    return pixel


def control_button(kind, state):
    """Pause, Resume and Stop: a symbol on a light rounded key (48 x 28)."""
    width, height = 48, 28
    top, bottom = {"normal": ((250, 250, 250), (222, 222, 222)), "hover": ((255, 255, 255), (236, 240, 248)),
                   "pressed": ((206, 206, 206), (232, 232, 232)),
                   "disabled": ((240, 240, 240), (236, 236, 236))}[state]
    symbol = {"pause": (60, 60, 60), "resume": (40, 150, 60), "stop": (200, 40, 40)}[kind]
    if state == "disabled":
        symbol = (180, 180, 180)
    shift = 1 if state == "pressed" else 0

    def pixel(x, y):
        px = (0, 0, 0, 0)
        d = round_rect_distance(x, y, 1, 1, width - 1, height - 1, 6)
        px = over(px, (150, 150, 150), coverage(d))
        px = over(px, mix(top, bottom, y / height), coverage(d + 1))
        sx, sy = x - shift, y - shift
        if kind == "pause":
            bars = min(round_rect_distance(sx, sy, 17, 7, 21.5, 21, 1), round_rect_distance(sx, sy, 26.5, 7, 31, 21, 1))
            px = over(px, symbol, coverage(bars))
        elif kind == "resume":
            tri = max(segment_side(sx, sy, 19, 7, 19, 21), segment_side(sx, sy, 19, 21, 31, 14),
                      segment_side(sx, sy, 31, 14, 19, 7))
            px = over(px, symbol, coverage(tri))
        else:
            px = over(px, symbol, coverage(round_rect_distance(sx, sy, 17, 7, 31, 21, 2)))
        return px

    return pixel


def segment_side(x, y, ax, ay, bx, by):
    """Signed distance to the line through a and b (positive to its left)."""
    dx, dy = bx - ax, by - ay
    return ((x - ax) * dy - (y - ay) * dx) / math.hypot(dx, dy) * -1


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    # The start page's buttons.
    for state, (top, bottom) in {"normal": ((108, 108, 108), (72, 72, 72)),
                                 "hover": ((132, 132, 132), (92, 92, 92)),
                                 "pressed": ((64, 64, 64), (96, 96, 96))}.items():
        pressed = state == "pressed"
        write_png(os.path.join(out, f"test_{state}.png"), 96, 40,
                  caption_button(96, 40, "TEST", top, bottom, False, pressed))
    for state, (top, bottom) in {"normal": ((232, 72, 60), (178, 30, 30)),
                                 "hover": ((246, 100, 86), (196, 44, 40)),
                                 "pressed": ((160, 26, 26), (206, 56, 48))}.items():
        write_png(os.path.join(out, f"record_{state}.png"), 120, 40,
                  caption_button(120, 40, "RECORD", top, bottom, True, state == "pressed"))
    for on in (True, False):
        for state in ("normal", "hover", "pressed"):
            write_png(os.path.join(out, f"gain_{'on' if on else 'off'}_{state}.png"), 28, 34, gain_switch(on, state))
    write_png(os.path.join(out, "gain_disabled.png"), 28, 34, gain_switch(False, "disabled"))
    # Bitmaps are drawn without transparency, over their statics' colours.
    write_png(os.path.join(out, "microphone_start.bmp.png"), 20, 34, microphone(20, 34), (232, 232, 232))
    write_png(os.path.join(out, "microphone.bmp.png"), 20, 32, microphone(20, 32), (247, 247, 247))
    write_png(os.path.join(out, "microphone_gain_on.bmp.png"), 20, 32, microphone(20, 32, (40, 170, 60)),
              (247, 247, 247))
    write_png(os.path.join(out, "microphone_gain_off.bmp.png"), 20, 32, microphone(20, 32, (170, 170, 170)),
              (247, 247, 247))
    write_png(os.path.join(out, "drive.bmp.png"), 22, 15, drive(22, 15, False), (247, 247, 247))
    write_png(os.path.join(out, "removable_drive.bmp.png"), 22, 15, drive(22, 15, True), (247, 247, 247))
    # The recording page's buttons.
    for kind in ("pause", "resume", "stop"):
        for state in ("normal", "hover", "pressed", "disabled"):
            write_png(os.path.join(out, f"{kind}_{state}.png"), 48, 28, control_button(kind, state))


if __name__ == "__main__":
    main()

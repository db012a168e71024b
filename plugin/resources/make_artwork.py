#!/usr/bin/env python3
"""Draws the plug-in's pictures: python3 make_artwork.py <output folder>."""
import math
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x + 0.5, y + 0.5)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def coverage(distance):
    """Anti-aliased inside-ness of a point at signed distance (negative inside)."""
    return max(0.0, min(1.0, 0.5 - distance))


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def over(bottom, colour, alpha):
    r, g, b, a = bottom
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = [(c * alpha + bc * a * (1 - alpha)) / out_a for c, bc in zip(colour, (r, g, b))]
    return (*mix, out_a)


def to_bytes(rgba):
    return (rgba[0], rgba[1], rgba[2], rgba[3] * 255)


def done_mark(x, y):
    """A green disc with a white tick (72 x 72)."""
    px = (0, 0, 0, 0)
    px = over(px, (46, 160, 92), coverage(math.hypot(x - 36, y - 36) - 33))
    tick = min(segment_distance(x, y, 20, 37, 31, 48), segment_distance(x, y, 31, 48, 53, 25))
    px = over(px, (255, 255, 255), coverage(tick - 4.5))
    return to_bytes(px)


def failed_mark(x, y):
    """A red disc with a white exclamation mark (72 x 72)."""
    px = (0, 0, 0, 0)
    px = over(px, (175, 41, 37), coverage(math.hypot(x - 36, y - 36) - 33))
    bar = segment_distance(x, y, 36, 18, 36, 40)
    px = over(px, (255, 255, 255), coverage(bar - 4.5))
    px = over(px, (255, 255, 255), coverage(math.hypot(x - 36, y - 53) - 5))
    return to_bytes(px)


def connecting(x, y):
    """A cloud with three dots travelling towards it (200 x 60)."""
    px = (0, 0, 0, 0)
    cloud = min(math.hypot(x - 130, y - 34) - 16, math.hypot(x - 150, y - 26) - 20,
                math.hypot(x - 172, y - 36) - 14)
    base = max(abs(x - 151) - 21, abs(y - 42) - 8)
    px = over(px, (120, 144, 172), coverage(min(cloud, base)))
    for i, cx in enumerate((30, 60, 90)):
        px = over(px, (175, 41, 37), coverage(math.hypot(x - cx, y - 36) - (4 + i)) * (0.45 + 0.25 * i))
    return to_bytes(px)


def logo(x, y):
    """The header: a white band with a red mark and a grey rule (300 x 50)."""
    px = (255, 255, 255, 1.0)
    mark = min(segment_distance(x, y, 128, 12, 142, 38), segment_distance(x, y, 142, 38, 156, 12))
    px = over(px, (175, 41, 37), coverage(mark - 4))
    ring = abs(math.hypot(x - 172, y - 25) - 10) - 2.5
    px = over(px, (67, 67, 67), coverage(ring))
    px = over(px, (210, 210, 210), coverage(abs(y - 48) - 1) if 20 < x < 280 else 0)
    return to_bytes(px)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    write_png(f"{folder}/results_done.png", 72, 72, done_mark)
    write_png(f"{folder}/results_failed.png", 72, 72, failed_mark)
    write_png(f"{folder}/results_connecting.png", 200, 60, connecting)
    write_png(f"{folder}/Ovanta_Logo.png", 300, 50, logo)

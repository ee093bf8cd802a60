#!/usr/bin/env python3
"""Draws the fixed-size PNG icons from the same shapes as pyrolark.svg.

Plain Python (zlib only), so regenerating needs no SVG renderer:
    python3 data/icons/render_icon_png.py
writes data/icons/hicolor/<N>x<N>/apps/pyrolark.png for each size below.
"""
import math
import os
import struct
import zlib

SIZES = (48, 64)
SUBSAMPLES = 8  # per axis; 64 coverage samples per pixel keep the small sizes smooth


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def rounded_rect(x, y, w, h, r):
    def inside(px, py):
        qx = max(x + r - px, 0.0, px - (x + w - r))
        qy = max(y + r - py, 0.0, py - (y + h - r))
        if x <= px <= x + w and y <= py <= y + h:
            return qx * qx + qy * qy <= r * r
        return False
    return inside


def circle(cx, cy, r):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def round_polyline(points, width):
    # Round caps and joins: a point is covered when it lies near any segment.
    half = width / 2
    segs = list(zip(points, points[1:]))

    def inside(px, py):
        return any(segment_distance(px, py, *a, *b) <= half for a, b in segs)
    return inside


def dashed_hline(x1, x2, y, width, dash, gap):
    half = width / 2

    def inside(px, py):
        if not (x1 <= px <= x2 and abs(py - y) <= half):
            return False
        return (px - x1) % (dash + gap) < dash
    return inside


# Back to front, in the SVG's 64-unit coordinates.
SHAPES = [
    (rounded_rect(4, 4, 56, 56, 12), "#1f2335"),
    (dashed_hline(30, 54, 16, 2, 4, 3), "#f7768e"),
    (round_polyline([(30, 47), (38, 44), (44, 39), (49, 32), (53, 23)], 3.5), "#ff9e64"),
    (rounded_rect(13, 9, 12, 38, 6), "#e6edf3"),
    (circle(19, 47, 9), "#e6edf3"),
    (circle(19, 47, 5.5), "#ff5f45"),
    (rounded_rect(16.5, 19, 5, 29, 2.5), "#ff5f45"),
]


def render(size):
    scale = 64.0 / size
    shapes = [(inside, hex_rgb(color)) for inside, color in SHAPES]
    rows = []
    for j in range(size):
        row = bytearray([0])  # filter type none
        for i in range(size):
            r = g = b = a = 0
            for sj in range(SUBSAMPLES):
                py = (j + (sj + 0.5) / SUBSAMPLES) * scale
                for si in range(SUBSAMPLES):
                    px = (i + (si + 0.5) / SUBSAMPLES) * scale
                    for inside, color in reversed(shapes):
                        if inside(px, py):
                            r += color[0]
                            g += color[1]
                            b += color[2]
                            a += 1
                            break
            if a:
                # Colour un-premultiplied by coverage, coverage as alpha.
                total = SUBSAMPLES * SUBSAMPLES
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / total)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def write_png(path, size, scanlines):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(scanlines, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        directory = os.path.join(here, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, "pyrolark.png")
        write_png(path, size, render(size))
        print(path)


if __name__ == "__main__":
    main()

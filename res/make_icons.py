#!/usr/bin/env python3
"""Draws the program's icons as PNG files (standard library only).

Run once from this folder; the PNGs are committed next to this script:
  icon_main.png   window icon and the tray's normal image
  icon_blank.png  fully transparent image, the dark phase of the tray blink
  hicolor/NxN/ridge-sentinel.png
                  the same picture at the sizes desktop menus and panels ask the
                  icon theme for; installed into the hicolor theme
"""
import math
import os
import struct
import zlib

SUPER = 4  # samples per pixel along each axis, for smooth edges


def write_png(path, size, pixels):
    """size: a side length, or (width, height); pixels: rows of (r, g, b, a)
    tuples, 8 bits each."""
    width, height = size if isinstance(size, tuple) else (size, size)
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


def ridge_height(x):
    """Height (0..1, from the bottom) of the mountain ridge at x in 0..1."""
    peaks = ((0.28, 0.52, 0.30), (0.62, 0.64, 0.30), (0.88, 0.44, 0.22))
    best = 0.18
    for centre, top, half in peaks:
        best = max(best, top - abs(x - centre) * (top / half) * 0.55)
    return best


def pulse_y(x):
    """The monitor's trace across the icon, y in 0..1 from the top."""
    base = 0.30
    if 0.40 < x < 0.46:
        return base - (x - 0.40) * 2.5
    if 0.46 <= x < 0.54:
        return base - 0.15 + (x - 0.46) * 3.5
    if 0.54 <= x < 0.58:
        return base + 0.13 - (x - 0.54) * 3.25
    return base


def sample(x, y):
    """Colour of one sample point (x, y in 0..1, y down)."""
    dx, dy = x - 0.5, y - 0.5
    dist = math.hypot(dx, dy)
    if dist > 0.48:
        return (0, 0, 0, 0)
    if dist > 0.44:
        return (230, 236, 242, 255)  # light rim
    colour = (31, 58, 95, 255)  # night sky
    if 1.0 - y < ridge_height(x):
        snow = 1.0 - y > ridge_height(x) - 0.06
        colour = (236, 244, 236, 255) if snow else (56, 142, 60, 255)
    if abs(y - pulse_y(x)) < 0.022 and 0.12 < x < 0.88:
        colour = (255, 202, 40, 255)  # amber trace
    return colour


def draw_main(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    r, g, b, a = sample((px + (sx + 0.5) / SUPER) / size, (py + (sy + 0.5) / SUPER) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SUPER * SUPER
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


# Sizes of the hicolor theme's fixed-size folders that menus, panels and
# software centres look in.
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

if __name__ == "__main__":
    write_png("icon_main.png", 64, draw_main(64))
    for size in THEME_SIZES:
        folder = os.path.join("hicolor", f"{size}x{size}")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "ridge-sentinel.png"), size, draw_main(size))
    write_png("icon_blank.png", 32, [[(0, 0, 0, 0)] * 32 for _ in range(32)])

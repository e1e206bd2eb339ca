#!/usr/bin/env python3
"""Draws the window icons: a kiln mouth glowing over a grid of 4x4 texture blocks.

Run from this folder; writes texkiln_16.png (the small icon), texkiln_32.png (the large icon) and
texkiln_64.png (for task bars that ask for more). Only the standard library is used.
"""
import struct
import zlib

SUPERSAMPLE = 4


def colour_at(x, y):
    """RGBA of the design at (x, y) in the unit square, or None outside the icon."""
    # Rounded square body.
    r = 0.16
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    edge = min(x, y, 1 - x, 1 - y)
    if edge < 0.05:
        return (70, 30, 20, 255)
    # Kiln arch: an opening in the upper half, glowing from orange to yellow.
    ax, ay, aw = 0.5, 0.50, 0.30
    in_arch = abs(x - ax) < aw and y < ay and (y > 0.20 or (x - ax) ** 2 + (y - 0.20) ** 2 < aw * aw)
    if in_arch and y > 0.14:
        t = (y - 0.14) / (ay - 0.14)
        return (255, int(230 - 110 * t), int(90 - 70 * t), 255)
    # Lower half: a 4x4 grid of blocks in the colours of the log.
    if 0.18 < x < 0.82 and 0.56 < y < 0.88:
        gx = int((x - 0.18) / 0.16)
        gy = int((y - 0.56) / 0.08)
        palette = [(32, 224, 32), (200, 200, 40), (32, 32, 200), (255, 0, 0)]
        c = palette[(gx + gy) % 4]
        return (c[0], c[1], c[2], 255)
    return (150, 60, 40, 255)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    c = colour_at((px + (sx + 0.5) / SUPERSAMPLE) / size,
                                  (py + (sy + 0.5) / SUPERSAMPLE) / size)
                    if c is not None:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            n = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] // n
            if acc[3]:
                row += bytes([acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    for size in (16, 32, 64):
        write_png("texkiln_%d.png" % size, size, render(size))

#!/usr/bin/env python3
"""Draws the Tovik Backup icon: a white arrow going down into a tray, on a
blue rounded tile. Writes resources/tovik-backup.ico (16 and 32 pixels, 32 bits
per pixel, for the Windows program) and packaging/linux/tovik-backup.png (48
pixels, for the Linux desktop). Run it again after changing the drawing."""
import os
import struct
import zlib

TILE = (33, 99, 196)
MARK = (255, 255, 255)
SAMPLES = 6  # per axis and pixel, for smooth edges


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def in_mark(x, y):
    shaft = 0.42 <= x <= 0.58 and 0.14 <= y <= 0.46
    head = in_triangle(x, y, (0.25, 0.42), (0.75, 0.42), (0.5, 0.68))
    tray = 0.18 <= x <= 0.82 and 0.58 <= y <= 0.84 and not (0.29 <= x <= 0.71 and y < 0.74)
    return shaft or head or tray


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            tile = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if in_rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.2):
                        tile += 1
                        if in_mark(x, y):
                            mark += 1
            n = SAMPLES * SAMPLES
            alpha = tile / n
            share = mark / tile if tile else 0.0
            rgb = tuple(round(t * (1 - share) + m * share) for t, m in zip(TILE, MARK))
            row.append(rgb + (round(alpha * 255),))
        rows.append(row)
    return rows


def ico_image(size):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # all shown; the alpha channel does the shaping
    return header + pixels + mask


def write_ico(path, sizes):
    images = [ico_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def write_png(path, size):
    rows = render(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    project = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    write_ico(os.path.join(project, "resources", "tovik-backup.ico"), [16, 32])
    write_png(os.path.join(project, "packaging", "linux", "tovik-backup.png"), 48)

#!/usr/bin/env python3
"""Draws the pictures of the two time buttons of the registration dialog (16 x 16, normal and disabled).

The PNG files are committed under src/gui/images; run this again only to change them:
    python3 tools/make_time_icons.py src/gui/images
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 16


def png(pixels):
    raw = b"".join(b"\x00" + bytes(sum((list(p) for p in row), [])) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def draw(bars, fill, edge, light):
    """bars: rectangles (x0, y0, x1, y1), inclusive, filled with fill and outlined with edge."""
    inside = [[False] * SIZE for _ in range(SIZE)]
    for x0, y0, x1, y1 in bars:
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                inside[y][x] = True
    pixels = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if inside[y][x]:
                top = y == 0 or not inside[y - 1][x]
                pixels[y][x] = light + (255,) if top else fill + (255,)
            elif any(
                0 <= y + dy < SIZE and 0 <= x + dx < SIZE and inside[y + dy][x + dx]
                for dy in (-1, 0, 1)
                for dx in (-1, 0, 1)
            ):
                pixels[y][x] = edge + (255,)
    return pixels


PLUS = [(7, 3, 8, 12), (3, 7, 12, 8)]
MINUS = [(3, 7, 12, 8)]
GREEN = ((46, 154, 58), (27, 94, 35), (120, 210, 128))
RED = ((210, 58, 42), (138, 31, 20), (240, 140, 128))
GREY = ((196, 196, 196), (150, 150, 150), (224, 224, 224))


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "src/gui/images")
    out.mkdir(parents=True, exist_ok=True)
    for name, bars, colours in [
        ("time-add.png", PLUS, GREEN),
        ("time-add-disabled.png", PLUS, GREY),
        ("time-del.png", MINUS, RED),
        ("time-del-disabled.png", MINUS, GREY),
    ]:
        (out / name).write_bytes(png(draw(bars, *colours)))


if __name__ == "__main__":
    main()

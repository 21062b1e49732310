#!/usr/bin/env python3
"""Draws the application's simple images (PNG, standard library only).

Run from the repository root: python3 tools/draw_images.py
"""
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "resources" / "images"


def png(path, w, h, pixel):
    """Writes an RGBA PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    path.write_bytes(data)


def round_button(fill, mark):
    """A round button of 48 px with a play triangle or a pause mark."""
    size = 48

    def px(x, y):
        cx = cy = (size - 1) / 2
        d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
        if d > 23:
            return (0, 0, 0, 0)
        if d > 21:
            return (40, 40, 40, 255)
        if mark == "play" and 17 <= x <= 33 and abs(y - cy) <= (33 - x) * 0.6:
            return (255, 255, 255, 255)
        if mark == "pause" and 14 <= y <= 33 and (16 <= x <= 21 or 27 <= x <= 32):
            return (255, 255, 255, 255)
        return fill + (255,)

    return size, size, px


def icon(x, y):
    """The application icon: a projector screen with a wireless arc."""
    if 6 <= x <= 57 and 8 <= y <= 43:
        inner = 9 <= x <= 54 and 11 <= y <= 40
        return (40, 110, 200, 255) if inner else (230, 230, 230, 255)
    if 30 <= x <= 33 and 44 <= y <= 56:
        return (90, 90, 90, 255)
    if 20 <= x <= 43 and 55 <= y <= 58:
        return (90, 90, 90, 255)
    return (0, 0, 0, 0)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, fill, mark in [
        ("off-1", (60, 140, 60), "play"),
        ("on-1", (30, 90, 30), "play"),
        ("off-1-1", (200, 120, 30), "pause"),
        ("on-1-1", (150, 80, 10), "pause"),
    ]:
        w, h, px = round_button(fill, mark)
        png(OUT / f"{name}.png", w, h, px)
    png(OUT / "icon2.png", 64, 64, icon)


if __name__ == "__main__":
    main()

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


def gateway_icon(x, y):
    """The canvas's gateway: a projector seen from the front."""
    if 4 <= x <= 59 and 18 <= y <= 47:
        if (x - 22) ** 2 + (y - 32) ** 2 <= 81:
            return (30, 30, 30, 255) if (x - 22) ** 2 + (y - 32) ** 2 > 16 else (120, 170, 230, 255)
        edge = x in (4, 59) or y in (18, 47)
        return (70, 70, 70, 255) if edge else (200, 200, 205, 255)
    if (10 <= x <= 15 or 48 <= x <= 53) and 48 <= y <= 52:
        return (70, 70, 70, 255)
    return (0, 0, 0, 0)


def send_button(kind, on):
    """Send desktop (a monitor) or send file (a page), coloured when a gateway is selected."""
    ink = (30, 110, 200, 255) if on else (150, 150, 150, 255)
    size = 40

    def px(x, y):
        if kind == "desk":
            if 4 <= x <= 35 and 6 <= y <= 27:
                return ink if x in (4, 35) or y in (6, 27) or (x < 7 or x > 32 or y < 9 or y > 24) else (240, 240, 240, 255)
            if 17 <= x <= 22 and 28 <= y <= 31 or 11 <= x <= 28 and 32 <= y <= 34:
                return ink
        else:
            if 9 <= x <= 30 and 3 <= y <= 36 and not (x > 23 and y < 3 + (x - 23)):
                border = x in (9, 30) or y in (3, 36) or (x > 23 and y == 3 + (x - 23))
                if border:
                    return ink
                if 13 <= x <= 26 and y in (14, 19, 24, 29):
                    return ink
                return (250, 250, 250, 255)
        return (0, 0, 0, 0)

    return size, size, px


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
    png(OUT / "1-off_09.png", 64, 64, gateway_icon)
    for name, kind, on in [("2-on_03", "desk", True), ("2-off_03", "desk", False),
                           ("2-on_05", "file", True), ("2-off_05", "file", False)]:
        w, h, px = send_button(kind, on)
        png(OUT / f"{name}.png", w, h, px)


if __name__ == "__main__":
    main()

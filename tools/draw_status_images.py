#!/usr/bin/env python3
"""Draws the signal images of the status panels and of the present and video
windows' signal buttons (PNG with alpha, standard library only).

Run from the repository root: python3 tools/draw_status_images.py
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from draw_images import OUT, png  # noqa: E402

GREEN = (40, 170, 70, 255)
GREY = (170, 170, 170, 255)
DARK = (60, 60, 60, 255)
RED = (200, 50, 40, 255)
CLEAR = (0, 0, 0, 0)


def bars(x, y, left, bottom, width, height, filled, on=GREEN):
    """Four rising bars in the box (left, bottom-height .. bottom); `filled` of them lit.
    Returns a colour or None when (x, y) is on no bar."""
    step = width // 4
    for i in range(4):
        x0 = left + i * step
        if not (x0 + 1 <= x <= x0 + step - 2):
            continue
        top = bottom - (height * (i + 1)) // 4
        if top <= y <= bottom:
            inside = x0 + 2 <= x <= x0 + step - 3 and top + 1 <= y <= bottom - 1
            if i < filled:
                return on
            return GREY if inside else DARK
    return None


def signal_strength(filled):
    """The panels' icon, 48 x 48: four bars, none lit and a red stroke for no signal."""
    size = 48

    def px(x, y):
        if filled == 0 and abs((x - 6) - (41 - y)) <= 1 and 6 <= x <= 42:
            return RED
        c = bars(x, y, 4, 43, 40, 38, filled)
        return c if c else CLEAR

    return size, size, px


def signal_button(kind, filled, pressed):
    """A window's signal button, 56 x 28: the window's mark, then the bars."""
    w, h = 56, 28
    shade = (lambda c: tuple(max(0, v - 50) for v in c[:3]) + (255,)) if pressed else (lambda c: c)

    def px(x, y):
        # Rounded plate behind everything.
        if not (1 <= x <= w - 2 and 1 <= y <= h - 2) or (x in (1, w - 2) and y in (1, h - 2)):
            return CLEAR
        if kind == "presentation" and 5 <= x <= 24 and 6 <= y <= 19:
            inner = 7 <= x <= 22 and 8 <= y <= 17
            return shade((80, 140, 220, 255)) if inner else shade((230, 230, 230, 255))
        if kind == "presentation" and 13 <= x <= 16 and 20 <= y <= 23:
            return shade((230, 230, 230, 255))
        if kind == "video" and 7 <= x <= 22 and abs(y - 13.5) <= (22 - x) * 0.55:
            return shade((235, 120, 40, 255))
        c = bars(x, y, 29, 23, 24, 18, filled)
        if c:
            return shade(c)
        return shade((45, 45, 45, 230))

    return w, h, px


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for k in range(5):
        w, h, px = signal_strength(k)
        png(OUT / f"signal_strength_{k}.png", w, h, px)
    # The suffix counts the bars missing from a full signal.
    suffixes = {4: "_12", 3: "_12_1", 2: "_12_2", 1: "_12_3", 0: "_12_4"}
    for filled, suffix in suffixes.items():
        for pressed, state in ((False, "off"), (True, "on")):
            w, h, px = signal_button("presentation", filled, pressed)
            png(OUT / f"Presentation--{state}{suffix}.png", w, h, px)
            w, h, px = signal_button("video", filled, pressed)
            png(OUT / f"Video-{state}{suffix}.png", w, h, px)


if __name__ == "__main__":
    main()

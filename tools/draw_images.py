#!/usr/bin/env python3
"""Draws the application's images (RGBA PNG, standard library only).

Shapes are signed-distance functions, so edges are anti-aliased with partial
alpha: the skinned windows take their shape, and the image buttons their hit
area, from that alpha. Run from the repository root: python3 tools/draw_images.py
"""
import math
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


# ---- signed distances (negative inside), evaluated at pixel centres

def rrect(x0, y0, x1, y1, r):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return sd


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, t):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - t / 2


def segment(ax, ay, bx, by, t):
    def sd(x, y):
        px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
        h = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - dx * h, py - dy * h) - t / 2
    return sd


def polygon(points):
    """Convex polygon, points clockwise in image coordinates (y down)."""
    edges = []
    for i, (ax, ay) in enumerate(points):
        bx, by = points[(i + 1) % len(points)]
        nx, ny = by - ay, -(bx - ax)
        n = math.hypot(nx, ny)
        edges.append((ax, ay, nx / n, ny / n))
    return lambda x, y: max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def inter(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def minus(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def vgrad(top, bottom, y0, y1):
    """A colour that runs from `top` at y0 to `bottom` at y1."""
    def c(x, y):
        t = max(0.0, min(1.0, (y - y0) / max(1, y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return c


def solid(rgb):
    return lambda x, y: rgb


def image(w, h, layers):
    """Composites layers (shape, colour, alpha) over a transparent w x h image."""
    def px(x, y):
        fx, fy = x + 0.5, y + 0.5
        r = g = b = a = 0.0
        for shape, colour, alpha in layers:
            cov = max(0.0, min(1.0, 0.5 - shape(fx, fy))) * alpha
            if cov <= 0:
                continue
            cr, cg, cb = colour(fx, fy)
            na = cov + a * (1 - cov)
            r = (cr * cov + r * a * (1 - cov)) / na
            g = (cg * cov + g * a * (1 - cov)) / na
            b = (cb * cov + b * a * (1 - cov)) / na
            a = na
        return (round(r), round(g), round(b), round(a * 255))
    return w, h, px


# ---- window backgrounds

HEADER = ((58, 78, 104), (34, 48, 68))
BODY = ((244, 246, 249), (222, 228, 236))
BORDER = (70, 86, 110)


def panel(w, h, header=0, body=BODY):
    """A rounded panel with a border, an optional dark header band and a light body."""
    outer = rrect(0, 0, w, h, 12)
    inner = rrect(1.5, 1.5, w - 1.5, h - 1.5, 10.5)
    layers = [(outer, solid(BORDER), 1.0), (inner, vgrad(body[0], body[1], 0, h), 1.0)]
    if header:
        band = inter(inner, lambda x, y: y - header)
        layers.append((band, vgrad(HEADER[0], HEADER[1], 0, header), 1.0))
    return image(w, h, layers)


def loading_bg(w, h):
    return panel(w, h, header=0, body=((250, 251, 253), (228, 233, 240)))


# ---- buttons

TILE = {  # background of a tool tile: normal, hover, pressed
    "off": ((255, 255, 255), (214, 221, 230)),
    "move": ((236, 245, 255), (178, 208, 242)),
    "on": ((170, 196, 226), (128, 160, 200)),
}
GLYPH = {"off": (52, 96, 150), "move": (28, 108, 200), "on": (20, 52, 96)}
TW, TH = 58, 54  # tool tile size; the title is drawn under the glyph


def tile(look, glyph, glyph_colour=None):
    frame = rrect(1, 1, TW - 1, TH - 1, 9)
    inner = rrect(2, 2, TW - 2, TH - 2, 8)
    colour = solid(glyph_colour or GLYPH[look])
    layers = [(frame, solid((120, 134, 152)), 1.0), (inner, vgrad(*TILE[look], 0, TH), 1.0)]
    if glyph is not None:
        layers.append((glyph, colour, 1.0))
    return image(TW, TH, layers)


GX, GY = TW / 2, 15  # glyph centre


def g_play():
    return polygon([(GX - 7, GY - 9), (GX + 9, GY), (GX - 7, GY + 9)])


def g_pause():
    return union(rrect(GX - 8, GY - 9, GX - 2, GY + 9, 1), rrect(GX + 2, GY - 9, GX + 8, GY + 9, 1))


def g_stop():
    return rrect(GX - 8, GY - 8, GX + 8, GY + 8, 2)


def g_quarter(q):
    """A 2 x 2 screen with quarter q (1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right) filled."""
    x0, y0, x1, y1 = GX - 12, GY - 9, GX + 12, GY + 9
    outline = minus(rrect(x0, y0, x1, y1, 2), rrect(x0 + 2, y0 + 2, x1 - 2, y1 - 2, 1))
    cross = union(rrect(GX - 0.75, y0, GX + 0.75, y1, 0), rrect(x0, GY - 0.75, x1, GY + 0.75, 0))
    qx = x0 + 2 if q in (1, 3) else GX + 1
    qy = y0 + 2 if q in (1, 2) else GY + 1
    fill = rrect(qx, qy, qx + 9, qy + 5.5, 0.5)
    return union(outline, cross, fill)


def g_broadcast():
    dot = circle(GX, GY + 2, 3)
    up = lambda x, y: (y - (GY + 2))  # noqa: E731  keep the arcs above the dot
    arcs = [inter(ring(GX, GY + 2, r, 2.2), up) for r in (7, 12)]
    return union(dot, *arcs)


def g_capture():
    x0, y0, x1, y1 = GX - 12, GY - 9, GX + 12, GY + 9
    frame = minus(rrect(x0, y0, x1, y1, 0), rrect(x0 + 2, y0 + 2, x1 - 2, y1 - 2, 0))
    dashes = lambda x, y: -1 if (int(x - x0) // 4 + int(y - y0) // 4) % 2 == 0 else 1  # noqa: E731
    return inter(frame, dashes)


def g_bars():
    return union(*[rrect(GX - 11 + i * 6, GY + 8 - hgt, GX - 7 + i * 6, GY + 8, 1)
                   for i, hgt in enumerate((6, 10, 14, 18))])


def g_film():
    body = minus(rrect(GX - 12, GY - 9, GX + 12, GY + 9, 2), rrect(GX - 7, GY - 6, GX + 7, GY + 6, 1))
    holes = union(*[rrect(x, GY - 8, x + 2.5, GY - 6, 0) for x in (GX - 11, GX + 8.5)],
                  *[rrect(x, GY + 6, x + 2.5, GY + 8, 0) for x in (GX - 11, GX + 8.5)])
    return minus(body, holes)


def g_sound():
    box = rrect(GX - 11, GY - 4, GX - 5, GY + 4, 0.5)
    cone = polygon([(GX - 6, GY - 4), (GX + 1, GY - 10), (GX + 1, GY + 10), (GX - 6, GY + 4)])
    right = lambda x, y: (GX + 3) - x  # noqa: E731
    waves = [inter(ring(GX + 2, GY, r, 2), right) for r in (5, 9)]
    return union(box, cone, *waves)


def g_menu():
    cy = TH / 2
    return union(*[rrect(GX - 11, cy + d - 1.5, GX + 11, cy + d + 1.5, 1.5) for d in (-7, 0, 7)])


def play_glyph(cx, cy, k):
    return polygon([(cx - 7 * k, cy - 9 * k), (cx + 9 * k, cy), (cx - 7 * k, cy + 9 * k)])


def pause_glyph(cx, cy, k):
    return union(rrect(cx - 8 * k, cy - 9 * k, cx - 2 * k, cy + 9 * k, 1),
                 rrect(cx + 2 * k, cy - 9 * k, cx + 8 * k, cy + 9 * k, 1))


def bars_glyph(cx, cy, k):
    return union(*[rrect(cx + (-11 + i * 6) * k, cy + (8 - hgt) * k, cx + (-7 + i * 6) * k, cy + 8 * k, 0.5)
                   for i, hgt in enumerate((6, 10, 14, 18))])


def film_glyph(cx, cy, k):
    return minus(rrect(cx - 12 * k, cy - 9 * k, cx + 12 * k, cy + 9 * k, 1),
                 rrect(cx - 7 * k, cy - 6 * k, cx + 7 * k, cy + 6 * k, 0.5))


def round_button(look, glyph, size=32):
    """A round 32 x 32 media button with a glyph: normal ("off") or pressed ("on")."""
    c = size / 2
    layers = [(circle(c, c, c - 0.5), solid((120, 134, 152)), 1.0),
              (circle(c, c, c - 1.5), vgrad(*TILE[look], 0, size), 1.0), (glyph, solid(GLYPH[look]), 1.0)]
    return image(size, size, layers)


def badge(glyph, size=24):
    """A small dark rounded mark with a light glyph."""
    return image(size, size, [(rrect(0.5, 0.5, size - 0.5, size - 0.5, 5), solid((52, 96, 150)), 1.0),
                              (glyph, solid((255, 255, 255)), 1.0)])


def round_small(fill, mark, size=18):
    """A small round window button: minimise (a bar) or close (a cross)."""
    c = (size) / 2
    disc = circle(c, c, size / 2 - 0.5)
    if mark == "min":
        glyph = segment(c - 4, c + 2, c + 4, c + 2, 2)
    else:
        glyph = union(segment(c - 3.5, c - 3.5, c + 3.5, c + 3.5, 2), segment(c - 3.5, c + 3.5, c + 3.5, c - 3.5, 2))
    return image(size, size, [(disc, solid((30, 40, 56)), 1.0), (circle(c, c, size / 2 - 1.5), solid(fill), 1.0),
                              (glyph, solid((255, 255, 255)), 1.0)])


def pill(w, h, top, bottom):
    return image(w, h, [(rrect(0.5, 0.5, w - 0.5, h - 0.5, h / 2 - 0.5), solid((30, 44, 64)), 1.0),
                        (rrect(1.5, 1.5, w - 1.5, h - 1.5, h / 2 - 1.5), vgrad(top, bottom, 0, h), 1.0)])


def spinner(step, size=32):
    """Loading animation frame `step` (1-6): six dots, the lit one moving clockwise."""
    c = size / 2
    layers = []
    for i in range(6):
        ang = -math.pi / 2 + i * math.pi / 3
        lit = (i == step - 1)
        trail = (i == (step - 2) % 6)
        colour = (40, 110, 200) if lit else (120, 160, 210) if trail else (200, 210, 222)
        layers.append((circle(c + 11 * math.cos(ang), c + 11 * math.sin(ang), 4.2 if lit else 3.5), solid(colour), 1.0))
    return image(size, size, layers)


def icon(x, y):
    """The application icon: a projector screen with a stand."""
    if 6 <= x <= 57 and 8 <= y <= 43:
        inner = 9 <= x <= 54 and 11 <= y <= 40
        return (40, 110, 200, 255) if inner else (230, 230, 230, 255)
    if 30 <= x <= 33 and 44 <= y <= 56:
        return (90, 90, 90, 255)
    if 20 <= x <= 43 and 55 <= y <= 58:
        return (90, 90, 90, 255)
    return (0, 0, 0, 0)


def small_icon(lit):
    """32 x 32 window icons: a screen, with a green light while presenting."""
    layers = [(rrect(2, 5, 30, 24, 3), solid((60, 70, 84)), 1.0), (rrect(4, 7, 28, 22, 1.5), solid((40, 110, 200)), 1.0),
              (rrect(14, 24, 18, 28, 0), solid((90, 90, 90)), 1.0), (rrect(9, 27, 23, 30, 1.5), solid((90, 90, 90)), 1.0)]
    if lit:
        layers += [(circle(24, 9, 6.5), solid((20, 80, 20)), 1.0), (circle(24, 9, 5), solid((70, 220, 70)), 1.0)]
    return image(32, 32, layers)


def glight():
    """The presenting light: a green lamp."""
    return image(32, 32, [(circle(16, 16, 14), solid((20, 70, 20)), 1.0), (circle(16, 16, 12), vgrad((150, 255, 150), (30, 170, 30), 4, 28), 1.0)])


def images():
    """Every image by name -> (w, h, pixel)."""
    out = {
        # Window backgrounds; sizes fit the windows' layouts.
        "present_bg": panel(400, 232, header=30),
        "bg": panel(796, 130, header=30),
        "loading_bg": loading_bg(280, 120),
        "video_bg": panel(560, 200, header=30),
        "BroadCast-off": panel(660, 300),
        "glight": glight(),
        "WinVNC(32x32)": small_icon(False),
    }
    for i in range(1, 7):
        out[f"loading_{i}"] = spinner(i)
    for look in ("off", "move", "on"):
        out[f"{look}-1"] = tile(look, g_play())
        out[f"{look}-1-1"] = tile(look, g_pause())
        out[f"{look}-2"] = tile(look, g_stop(), (190, 40, 40) if look != "on" else (120, 20, 20))
        out[f"{look}-3"] = tile(look, g_broadcast())
        out[f"{look}-4"] = tile(look, g_capture())
        for q in range(1, 5):
            out[f"{look}-{4 + q}"] = tile(look, g_quarter(q))
        out[f"{look}-m"] = tile(look, g_menu())
        fill = {"off": (90, 104, 124), "move": (120, 150, 190), "on": (50, 60, 76)}[look]
        close_fill = {"off": (90, 104, 124), "move": (210, 70, 60), "on": (150, 40, 30)}[look]
        out[f"{look}-9"] = round_small(fill, "min")
        out[f"{look}-10"] = round_small(close_fill, "close")
    for look in ("off", "on"):
        out[f"qlt-p-{look}"] = tile(look, g_bars())
        out[f"qlt-v-{look}"] = tile(look, g_film())
        # The sound button: off, and on while the computer's sound is sent.
        out[f"top-1_{look}_05"] = tile(look, g_sound())
        # The video window's play button: play, pause, and play again after a refusal.
        out[f"Video-{look}_03"] = round_button(look, play_glyph(16, 16, 1.0))
        out[f"Video-{look}_03_1"] = round_button(look, pause_glyph(16, 16, 1.0))
        out[f"Video-{look}-1-2_1"] = round_button(look, play_glyph(16, 16, 1.0))
    # The present window's quality mark: presentation ("1-2") or video ("1-1").
    out["1-2"] = badge(bars_glyph(12, 12, 0.55))
    out["1-1"] = badge(film_glyph(12, 12, 0.55))
    # Login window buttons: normal ("off"), hover ("on"/"down"), pressed ("press").
    blue = {"off": ((90, 140, 210), (50, 100, 170)), "on": ((120, 170, 235), (70, 125, 200)),
            "press": ((40, 80, 140), (30, 60, 110))}
    green = {"off": ((90, 180, 110), (50, 140, 70)), "on": ((120, 210, 140), (70, 170, 90)),
             "press": ((40, 110, 55), (30, 85, 40))}
    for look in ("off", "on", "press"):
        out[f"login_search_{look}"] = pill(92, 28, *blue[look])
        out[f"login_Ok_{look}"] = pill(92, 28, *green[look])
    for look, key in (("off", "off"), ("down", "move"), ("press", "on")):
        fill = {"off": (90, 104, 124), "move": (120, 150, 190), "on": (50, 60, 76)}[key]
        close_fill = {"off": (90, 104, 124), "move": (210, 70, 60), "on": (150, 40, 30)}[key]
        out[f"login_min_{look}"] = round_small(fill, "min")
        out[f"login_close_{look}"] = round_small(close_fill, "close")
    return out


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
    for name, (w, h, px) in images().items():
        png(OUT / f"{name}.png", w, h, px)
    png(OUT / "icon2.png", 64, 64, icon)
    png(OUT / "1-off_09.png", 64, 64, gateway_icon)
    for name, kind, on in [("2-on_03", "desk", True), ("2-off_03", "desk", False),
                           ("2-on_05", "file", True), ("2-off_05", "file", False)]:
        w, h, px = send_button(kind, on)
        png(OUT / f"{name}.png", w, h, px)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws Quayline's icons into resources/icons (run from the top folder): 16-colour XPM files at
32 and 16 pixels for the windows, smoothed PNG files at the desktop's sizes, and the application
icon as SVG."""
import math
import os
import struct
import zlib

PALETTE = {
    ".": None, "k": "#000000", "r": "#800000", "g": "#008000", "o": "#808000",
    "n": "#000080", "p": "#800080", "t": "#008080", "s": "#C0C0C0", "d": "#808080",
    "R": "#FF0000", "G": "#00FF00", "y": "#FFFF00", "b": "#0000FF", "m": "#FF00FF",
    "c": "#00FFFF", "w": "#FFFFFF",
}


class Canvas:
    def __init__(self, size, scale=None):
        self.n = size
        self.scale = scale or size / 32  # line widths are given for 32 pixels
        self.px = [["." for _ in range(size)] for _ in range(size)]

    def polygon(self, pts, col):
        """Fills a polygon given in 0..1 coordinates (pixel centres inside are painted)."""
        pts = [(x * self.n, y * self.n) for x, y in pts]
        for j in range(self.n):
            for i in range(self.n):
                if inside(i + 0.5, j + 0.5, pts):
                    self.px[j][i] = col

    def disc(self, cx, cy, r, col):
        for j in range(self.n):
            for i in range(self.n):
                if math.hypot((i + 0.5) / self.n - cx, (j + 0.5) / self.n - cy) <= r:
                    self.px[j][i] = col

    def line(self, pts, col, width=1.0):
        """A polyline in 0..1 coordinates, about width pixels wide at 32 pixels."""
        width *= self.scale
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            # Points a little inside the far edge, so an outline stays on the shape.
            x0, y0, x1, y1 = (min(v, 0.999) for v in (x0, y0, x1, y1))
            steps = int(max(abs(x1 - x0), abs(y1 - y0)) * self.n * 3) + 1
            for k in range(steps + 1):
                x = (x0 + (x1 - x0) * k / steps) * self.n
                y = (y0 + (y1 - y0) * k / steps) * self.n
                r = int(width // 2)
                for j in range(int(y) - r, int(y) + r + 1):
                    for i in range(int(x) - r, int(x) + r + 1):
                        if 0 <= i < self.n and 0 <= j < self.n:
                            self.px[j][i] = col

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = [f'"{self.n} {self.n} {len(used)} 1",']
        for c in used:
            colour = PALETTE[c] or "None"
            lines.append(f'"{c} c {colour}",')
        lines += [f'"{"".join(row)}",' for row in self.px]
        lines[-1] = lines[-1].rstrip(",")
        return "/* XPM */\nstatic const char *" + name + "[] = {\n" + "\n".join(lines) + "\n};\n"


    def png(self, supersample=1):
        """RGBA PNG bytes, averaging supersample x supersample pixels into one."""
        k = supersample
        n = self.n // k
        rows = []
        for j in range(n):
            row = bytearray([0])
            for i in range(n):
                acc = [0, 0, 0, 0]
                for dj in range(k):
                    for di in range(k):
                        colour = PALETTE[self.px[j * k + dj][i * k + di]]
                        if colour:
                            rgb = [int(colour[t:t + 2], 16) for t in (1, 3, 5)]
                            for t in range(3):
                                acc[t] += rgb[t]
                            acc[3] += 255
                count = acc[3] // 255
                if count:
                    row += bytes([acc[0] // count, acc[1] // count, acc[2] // count,
                                  acc[3] // (k * k)])
                else:
                    row += bytes(4)
            rows.append(bytes(row))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


class SvgCanvas:
    """Records the same drawing as SVG, on a 32 x 32 view box."""

    def __init__(self):
        self.n = 32
        self.scale = 1
        self.parts = []

    @staticmethod
    def _pts(pts):
        return " ".join(f"{x * 32:.2f},{y * 32:.2f}" for x, y in pts)

    def polygon(self, pts, col):
        self.parts.append(f'<polygon points="{self._pts(pts)}" fill="{PALETTE[col]}"/>')

    def disc(self, cx, cy, r, col):
        self.parts.append(f'<circle cx="{cx * 32:.2f}" cy="{cy * 32:.2f}" r="{r * 32:.2f}" '
                          f'fill="{PALETTE[col]}"/>')

    def line(self, pts, col, width=1.0):
        self.parts.append(f'<polyline points="{self._pts(pts)}" fill="none" '
                          f'stroke="{PALETTE[col]}" stroke-width="{width:.2f}" '
                          'stroke-linejoin="round" stroke-linecap="round"/>')

    def svg(self):
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" '
                'viewBox="0 0 32 32">\n  ' + "\n  ".join(self.parts) + "\n</svg>\n")


def inside(x, y, pts):
    hit = False
    for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def computer(c, ox, oy, s):
    """A grey box-shaped computer seen at an angle: front, top and side faces and a screen."""
    d = 0.12 * s
    w, h = 0.34 * s, 0.30 * s
    front = [(ox, oy + d), (ox + w, oy + d), (ox + w, oy + d + h), (ox, oy + d + h)]
    top = [(ox, oy + d), (ox + d, oy), (ox + w + d, oy), (ox + w, oy + d)]
    side = [(ox + w, oy + d), (ox + w + d, oy), (ox + w + d, oy + h), (ox + w, oy + d + h)]
    c.polygon(top, "w")
    c.polygon(side, "d")
    c.polygon(front, "s")
    m = 0.05 * s
    screen = [(ox + m, oy + d + m), (ox + w - m, oy + d + m), (ox + w - m, oy + d + h * 0.7),
              (ox + m, oy + d + h * 0.7)]
    c.polygon(screen, "t")
    c.line(front + front[:1], "k", 0.8)
    c.line([(ox, oy + d), (ox + d, oy), (ox + w + d, oy), (ox + w + d, oy + h),
            (ox + w, oy + d + h)], "k", 0.8)
    c.line([(ox + w, oy + d), (ox + w + d, oy)], "k", 0.8)


def app_icon(n, c=None):
    c = c or Canvas(n)
    computer(c, 0.02, 0.05, 1.0)
    computer(c, 0.50, 0.50, 1.0)
    c.line([(0.20, 0.48), (0.28, 0.58), (0.36, 0.50), (0.44, 0.62), (0.52, 0.55),
            (0.58, 0.66)], "k", 1.0)
    return c


def info_icon(n, c=None):
    c = c or Canvas(n)
    c.disc(0.5, 0.5, 0.48, "k")
    c.disc(0.5, 0.5, 0.42, "n")
    c.disc(0.5, 0.27, 0.07, "w")
    c.polygon([(0.42, 0.40), (0.57, 0.40), (0.57, 0.70), (0.62, 0.70), (0.62, 0.77),
               (0.38, 0.77), (0.38, 0.70), (0.43, 0.70), (0.43, 0.47), (0.42, 0.47)], "w")
    return c


def handshake(n, c=None):
    c = c or Canvas(n)
    # Left sleeve teal with a cyan cuff, right sleeve light grey with a yellow cuff.
    c.polygon([(0.00, 0.30), (0.22, 0.30), (0.22, 0.62), (0.00, 0.62)], "t")
    c.polygon([(0.22, 0.28), (0.30, 0.28), (0.30, 0.64), (0.22, 0.64)], "c")
    c.polygon([(0.78, 0.36), (1.00, 0.36), (1.00, 0.68), (0.78, 0.68)], "s")
    c.polygon([(0.70, 0.34), (0.78, 0.34), (0.78, 0.70), (0.70, 0.70)], "y")
    # Two white hands clasped in the middle.
    c.polygon([(0.30, 0.32), (0.52, 0.36), (0.66, 0.46), (0.60, 0.52), (0.46, 0.46),
               (0.30, 0.60)], "w")
    c.polygon([(0.70, 0.38), (0.56, 0.40), (0.40, 0.50), (0.42, 0.60), (0.52, 0.66),
               (0.62, 0.66), (0.70, 0.64)], "w")
    c.line([(0.44, 0.52), (0.56, 0.58)], "d", 0.8)
    c.line([(0.46, 0.58), (0.58, 0.63)], "d", 0.8)
    c.line([(0.30, 0.32), (0.52, 0.36), (0.66, 0.46)], "k", 0.8)
    c.line([(0.42, 0.60), (0.52, 0.66), (0.70, 0.64)], "k", 0.8)
    return c


def smooth(draw, size):
    """The drawing at size pixels, smoothed by drawing it four times as large."""
    return draw(size * 4).png(supersample=4)


if __name__ == "__main__":
    out = os.path.join("resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name, draw, sizes in [("quayline", app_icon, (32, 16)), ("info", info_icon, (32, 16)),
                              ("handshake", handshake, (32,))]:
        for size in sizes:
            suffix = "" if size == 32 else f"_{size}"
            with open(os.path.join(out, f"{name}{suffix}.xpm"), "w") as f:
                f.write(draw(size).xpm(f"{name}{suffix}_xpm"))
    # For screens with twice the pixels, and for the desktop's icon theme.
    for name, draw, sizes in [("quayline", app_icon, (16, 32, 48, 64, 128)),
                              ("info", info_icon, (64,)), ("handshake", handshake, (64,))]:
        for size in sizes:
            with open(os.path.join(out, f"{name}-{size}.png"), "wb") as f:
                f.write(smooth(draw, size))
    with open(os.path.join(out, "quayline.svg"), "w") as f:
        f.write(app_icon(32, SvgCanvas()).svg())

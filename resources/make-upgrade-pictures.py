#!/usr/bin/env python3
"""Draws the pictures of the three upgrade dialogs, pixel by pixel, in the
sixteen colours of the classic system palette, and writes them in the formats
their form descriptions load:

  upgrade-prompt.ico   32 x 32, 4 bits: a globe beside a clipboard with a red
                       check mark (the upgrade question)
  password.ico         32 x 32, 4 bits: a yellow key in front of a globe (the
                       login dialog)
  wizard-side.bmp      118 x 218, 4 bits: a desktop computer with discs, joined
                       by a cable to a globe, on teal (the download wizard)

Standard library only, no anti-aliasing and no randomness, so the output is
the same byte for byte on every machine. The results are committed; run this
only to change the design:  python3 resources/make-upgrade-pictures.py
"""
import math
import os
import struct

# The classic sixteen colours, in their usual order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)
CLEAR = -1


class Canvas:
    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.px = [fill] * (width * height)

    def set(self, x, y, c):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = c

    def get(self, x, y):
        return self.px[y * self.width + x]

    def rect(self, x0, y0, x1, y1, c):
        """Fills x0..x1, y0..y1 inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def ellipse(self, cx, cy, rx, ry, c, outline=None):
        """A filled ellipse centred on pixel centres; outline draws its rim."""
        inside = lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if inside(x, y):
                    rim = outline is not None and not all(
                        inside(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                    self.set(x, y, outline if rim else c)

    def disc(self, cx, cy, r, c, outline=None):
        self.ellipse(cx, cy, r, r, c, outline)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        half = (width - 1) / 2.0
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            for dy in range(-int(half), int(math.ceil(half)) + 1):
                for dx in range(-int(half), int(math.ceil(half)) + 1):
                    if dx * dx + dy * dy <= half * half + 0.5:
                        self.set(int(round(x + dx)), int(round(y + dy)), c)

    def polyline(self, points, c, width=1):
        for a, b in zip(points, points[1:]):
            self.line(*a, *b, c, width)

    def polygon(self, points, c):
        """Even-odd fill through pixel centres."""
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            yc = y + 0.5
            xs = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for xl, xr in zip(xs[::2], xs[1::2]):
                for x in range(int(math.ceil(xl - 0.5)), int(math.floor(xr - 0.5)) + 1):
                    self.set(x, y, c)

    def paste(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                c = other.get(x, y)
                if c != CLEAR:
                    self.set(ox + x, oy + y, c)


def globe(size, land=GREEN, sea=BLUE, rim=NAVY, grid=AQUA):
    """A globe of diameter size on a clear square: sea, two land masses, a
    parallel and a meridian, a dark rim."""
    g = Canvas(size, size)
    r = (size - 1) / 2.0
    c = r
    g.disc(c, c, r, sea)
    # Land: two blobs placed by fractions of the size, clipped to the sea.
    blobs = [
        [(0.18, 0.30), (0.42, 0.16), (0.52, 0.30), (0.44, 0.48), (0.50, 0.62), (0.36, 0.70), (0.26, 0.52),
         (0.14, 0.46)],
        [(0.62, 0.40), (0.80, 0.36), (0.88, 0.52), (0.78, 0.70), (0.66, 0.84), (0.58, 0.66)],
    ]
    land_layer = Canvas(size, size)
    for blob in blobs:
        land_layer.polygon([(x * size, y * size) for x, y in blob], land)
    for y in range(size):
        for x in range(size):
            if land_layer.get(x, y) != CLEAR and g.get(x, y) == sea:
                g.set(x, y, land)
    # Grid: the equator and one meridian ellipse, drawn only over the globe.
    grid_layer = Canvas(size, size)
    grid_layer.line(0, int(round(c)), size - 1, int(round(c)), grid)
    grid_layer.ellipse(c, c, r * 0.45, r, CLEAR, outline=grid)
    for y in range(size):
        for x in range(size):
            if grid_layer.get(x, y) == grid and g.get(x, y) != CLEAR:
                g.set(x, y, grid)
    # Rim last, so the globe reads as a ball against any background.
    rim_layer = Canvas(size, size)
    rim_layer.disc(c, c, r, CLEAR, outline=rim)
    for y in range(size):
        for x in range(size):
            if rim_layer.get(x, y) == rim:
                g.set(x, y, rim)
    # A highlight on the upper left.
    g.disc(c - r * 0.45, c - r * 0.45, max(1.0, r * 0.14), WHITE)
    return g


def upgrade_prompt_icon():
    cv = Canvas(32, 32)
    # Clipboard on the right: brown board, white sheet, grey clip.
    cv.rect(13, 3, 30, 30, OLIVE)
    cv.frame(13, 3, 30, 30, BLACK)
    cv.rect(15, 6, 28, 28, WHITE)
    cv.frame(15, 6, 28, 28, GRAY)
    cv.rect(18, 1, 25, 5, SILVER)
    cv.frame(18, 1, 25, 5, BLACK)
    cv.rect(20, 2, 23, 2, GRAY)
    for y in (10, 13, 16):
        cv.line(17, y, 26, y, GRAY)
    # The red check mark over the sheet's lower part.
    cv.polyline([(17, 20), (20, 24), (28, 12)], RED, width=3)
    # Globe on the left, overlapping the board's edge.
    cv.paste(globe(17), 0, 13)
    return cv


def password_icon():
    cv = Canvas(32, 32)
    cv.paste(globe(26), 5, 0)
    # The key in front: ring at the lower left, shaft to the right, two teeth.
    cv.disc(8, 23, 6.2, YELLOW, outline=OLIVE)
    cv.disc(8, 23, 2.0, CLEAR)
    ring_hole = Canvas(32, 32)
    ring_hole.disc(8, 23, 2.0, OLIVE)
    for y in range(32):
        for x in range(32):
            if ring_hole.get(x, y) == OLIVE and (x - 8) ** 2 + (y - 23) ** 2 > 2.0:
                cv.set(x, y, OLIVE)
    cv.rect(13, 21, 30, 24, YELLOW)
    cv.line(13, 20, 30, 20, OLIVE)
    cv.line(14, 25, 30, 25, OLIVE)
    cv.line(31, 20, 31, 25, OLIVE)
    cv.rect(23, 26, 25, 29, YELLOW)
    cv.frame(22, 25, 26, 30, OLIVE)
    cv.rect(23, 25, 25, 29, YELLOW)
    cv.rect(28, 26, 29, 28, YELLOW)
    cv.frame(27, 25, 30, 29, OLIVE)
    cv.rect(28, 25, 29, 28, YELLOW)
    # A glint on the ring.
    cv.set(5, 20, WHITE)
    cv.set(6, 19, WHITE)
    return cv


def wizard_side_picture():
    w, h = 118, 218
    cv = Canvas(w, h, TEAL)
    # A darker floor in a regular dither for the computer to stand on.
    for y in range(186, h):
        for x in range(w):
            if (x + y) % 2 == 0:
                cv.set(x, y, NAVY)

    # The globe, high up.
    cv.paste(globe(58), 52, 10)

    # The computer: monitor on top of a desktop system unit.
    ux0, uy0, ux1, uy1 = 6, 166, 76, 186  # system unit
    cv.rect(ux0, uy0, ux1, uy1, SILVER)
    cv.frame(ux0, uy0, ux1, uy1, BLACK)
    cv.line(ux0 + 1, uy0 + 1, ux1 - 1, uy0 + 1, WHITE)
    cv.line(ux0 + 1, uy0 + 1, ux0 + 1, uy1 - 1, WHITE)
    cv.line(ux0 + 1, uy1 - 1, ux1 - 1, uy1 - 1, GRAY)
    # Drive slots and a power light.
    cv.rect(44, 171, 70, 173, GRAY)
    cv.line(44, 171, 70, 171, BLACK)
    cv.rect(44, 177, 70, 179, GRAY)
    cv.line(44, 177, 70, 177, BLACK)
    cv.rect(11, 179, 13, 181, LIME)
    # Monitor stand and body.
    cv.rect(30, 158, 52, 165, GRAY)
    cv.frame(30, 158, 52, 165, BLACK)
    mx0, my0, mx1, my1 = 12, 104, 70, 157
    cv.rect(mx0, my0, mx1, my1, SILVER)
    cv.frame(mx0, my0, mx1, my1, BLACK)
    cv.line(mx0 + 1, my0 + 1, mx1 - 1, my0 + 1, WHITE)
    cv.line(mx0 + 1, my0 + 1, mx0 + 1, my1 - 1, WHITE)
    cv.line(mx0 + 1, my1 - 1, mx1 - 1, my1 - 1, GRAY)
    cv.line(mx1 - 1, my0 + 1, mx1 - 1, my1 - 1, GRAY)
    # Screen with a little progress picture on it.
    sx0, sy0, sx1, sy1 = 18, 110, 64, 148
    cv.rect(sx0, sy0, sx1, sy1, NAVY)
    cv.frame(sx0 - 1, sy0 - 1, sx1 + 1, sy1 + 1, GRAY)
    cv.rect(22, 114, 46, 116, AQUA)
    cv.rect(22, 121, 56, 122, SILVER)
    cv.rect(22, 126, 50, 127, SILVER)
    cv.frame(22, 136, 60, 142, SILVER)
    cv.rect(23, 137, 45, 141, LIME)
    cv.rect(58, 152, 61, 154, LIME)

    # Discs in front: two compact discs and a floppy.
    for cx, cy in ((86, 190), (100, 198)):
        cv.disc(cx, cy, 11, SILVER, outline=GRAY)
        cv.disc(cx, cy, 7, WHITE)
        cv.disc(cx, cy, 5, SILVER)
        cv.disc(cx, cy, 2.2, TEAL if cy < 194 else NAVY, outline=GRAY)
        cv.line(cx - 8, cy - 3, cx - 4, cy - 7, AQUA)
    fx0, fy0 = 10, 192
    cv.rect(fx0, fy0, fx0 + 20, fy0 + 20, NAVY)
    cv.frame(fx0, fy0, fx0 + 20, fy0 + 20, BLACK)
    cv.rect(fx0 + 5, fy0 + 1, fx0 + 15, fy0 + 7, SILVER)
    cv.rect(fx0 + 11, fy0 + 2, fx0 + 13, fy0 + 6, NAVY)
    cv.rect(fx0 + 3, fy0 + 11, fx0 + 17, fy0 + 19, WHITE)
    cv.line(fx0 + 5, fy0 + 14, fx0 + 15, fy0 + 14, GRAY)
    cv.line(fx0 + 5, fy0 + 17, fx0 + 15, fy0 + 17, GRAY)

    # The cable: from the back of the system unit, up the right side in a
    # loop and into the bottom of the globe, with a plug at each end.
    cable = [(77, 170), (86, 168), (94, 160), (98, 148), (95, 134), (88, 124), (86, 112), (90, 100),
             (96, 90), (92, 80), (84, 70)]
    cv.polyline(cable, BLACK, width=3)
    cv.polyline(cable, YELLOW, width=1)
    cv.rect(76, 167, 79, 173, GRAY)
    cv.frame(76, 167, 79, 173, BLACK)
    cv.rect(81, 64, 86, 69, GRAY)
    cv.frame(81, 64, 86, 69, BLACK)
    return cv


# --- writers ------------------------------------------------------------

def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def packed_rows(cv, transparent_as=BLACK):
    """4-bit rows, bottom-up, each padded to four bytes."""
    stride = ((cv.width * 4 + 31) // 32) * 4
    out = bytearray()
    for y in range(cv.height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(cv.width):
            c = cv.get(x, y)
            c = transparent_as if c == CLEAR else c
            row[x // 2] |= (c << 4) if x % 2 == 0 else c
        out += row
    return bytes(out)


def mask_rows(cv):
    stride = ((cv.width + 31) // 32) * 4
    out = bytearray()
    for y in range(cv.height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(cv.width):
            if cv.get(x, y) == CLEAR:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 0, 0, 16, 16)


def write_ico(cv, path):
    xor, mask = packed_rows(cv), mask_rows(cv)
    body = info_header(cv.width, 2 * cv.height, len(xor) + len(mask)) + palette_bytes() + xor + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", cv.width, cv.height, 16, 0, 1, 4, len(body), 6 + 16)
    write(path, header + entry + body)


def write_bmp(cv, path):
    if CLEAR in cv.px:
        raise ValueError(f"{path}: a bitmap has no transparent pixels")
    pixels = packed_rows(cv)
    offset = 14 + 40 + 64
    body = info_header(cv.width, cv.height, len(pixels)) + palette_bytes() + pixels
    write(path, b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body)


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_ico(upgrade_prompt_icon(), os.path.join(here, "upgrade-prompt.ico"))
    write_ico(password_icon(), os.path.join(here, "password.ico"))
    write_bmp(wizard_side_picture(), os.path.join(here, "wizard-side.bmp"))


if __name__ == "__main__":
    main()

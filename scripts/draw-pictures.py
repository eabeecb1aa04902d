#!/usr/bin/env python3
"""Draws the program's pictures into ui/pictures/ as PNG files, and the icon as SVG.

The small pictures are pixel drawings in the 16 colours of the classic VGA palette (plus a
transparent ground for the icons), so they are drawn here pixel by pixel. The icon for menus and
docks (48 to 256 pixels, and scalable) is the same stamp as shapes, written as SVG and rendered
smooth at each size. Everything is written with the standard library alone. Run it again after
changing a drawing; the files are committed.
"""
import pathlib
import struct
import zlib

# The 16 colours of the classic palette.
BLACK, MAROON, GREEN, OLIVE = (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0)
NAVY, PURPLE, TEAL, GRAY = (0, 0, 128), (128, 0, 128), (0, 128, 128), (128, 128, 128)
SILVER, RED, LIME, YELLOW = (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0)
BLUE, FUCHSIA, AQUA, WHITE = (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)
CLEAR = None

# Digits 3 pixels wide and 5 high, for the printed date.
DIGITS = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    ".": ["...", "...", "...", "...", ".#."],
}


class Canvas:
    def __init__(self, width, height, ground):
        self.width, self.height = width, height
        self.pixels = [[ground] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def get(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.pixels[y][x]
        return CLEAR

    def rect(self, left, top, width, height, colour):
        for y in range(top, top + height):
            for x in range(left, left + width):
                self.put(x, y, colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        for y in range(self.height):
            for x in range(self.width):
                if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0:
                    self.put(x, y, colour)

    def outline(self, inside, colour, ground):
        """Paints `colour` on every ground pixel that touches a pixel of `inside`."""
        edge = []
        for y in range(self.height):
            for x in range(self.width):
                if self.pixels[y][x] != ground:
                    continue
                if any(self.get(x + dx, y + dy) == inside
                       for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                    edge.append((x, y))
        for x, y in edge:
            self.put(x, y, colour)

    def text(self, left, top, digits, colour):
        for glyph in digits:
            for dy, row in enumerate(DIGITS[glyph]):
                for dx, cell in enumerate(row):
                    if cell == "#":
                        self.put(left + dx, top + dy, colour)
            left += 4

    def png(self):
        return png([[(0, 0, 0, 0) if c is CLEAR else (*c, 255) for c in row] for row in self.pixels])


def png(rows):
    """A PNG file of rows of (red, green, blue, alpha) pixels."""
    data = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))


def exclamation():
    """A red exclamation mark outlined in black on light gray, 21 x 61."""
    c = Canvas(21, 61, SILVER)
    # The bar: round at the top, narrowing towards the foot.
    c.ellipse(10.5, 9.5, 5.5, 5.5, RED)
    for y in range(9, 42):
        half = round(5 - (y - 9) * 3 / 33)
        c.rect(10 - half, y, 2 * half + 1, 1, RED)
    c.ellipse(10.5, 51.5, 4.5, 4.5, RED)
    c.outline(RED, BLACK, SILVER)
    return c


def stamp32():
    """A rubber date stamp, 32 x 32: a red handle over its block, above a printed date."""
    c = Canvas(32, 32, CLEAR)
    c.ellipse(16, 5, 5.5, 4.5, RED)          # knob
    c.rect(14, 9, 4, 5, RED)                 # neck
    c.rect(13, 12, 6, 2, MAROON)             # collar
    c.outline(RED, BLACK, CLEAR)
    c.put(14, 3, WHITE)                      # shine on the knob
    c.put(13, 4, WHITE)
    c.rect(6, 14, 20, 5, OLIVE)              # wooden block
    c.rect(6, 14, 20, 1, YELLOW)
    c.rect(7, 19, 18, 2, BLACK)              # rubber
    c.outline(OLIVE, BLACK, CLEAR)
    c.rect(0, 21, 32, 11, WHITE)             # paper
    c.rect(0, 21, 32, 1, GRAY)
    c.rect(2, 22, 28, 9, NAVY)               # the printed frame
    c.rect(3, 23, 26, 7, WHITE)
    c.text(7, 24, "14.12", NAVY)
    return c


def stamp16():
    """The same stamp at 16 x 16."""
    c = Canvas(16, 16, CLEAR)
    c.ellipse(8, 2.5, 3, 2.5, RED)           # knob
    c.rect(7, 4, 2, 3, RED)                  # neck
    c.outline(RED, BLACK, CLEAR)
    c.put(7, 1, WHITE)
    c.rect(3, 7, 10, 2, OLIVE)               # block
    c.rect(3, 7, 10, 1, YELLOW)
    c.rect(4, 9, 8, 1, BLACK)                # rubber
    c.outline(OLIVE, BLACK, CLEAR)
    c.rect(0, 10, 16, 6, WHITE)              # paper
    c.text(2, 11, "1", NAVY)
    c.text(5, 11, "4", NAVY)
    c.text(9, 11, "12", NAVY)
    return c


# The stamp for larger icons, as shapes on a 32 x 32 ground, painted in this order:
# ("ellipse", centre x, centre y, radius x, radius y, colour) or ("rect", left, top, width, height, colour).
OUTLINE = 0.75  # the black edge around the handle and the block


def stamp_shapes():
    shapes = [
        ("ellipse", 16, 5, 5.5 + OUTLINE, 4.5 + OUTLINE, BLACK),   # knob, its edge
        ("rect", 14 - OUTLINE, 8, 4 + 2 * OUTLINE, 5, BLACK),      # neck, its edge
        ("ellipse", 16, 5, 5.5, 4.5, RED),                          # knob
        ("ellipse", 14, 3.5, 1.6, 1.1, WHITE),                      # shine on the knob
        ("rect", 14, 9, 4, 4, RED),                                 # neck
        ("rect", 13, 12, 6, 2, MAROON),                             # collar
        ("rect", 6 - OUTLINE, 14 - OUTLINE, 20 + 2 * OUTLINE, 5 + 2 * OUTLINE, BLACK),
        ("rect", 6, 14, 20, 5, OLIVE),                              # wooden block
        ("rect", 6, 14, 20, 1, YELLOW),
        ("rect", 7, 19, 18, 2, BLACK),                              # rubber
        ("rect", 0, 21, 32, 11, WHITE),                             # paper
        ("rect", 0, 21, 32, 0.5, GRAY),
        ("rect", 2, 22, 28, 9, NAVY),                               # the printed frame
        ("rect", 3, 23, 26, 7, WHITE),
    ]
    left = 7
    for glyph in "14.12":                                           # the printed date
        for dy, row in enumerate(DIGITS[glyph]):
            for dx, cell in enumerate(row):
                if cell == "#":
                    shapes.append(("rect", left + dx, 24 + dy, 1, 1, NAVY))
        left += 4
    return shapes


def stamp_svg():
    def colour(c):
        return "#%02x%02x%02x" % c

    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
             "  <title>Orvandel: a rubber date stamp</title>"]
    for kind, a, b, c, d, fill in stamp_shapes():
        if kind == "ellipse":
            lines.append(f'  <ellipse cx="{a:g}" cy="{b:g}" rx="{c:g}" ry="{d:g}" fill="{colour(fill)}"/>')
        else:
            lines.append(f'  <rect x="{a:g}" y="{b:g}" width="{c:g}" height="{d:g}" fill="{colour(fill)}"/>')
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def stamp_rendered(size, samples=4):
    """The stamp at `size` pixels, each pixel the mean of samples x samples points."""
    fine = size * samples
    unit = fine / 32
    ground = [[None] * fine for _ in range(fine)]
    for kind, a, b, c, d, fill in stamp_shapes():
        if kind == "ellipse":
            x0, x1, y0, y1 = (a - c) * unit, (a + c) * unit, (b - d) * unit, (b + d) * unit
        else:
            x0, x1, y0, y1 = a * unit, (a + c) * unit, b * unit, (b + d) * unit
        for y in range(max(0, int(y0)), min(fine, int(y1) + 1)):
            py = y + 0.5
            for x in range(max(0, int(x0)), min(fine, int(x1) + 1)):
                px = x + 0.5
                if kind == "ellipse":
                    inside = ((px / unit - a) / c) ** 2 + ((py / unit - b) / d) ** 2 <= 1.0
                else:
                    inside = x0 <= px < x1 and y0 <= py < y1
                if inside:
                    ground[y][x] = fill
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            painted = [ground[y * samples + j][x * samples + i]
                       for j in range(samples) for i in range(samples)]
            painted = [p for p in painted if p is not None]
            if not painted:
                row.append((0, 0, 0, 0))
                continue
            mean = [round(sum(p[k] for p in painted) / len(painted)) for k in range(3)]
            row.append((*mean, round(255 * len(painted) / samples ** 2)))
        rows.append(row)
    return png(rows)


# The sizes of the icon for menus and docks; 16 and 32 are the pixel drawings.
LARGE_ICON_SIZES = (48, 64, 128, 256)


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "ui" / "pictures"
    folder.mkdir(exist_ok=True)
    for name, draw in [("Exclamation.png", exclamation), ("Orvandel-32.png", stamp32),
                       ("Orvandel-16.png", stamp16)]:
        (folder / name).write_bytes(draw().png())
    for size in LARGE_ICON_SIZES:
        (folder / f"Orvandel-{size}.png").write_bytes(stamp_rendered(size))
    (folder / "Orvandel.svg").write_text(stamp_svg())


if __name__ == "__main__":
    main()

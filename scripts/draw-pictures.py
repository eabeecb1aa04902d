#!/usr/bin/env python3
"""Draws the program's pictures into ui/pictures/ as PNG files.

The pictures are small pixel drawings in the 16 colours of the classic VGA palette (plus a
transparent ground for the icons), so they are drawn here pixel by pixel and written with the
standard library alone. Run it again after changing a drawing; the PNG files are committed.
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
        rows = b""
        for row in self.pixels:
            rows += b"\0" + b"".join(
                bytes((0, 0, 0, 0)) if c is CLEAR else bytes((*c, 255)) for c in row)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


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


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "ui" / "pictures"
    folder.mkdir(exist_ok=True)
    for name, draw in [("Exclamation.png", exclamation), ("Orvandel-32.png", stamp32),
                       ("Orvandel-16.png", stamp16)]:
        (folder / name).write_bytes(draw().png())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the read test files of the Qt plugin into read/: each NAME.bid with
NAME.png, the picture it must read as, drawn here bit by bit from the same
description (PIL writes the PNG). Run it again only to change the files.

Usage: qt/tests/make_read_files.py
"""
import pathlib
import sys

from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent / "read"
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
from picture_files import bid_header as header  # noqa: E402


def rows(width, height, black, padding=0):
    """The BID rows of a picture; `padding` fills the bits beyond the width."""
    length = (width + 7) // 8
    data = bytearray(length * height)
    for y in range(height):
        for x in range(length * 8):
            bit = black(x, y) if x < width else (padding >> (7 - x % 8)) & 1
            if bit:
                data[y * length + x // 8] |= 0x80 >> (x % 8)
    return bytes(data)


def write(name, width, height, black, data, shown_rows=None):
    """NAME.bid holds `data`; NAME.png the picture, white below `shown_rows`
    whole rows and white where the file's partial row has no byte."""
    (HERE / f"{name}.bid").write_bytes(data)
    length = (width + 7) // 8
    pixel_bytes = len(data) - 32
    picture = Image.new("L", (width, height), 255)
    for y in range(height):
        for x in range(width):
            present = y * length + x // 8 < pixel_bytes
            if present and black(x, y):
                picture.putpixel((x, y), 0)
    picture.save(HERE / f"{name}.png", optimize=True)


def letter_f(x, y):
    # An F with a foot: no symmetry, so a flip or a mirror shows.
    return x == 1 or (y == 0 and x < 12) or (y == 3 and x < 8) or (y == 6 and 9 <= x)


def noise(seed):
    def black(x, y):
        v = (x * 73856093 ^ y * 19349663 ^ seed * 83492791) & 0xFFFFFFFF
        return (v * 2654435761 >> 13) & 1 == 1
    return black


def main():
    HERE.mkdir(exist_ok=True)
    cases = [
        # name, width, height, black
        ("f-13x7", 13, 7, letter_f),
        ("bytes-16x3", 16, 3, noise(1)),
        ("dot-1x1", 1, 1, lambda x, y: True),
        ("column-1x9", 1, 9, lambda x, y: y % 2 == 0),
        ("noise-99x5", 99, 5, noise(2)),
        ("stripes-40x33", 40, 33, lambda x, y: (x + y) // 3 % 2 == 0),
    ]
    for name, width, height, black in cases:
        write(name, width, height, black, header(width, height) + rows(width, height, black))
    # The bits beyond the width set: they hold no pixels.
    write("padding-set-13x7", 13, 7, letter_f, header(13, 7) + rows(13, 7, letter_f, 0xFF))
    # Cut in the middle of the fourth row: three rows, part of a fourth,
    # the rest white.
    full = header(21, 6) + rows(21, 6, noise(3))
    write("truncated-21x6", 21, 6, noise(3), full[: 32 + 3 * 3 + 1])
    # A header and no row; a header without its end-of-file mark.
    write("header-only-9x4", 9, 4, noise(4), header(9, 4))
    write("no-eof-mark-8x2", 8, 2, noise(5), header(8, 2)[:31])
    # Digits without leading spaces, another letter for x, another byte for
    # the space and the mark, bytes after the last row: all accepted.
    loose = b"12  *5   _Bit Image Data     \r\n\x00"
    write("loose-header-12x5", 12, 5, noise(6), loose + rows(12, 5, noise(6)) + b"trailing bytes")


if __name__ == "__main__":
    main()

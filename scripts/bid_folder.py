#!/usr/bin/python3
"""Writes a folder of BID files, drawn bit by bit, for the desktop
screenshots (scripts/desktop_screenshots.sh, scripts/kde_screenshots.sh).

Usage: scripts/bid_folder.py FOLDER
"""
import math, pathlib, sys
folder = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import picture_files  # noqa: E402

def bid(name, width, height, black):
    row = (width + 7) // 8
    data = bytearray(row * height)
    for y in range(height):
        for x in range(width):
            if black(x, y):
                data[y * row + x // 8] |= 0x80 >> (x % 8)
    (folder / name).write_bytes(picture_files.bid_file(width, height, bytes(data)))

BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]

def drawing(x, y):
    # A frame, rings, a diagonal and a dithered shading: an F in the corner.
    if x < 6 or y < 6 or x >= 474 or y >= 314:
        return True
    r = math.hypot(x - 330, y - 160)
    if 100 < r < 108 or 60 < r < 64 or r < 20:
        return True
    if abs(x - 2 * y + 100) < 3 and x < 240:
        return True
    if 40 <= x < 56 and 40 <= y < 150 or 40 <= x < 110 and 40 <= y < 56 or 40 <= x < 95 and 88 <= y < 102:
        return True
    if 30 <= x < 250 and 200 <= y < 290:
        level = (x - 30) / 220 * 16
        return BAYER[y % 4][x % 4] < level
    return False

bid("drawing.bid", 480, 320, drawing)
bid("checkerboard.bid", 256, 256, lambda x, y: (x // 32 + y // 32) % 2 == 0)
bid("stripes.bid", 300, 200, lambda x, y: (x + y) // 12 % 2 == 0)
bid("dither.bid", 320, 240,
    lambda x, y: BAYER[y % 4][x % 4] < 16 * (1 - math.hypot(x - 160, y - 120) / 200))
bid("page.bid", 620, 877,
    lambda x, y: 60 <= x < 560 and 60 <= y < 817 and y % 28 < 12 and (x * 7 + y // 28 * 13) % 97 > 20)

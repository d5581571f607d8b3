"""Pictures for the browser tests of the page, and what the page must make of
them, worked out here with PIL, apart from the page's own code.

  pictures.py make FOLDER   writes the pictures into FOLDER and prints, as
                            JSON, each one's BID file (base64) by threshold
                            and dithered
  pictures.py bid FILE      prints the BID file by threshold of any picture
                            PIL reads (a 1-bit BMP by its palette's colours)
  pictures.py png FILE      prints a PNG file's bit depth, colour type, PIL
                            mode and picture (rows of '#' black, '.' white)

A picture becomes a BID file as the Qt plugin writes one: each pixel over
white, (v * alpha + 255 * (255 - alpha) + 127) // 255 for each of red, green
and blue, its grey (11 R + 16 G + 5 B) // 32, black below 128; dithered, the
grey with the error carried to it (Floyd-Steinberg: 7/16 right, 3/16 below
left, 5/16 below, 1/16 below right, rows left to right). Padding bits 0.
"""
import base64
import json
import random
import sys

from PIL import Image


def greys(image):
    rgba = image.convert("RGBA")
    width, height = rgba.size
    pixels = rgba.load()

    def over_white(value, alpha):
        return (value * alpha + 255 * (255 - alpha) + 127) // 255

    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r, g, b, a = pixels[x, y]
            row.append((over_white(r, a) * 11 + over_white(g, a) * 16 + over_white(b, a) * 5) // 32)
        rows.append(row)
    return rows


def black_by_threshold(rows):
    return [[value < 128 for value in row] for row in rows]


def black_dithered(rows):
    width = len(rows[0]) if rows else 0
    here = [0.0] * (width + 2)
    below = [0.0] * (width + 2)
    out = []
    for row in rows:
        black_row = []
        for x, value in enumerate(row):
            carried = value + here[x + 1]
            black = carried < 128
            error = carried - (0 if black else 255)
            here[x + 2] += error * 7 / 16
            below[x] += error * 3 / 16
            below[x + 1] += error * 5 / 16
            below[x + 2] += error * 1 / 16
            black_row.append(black)
        out.append(black_row)
        here, below = below, [0.0] * (width + 2)
    return out


def bid_file(black):
    height = len(black)
    width = len(black[0]) if black else 0
    data = bytearray(b"%4dx%4d Bit Image Data     \r\n\x1a" % (width, height))
    for row in black:
        line = bytearray((width + 7) // 8)
        for x, set_ in enumerate(row):
            if set_:
                line[x // 8] |= 0x80 >> (x % 8)
        data += line
    return bytes(data)


def b64(data):
    return base64.b64encode(data).decode()


def make(folder):
    rng = random.Random(32)
    pictures = {}

    # Colours and alphas at random, a row of greys about the threshold and
    # alphas about where a pixel over white turns.
    colours = Image.new("RGBA", (13, 8))
    for y in range(6):
        for x in range(13):
            alpha = rng.choice([0, 255, 255, rng.randrange(256)])
            colours.putpixel((x, y), (rng.randrange(256), rng.randrange(256), rng.randrange(256), alpha))
    for x in range(13):
        colours.putpixel((x, 6), (122 + x, 122 + x, 122 + x, 255) if x < 8 else (0, 0, 0, 118 + x))
    # Half-transparent greys that come out 127 or 128 over white, each
    # with v * alpha / 255 at .5 or more above a whole number: a grey from
    # a premultiplied value rounded down would be one less.
    near = [(v, a) for v in range(1, 255) for a in range(1, 255)
            if (v * a + 255 * (255 - a) + 127) // 255 in (127, 128) and (v * a) % 255 >= 128]
    for x in range(13):
        v, a = rng.choice(near)
        colours.putpixel((x, 7), (v, v, v, a))
    pictures["colours.png"] = colours

    grey = Image.new("L", (13, 5))
    grey.putdata([rng.choice([126, 127, 128, 129, rng.randrange(256)]) for _ in range(13 * 5)])
    pictures["greys.png"] = grey

    palette = Image.new("P", (11, 6))
    palette.putpalette([rng.randrange(256) for _ in range(16 * 3)])
    palette.putdata([rng.randrange(16) for _ in range(11 * 6)])
    palette.info["transparency"] = 3
    pictures["palette.gif"] = palette

    webp = Image.new("RGBA", (9, 9))
    webp.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.choice([0, 255]))
                  for _ in range(81)])
    pictures["lossless.webp"] = webp

    # Flat 8 x 8 blocks, far from the threshold: any JPEG decoder agrees.
    photo = Image.new("L", (24, 16))
    for by in range(2):
        for bx in range(3):
            value = rng.choice([24, 60, 200, 232])
            photo.paste(value, (bx * 8, by * 8, bx * 8 + 8, by * 8 + 8))
    pictures["photo.jpg"] = photo

    colour_bmp = Image.new("RGB", (13, 7))
    colour_bmp.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(13 * 7)])
    pictures["colour.bmp"] = colour_bmp

    # A 1-bit BMP whose header leaves the count of colours used at 0 (two,
    # for one bit a pixel), which dotsin refuses; black second.
    counted = Image.new("1", (19, 5))
    counted.putdata([rng.choice([0, 255]) for _ in range(19 * 5)])
    pictures["uncounted.bmp"] = counted

    ramp = Image.new("L", (67, 9))
    ramp.putdata([(x * 255) // 66 for _ in range(9) for x in range(67)])
    pictures["ramp.png"] = ramp

    expected = {}
    for name, image in pictures.items():
        path = folder + "/" + name
        if name.endswith(".webp"):
            image.save(path, lossless=True, exact=True)
        elif name.endswith(".jpg"):
            image.save(path, quality=95)
        else:
            image.save(path)
        if name == "uncounted.bmp":
            with open(path, "r+b") as stream:
                stream.seek(46)
                stream.write(bytes(4))
        # The picture as PIL decodes the file it wrote.
        rows = greys(Image.open(path))
        expected[name] = {"threshold": b64(bid_file(black_by_threshold(rows))),
                          "dithered": b64(bid_file(black_dithered(rows)))}
    # Wider than a BID file holds.
    Image.new("L", (10000, 1), 255).save(folder + "/wide.png")
    print(json.dumps(expected))


def png(file):
    with open(file, "rb") as stream:
        data = stream.read()
    image = Image.open(file)
    image.load()
    width, height = image.size
    pixels = image.convert("L").load()
    rows = ["".join("#" if pixels[x, y] == 0 else "." if pixels[x, y] == 255 else "?" for x in range(width))
            for y in range(height)]
    print(json.dumps({"signature": b64(data[:8]), "depth": data[24], "colour_type": data[25],
                      "mode": image.mode, "width": width, "height": height, "rows": rows}))


def main():
    command, argument = sys.argv[1], sys.argv[2]
    if command == "make":
        make(argument)
    elif command == "bid":
        print(json.dumps(b64(bid_file(black_by_threshold(greys(Image.open(argument)))))))
    elif command == "png":
        png(argument)
    else:
        sys.exit("usage: pictures.py make FOLDER | bid FILE | png FILE")


main()

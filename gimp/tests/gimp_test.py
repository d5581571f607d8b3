"""The GIMP plug-in in gimp-console, in batch mode, with HOME in a scratch
folder that holds the plug-in alone.

Loading: each BID file of a table is loaded through the plug-in and saved as
PNG, and dotsout's BMP of the same file is loaded through GIMP's own BMP
loader and saved as PNG; the two PNGs must hold the same pixels, and the
plug-in's image must be indexed, white then black. Files that dotsout
refuses, and files without pixels, must be refused with their message.

Exporting: the sample comes back byte for byte; every loaded file comes back
as the BID file of its pixels (bits beyond the width 0, the rows a short file
lacks white); grey, transparent and coloured PNG pictures come out black
where GIMP's grey, over white, is below 128; a drawable wider than 9999
pixels is refused.

A missing gimp-console-2.10 or PIL skips the test (exit 77), or fails it
with DOTS_REQUIRE_PEERS=1.
"""
import argparse
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
import picture_files  # noqa: E402
from peer_skip import peer_missing as skip  # noqa: E402

GIMP = "gimp-console-2.10"


def random_rows(width, height, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(picture_files.row_length(width) * height))


def f_rows():
    """A 13 x 5 F in a frame: no symmetry, a partial last byte."""
    art = ["1111111111111",
           "1011111000001",
           "1010000000001",
           "1011110000011",
           "1110000000001"]
    out = bytearray()
    for line in art:
        bits = line.ljust(16, "0")
        out += int(bits, 2).to_bytes(2, "big")
    return bytes(out)


# name: (file bytes, width, height). Every one is loaded and exported back.
def loaded_cases(sample):
    f13 = picture_files.bid_file(13, 5, f_rows())
    return {
        "sample.bid": (sample, 77, 41),
        "f13.bid": (f13, 13, 5),
        "black1x1.bid": (picture_files.bid_file(1, 1, b"\x80"), 1, 1),
        "random64x48.bid": (picture_files.bid_file(64, 48, random_rows(64, 48, 1)), 64, 48),
        "random9x300.bid": (picture_files.bid_file(9, 300, random_rows(9, 300, 2)), 9, 300),
        # Every bit set, the ones beyond the width too: they never show.
        "beyond33x7.bid": (picture_files.bid_file(33, 7, b"\xff" * 5 * 7), 33, 7),
        # Cut in the middle of row 3: the rest is white.
        "cut13x5.bid": (f13[:32 + 5], 13, 5),
        "headeronly20x4.bid": (picture_files.bid_header(20, 4), 20, 4),
        # More bytes than the rows: the rest is never read.
        "long8x2.bid": (picture_files.bid_file(8, 2, b"\x81\x42" + b"junk" * 9), 8, 2),
        # Numbers as the header rule reads them: a sign, a tab.
        "signs.bid": (b" +12x\t  3" + b" " + picture_files.BID_SIGNATURE + b"\x1a"
                      + random_rows(12, 3, 3), 12, 3),
        # Known by content alone.
        "f13 by content": (f13, 13, 5),
    }


# name: (file bytes, message after the name)
def refused_cases():
    signature = picture_files.BID_SIGNATURE
    return {
        "text.bid": (b"This is a text file, not a picture at all.\n", "is not Bit Image Data."),
        "short.bid": (picture_files.bid_header(5, 5)[:30], "is not Bit Image Data."),
        "negative.bid": (b"  -1x   3 " + signature + b"\x1a", "is not Bit Image Data."),
        "empty0x0.bid": (picture_files.bid_header(0, 0), "holds no pixels"),
        "empty0x7.bid": (picture_files.bid_header(0, 7), "holds no pixels"),
    }


def canonical_bid(data, width, height):
    """The BID file of the pixels that `data` shows: its rows, white where the
    file is short, the bits beyond the width cleared, the header as dotsin
    writes it."""
    length = picture_files.row_length(width)
    rows = bytearray(data[32:32 + length * height].ljust(length * height, b"\0"))
    if width % 8:
        mask = (0xFF << (8 - width % 8)) & 0xFF
        for y in range(height):
            rows[y * length + length - 1] &= mask
    return picture_files.bid_header(width, height) + bytes(rows)


def pack_black(width, height, black):
    """BID rows from a function (x, y) -> black."""
    out = bytearray()
    for y in range(height):
        row = bytearray(picture_files.row_length(width))
        for x in range(width):
            if black(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return picture_files.bid_header(width, height) + bytes(out)


def scheme_string(path):
    return '"' + str(path).replace("\\", "\\\\").replace('"', '\\"') + '"'


def load_and(source, then):
    """Script-fu: load `source` (by its content and name), run `then` with
    img and d bound, delete the image."""
    s = scheme_string(source)
    return ('(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE %s %s)))'
            ' (d (car (gimp-image-get-active-drawable img)))) %s (gimp-image-delete img))'
            % (s, s, then))


def png_save(target):
    t = scheme_string(target)
    return "(file-png-save RUN-NONINTERACTIVE img d %s %s 0 9 0 0 0 0 0)" % (t, t)


def bid_save(target):
    t = scheme_string(target)
    return "(file-bid-save RUN-NONINTERACTIVE img d %s %s)" % (t, t)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--sample", required=True)
    args = parser.parse_args()

    if shutil.which(GIMP) is None:
        return skip("%s is not installed (apt-get install gimp)" % GIMP)
    try:
        from PIL import Image
    except ImportError:
        return skip("PIL is not installed for %s (apt-get install python3-pil)" % sys.executable)

    sample = pathlib.Path(args.sample).read_bytes()
    failures = []
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        home = scratch / "home"
        plugins = home / ".config/GIMP/2.10/plug-ins/file-bid"
        plugins.mkdir(parents=True)
        shutil.copy(args.plugin, plugins / "file-bid")
        work = scratch / "work"
        work.mkdir()

        commands = []
        loaded = loaded_cases(sample)
        for name, (data, width, height) in loaded.items():
            (work / name).write_bytes(data)
            bmp_name = name.replace(" ", "_") + ".bmp"
            # dotsout's BMP of the same file, under a name of its own.
            conv = work / ("conv-" + name.replace(" ", "_").replace(".bid", ""))
            conv.with_suffix(".bid").write_bytes(data)
            done = subprocess.run([args.dotsout, str(conv.with_suffix(".bid"))],
                                  capture_output=True)
            if done.returncode != 0:
                failures.append("%s: dotsout refused it: %r" % (name, done.stderr))
                continue
            conv.with_suffix(".bmp").rename(work / bmp_name)
            commands.append(load_and(work / name, png_save(work / (name + ".png"))
                                     + bid_save(work / (name + ".back"))))
            commands.append(load_and(work / bmp_name, png_save(work / (bmp_name + ".png"))))

        refused = refused_cases()
        for name, (data, _) in refused.items():
            (work / name).write_bytes(data)
            commands.append('(catch #f %s)' % load_and(work / name, ""))

        # Pictures that GIMP's PNG loader opens, exported through the plug-in.
        ramp = Image.new("L", (16, 16))
        ramp.putdata(list(range(256)))
        ramp.save(work / "ramp.png")
        # Grey over white where transparent: (grey, alpha) pairs well away
        # from the threshold either way.
        pairs = [(0, 255), (0, 0), (0, 100), (0, 160), (200, 255), (100, 255), (60, 60),
                 (255, 0), (20, 200)]
        alpha = Image.new("RGBA", (len(pairs), 1))
        alpha.putdata([(g, g, g, a) for g, a in pairs])
        alpha.save(work / "alpha.png")
        # Colours through GIMP's grey: blue is dark, green and yellow light.
        colours = [(0, 0, 255), (0, 255, 0), (255, 255, 0), (0, 0, 0), (255, 255, 255),
                   (0, 0, 128), (40, 40, 40)]
        colour = Image.new("RGB", (len(colours), 2))
        colour.putdata(colours * 2)
        colour.save(work / "colour.png")
        for name in ("ramp.png", "alpha.png", "colour.png"):
            commands.append(load_and(work / name, bid_save(work / (name + ".bid"))))
        # 10000 pixels wide: more than a BID header holds.
        wide = work / "wide.bid"
        commands.append(
            '(catch #f (let* ((img (car (gimp-image-new 10000 1 GRAY)))'
            ' (d (car (gimp-layer-new img 10000 1 GRAY-IMAGE "x" 100 LAYER-MODE-NORMAL))))'
            ' (gimp-image-insert-layer img d 0 0) %s (gimp-image-delete img)))'
            % bid_save(wide))

        batch = [GIMP, "-i", "-d", "-f", "--batch-interpreter", "plug-in-script-fu-eval"]
        for command in commands:
            batch += ["-b", command]
        batch += ["-b", "(gimp-quit 0)"]
        env = dict(os.environ, HOME=str(home))
        env.pop("DISPLAY", None)
        ran = subprocess.run(batch, capture_output=True, text=True, env=env, cwd=work,
                             timeout=600)
        output = ran.stdout + ran.stderr
        if ran.returncode != 0:
            failures.append("gimp-console ended with %d:\n%s" % (ran.returncode, output))

        for name, (data, width, height) in loaded.items():
            png = work / (name + ".png")
            bmp_png = work / (name.replace(" ", "_") + ".bmp.png")
            if not png.exists():
                failures.append("%s: not loaded" % name)
                continue
            ours = Image.open(png)
            theirs = Image.open(bmp_png)
            if ours.size != (width, height):
                failures.append("%s: loaded as %s" % (name, ours.size))
            if ours.mode != "P" or ours.getpalette()[:6] != [255, 255, 255, 0, 0, 0]:
                failures.append("%s: not indexed white, black: %s" % (name, ours.mode))
            if ours.convert("L").tobytes() != theirs.convert("L").tobytes():
                failures.append("%s: pixels differ from GIMP's reading of dotsout's BMP" % name)
            back = work / (name + ".back")
            expected = canonical_bid(data, width, height)
            if not back.exists() or back.read_bytes() != expected:
                failures.append("%s: exported back as %r" % (
                    name, back.read_bytes()[:64] if back.exists() else None))
            print("loaded and exported back: %s (%d x %d)" % (name, width, height))
        if (work / "sample.bid.back").read_bytes() != sample:
            failures.append("the sample did not come back byte for byte")
        else:
            print("the sample came back byte for byte")

        for name, (_, message) in refused.items():
            if (work / (name + ".png")).exists():
                failures.append("%s: loaded" % name)
            wanted = "%s %s" % (work / name, message)
            if wanted not in output:
                failures.append("%s: no message %r in GIMP's output" % (name, wanted))
            else:
                print("refused: %s: %s" % (name, message))

        grey_values = list(range(256))
        expectations = {
            "ramp.png": pack_black(16, 16, lambda x, y: grey_values[y * 16 + x] < 128),
            "alpha.png": pack_black(len(pairs), 1, lambda x, y: (
                pairs[x][0] * pairs[x][1] + 255 * (255 - pairs[x][1])) < 128 * 255),
            "colour.png": pack_black(len(colours), 2, lambda x, y: x in (0, 3, 5, 6)),
        }
        for name, expected in expectations.items():
            got = work / (name + ".bid")
            if not got.exists() or got.read_bytes() != expected:
                failures.append("%s: exported as %r, not %r" % (
                    name, got.read_bytes() if got.exists() else None, expected))
            else:
                print("exported by the threshold: %s" % name)
        if wide.exists():
            failures.append("a 10000-pixel-wide drawable was exported")
        elif "at most 9999 x 9999" not in output:
            failures.append("no message for the 10000-pixel-wide drawable")
        else:
            print("refused to export: 10000 x 1")

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""The Pillow plugin dots.pillow against the programs and Pillow's own BMP
reader.

Every BID file of a table opens by content (no name), by a .bid name and by
a name without extension, as mode "1" of its size, with the pixels that
Pillow's BMP reader gives for dotsout's BMP of the same file; cut files
load whole (the rows they lack white) whether or not
ImageFile.LOAD_TRUNCATED_IMAGES is set; what dotsout refuses Pillow cannot
identify. Saving writes mode "1" as dotsin writes the BMP that Pillow saves
of the same picture (the sample byte for byte), refuses other modes and
sizes with OSError; the decompression-bomb limit applies.

Usage: pillow_test.py --dotsout PROGRAM --dotsin PROGRAM [unittest options]
with the package dots importable (PYTHONPATH) and PIL installed.
"""
import argparse
import io
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
import picture_files  # noqa: E402
from peer_skip import peer_missing  # noqa: E402

PROGRAMS = {}
SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "samples" / "sample.bid"


def random_rows(width, height, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(picture_files.row_length(width) * height))


def opened_cases():
    f13 = picture_files.bid_file(13, 5, random_rows(13, 5, 1))
    big = picture_files.bid_file(2000, 300, random_rows(2000, 300, 2))
    return {
        "sample": SAMPLE.read_bytes(),
        "13x5": f13,
        "1x1": picture_files.bid_file(1, 1, b"\x80"),
        "33x7 bits beyond": picture_files.bid_file(33, 7, b"\xff" * 35),
        "2000x300": big,
        "2000x300 cut": big[:32 + 250 * 100 + 17],
        "cut in a row": f13[:37],
        "header only": picture_files.bid_header(20, 4),
        "no end mark": picture_files.bid_header(8, 1)[:31],
        "longer than its rows": f13 + b"tail" * 5,
        "signs and tabs": b" +12x\t  3 " + picture_files.BID_SIGNATURE + b"\x1a"
                          + random_rows(12, 3, 3),
    }


def refused_cases():
    sig = picture_files.BID_SIGNATURE
    return {
        "text": b"hello, this is not a picture at all, no",
        "negative": b"  -1x   3 " + sig + b"\x1a",
        "signature cut": picture_files.bid_header(8, 1)[:20],
        "lower case": b"  13x   5 bit image data     \r\n\x1a",
    }


def dotsout_bmp(data, folder):
    source = folder / "x.bid"
    source.write_bytes(data)
    target = folder / "x.bmp"
    if target.exists():
        target.unlink()
    subprocess.run([PROGRAMS["dotsout"], str(source)], check=True)
    return target.read_bytes()


def dotsin_bid(data, folder):
    source = folder / "y.bmp"
    source.write_bytes(data)
    subprocess.run([PROGRAMS["dotsin"], str(source)], check=True)
    return (folder / "y.bid").read_bytes()


def beyond_width_cleared(bid, width, height):
    length = picture_files.row_length(width)
    rows = bytearray(bid[32:])
    if width % 8:
        mask = (0xFF << (8 - width % 8)) & 0xFF
        for y in range(height):
            rows[y * length + length - 1] &= mask
    return bid[:32] + bytes(rows)


class Opening(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(setattr, ImageFile, "LOAD_TRUNCATED_IMAGES", ImageFile.LOAD_TRUNCATED_IMAGES)

    def test_table_as_pillow_reads_dotsouts_bmp(self):
        for name, data in opened_cases().items():
            reference = Image.open(io.BytesIO(dotsout_bmp(data, self.folder)))
            reference.load()
            self.assertEqual(reference.format, "BMP")
            expected = reference.convert("1").tobytes()
            (self.folder / "named.bid").write_bytes(data)
            (self.folder / "no extension").write_bytes(data)
            sources = {"content": io.BytesIO(data), ".bid name": self.folder / "named.bid",
                       "no extension": self.folder / "no extension"}
            for flag in (False, True):
                ImageFile.LOAD_TRUNCATED_IMAGES = flag
                for how, source in sources.items():
                    if hasattr(source, "seek"):
                        source.seek(0)
                    with self.subTest(case=name, by=how, load_truncated=flag):
                        with Image.open(source) as im:
                            self.assertEqual(im.format, "BID")
                            self.assertEqual(im.mode, "1")
                            self.assertEqual(im.size, reference.size)
                            im.load()
                            self.assertEqual(im.tobytes(), expected)

    def test_what_dotsout_refuses_is_not_identified(self):
        for name, data in refused_cases().items():
            with self.subTest(case=name):
                done = subprocess.run([PROGRAMS["dotsout"], str(self.write(name, data))],
                                      capture_output=True)
                self.assertEqual(done.returncode, 1)
                with self.assertRaises(UnidentifiedImageError):
                    Image.open(io.BytesIO(data))

    def test_pictures_without_pixels_are_not_identified(self):
        # dotsout converts them; Pillow has nothing to decode into.
        for width, height in ((0, 0), (0, 5), (5, 0)):
            with self.subTest(size=(width, height)), self.assertRaises(UnidentifiedImageError):
                Image.open(io.BytesIO(picture_files.bid_header(width, height)))

    def write(self, name, data):
        path = self.folder / (name.replace(" ", "_") + ".bid")
        path.write_bytes(data)
        return path

    def test_file_objects_that_read_short(self):
        # Reads that give a few bytes at a time once the header is read,
        # through readinto() or, where a file object has none, read():
        # every strip filled whole.
        class Short:
            def __init__(self, data):
                self.data, self.at, self.short = data, 0, False

            def read(self, count=-1):
                if count < 0:
                    count = len(self.data)
                if self.short:
                    count = min(count, 7)
                got = self.data[self.at:self.at + count]
                self.at += len(got)
                return got

            def seek(self, offset, whence=0):
                self.at = {0: 0, 1: self.at, 2: len(self.data)}[whence] + offset
                return self.at

            def tell(self):
                return self.at

        class ShortInto(Short):
            def readinto(self, buffer):
                got = self.read(len(buffer))
                buffer[:len(got)] = got
                return len(got)

        cases = opened_cases()
        for name in ("2000x300", "2000x300 cut", "cut in a row", "13x5"):
            reference = Image.open(io.BytesIO(dotsout_bmp(cases[name], self.folder)))
            expected = reference.convert("1").tobytes()
            for kind in (Short, ShortInto):
                with self.subTest(case=name, file=kind.__name__):
                    source = kind(cases[name])
                    with Image.open(source) as im:
                        source.short = True
                        im.load()
                        self.assertEqual(im.tobytes(), expected)

    def test_registered(self):
        self.assertEqual(Image.MIME["BID"], "image/x-bid")
        self.assertEqual(Image.registered_extensions()[".bid"], "BID")
        self.assertIn("BID", Image.SAVE)
        self.assertTrue(dots.pillow._accept(SAMPLE.read_bytes()[:16]))
        self.assertFalse(dots.pillow._accept(picture_files.dotsout_bmp(1, 1, b"\0")[:16]))

    def test_decompression_bomb_limit(self):
        limit = Image.MAX_IMAGE_PIXELS
        self.addCleanup(setattr, Image, "MAX_IMAGE_PIXELS", limit)
        data = SAMPLE.read_bytes()  # 77 x 41 = 3157 pixels
        Image.MAX_IMAGE_PIXELS = 1000
        with self.assertRaises(Image.DecompressionBombError):
            Image.open(io.BytesIO(data))
        Image.MAX_IMAGE_PIXELS = 2000
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            Image.open(io.BytesIO(data)).load()
        self.assertTrue(any(issubclass(w.category, Image.DecompressionBombWarning) for w in seen))


class Saving(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_sample_comes_back_byte_for_byte(self):
        with Image.open(SAMPLE) as im:
            im.save(self.folder / "back.bid")
        self.assertEqual((self.folder / "back.bid").read_bytes(), SAMPLE.read_bytes())

    def test_as_dotsin_writes_pillows_bmp(self):
        rng = random.Random(4)
        for width, height in ((1, 1), (13, 5), (8, 3), (33, 7), (77, 41), (300, 2)):
            im = Image.new("1", (width, height))
            im.putdata([rng.choice((0, 255)) for _ in range(width * height)])
            with self.subTest(size=(width, height)):
                ours = io.BytesIO()
                im.save(ours, "BID")
                theirs = io.BytesIO()
                im.save(theirs, "BMP")
                # dotsin copies every byte of a row, inverted: the 0 bits
                # that Pillow's BMP writer pads with become 1s; the bits
                # beyond the width are compared cleared.
                self.assertEqual(ours.getvalue(),
                                 beyond_width_cleared(dotsin_bid(theirs.getvalue(), self.folder),
                                                      width, height))
                self.assertEqual(Image.open(io.BytesIO(ours.getvalue())).tobytes(), im.tobytes())

    def test_bits_beyond_the_width_are_zero(self):
        black = Image.new("1", (13, 2), 0)
        out = io.BytesIO()
        black.save(out, "BID")
        self.assertEqual(out.getvalue()[32:], b"\xff\xf8" * 2)

    def test_by_extension(self):
        Image.new("1", (9, 9), 255).save(self.folder / "white.bid")
        self.assertEqual((self.folder / "white.bid").read_bytes(),
                         picture_files.bid_file(9, 9, bytes(18)))

    def test_refusals(self):
        for mode in ("L", "RGB", "RGBA", "P", "I", "LA"):
            with self.subTest(mode=mode), self.assertRaises(OSError):
                Image.new(mode, (4, 4)).save(io.BytesIO(), "BID")
        for size in ((10000, 1), (1, 10000)):
            with self.subTest(size=size), self.assertRaises(OSError):
                Image.new("1", size).save(io.BytesIO(), "BID")


def main():
    global Image, ImageFile, UnidentifiedImageError, dots
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--dotsin", required=True)
    args, rest = parser.parse_known_args()
    PROGRAMS["dotsout"] = os.path.abspath(args.dotsout)
    PROGRAMS["dotsin"] = os.path.abspath(args.dotsin)
    try:
        from PIL import Image, ImageFile, UnidentifiedImageError
    except ImportError:
        return peer_missing(
            "PIL is not installed for %s (apt-get install python3-pil)" % sys.executable)
    import dots.pillow
    dots = sys.modules["dots"]
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

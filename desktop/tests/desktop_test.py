#!/usr/bin/env python3
"""BID files as the desktop sees them: the MIME type that GIO gives files by
name and by content once desktop/dots.xml is installed into a scratch MIME
database, and thumbnails made by the command of desktop/dots.thumbnailer
with the build tree's loader cache.

    desktop_test.py SOURCE_DIR LOADER_CACHE MIME_DATA_DIR [unittest arguments]

In a sanitizer build DOTS_THUMBNAILER_PRELOAD names the sanitizer runtimes
that the thumbnailer must load before the module.

The pictures are written byte by byte here, and the thumbnails are read
with the small PNG reader below, so that nothing but the programs under
test and the system's own tools is involved.
"""
import os
import pathlib
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE = pathlib.Path(sys.argv[1]) if len(sys.argv) > 3 else None
LOADER_CACHE = sys.argv[2] if len(sys.argv) > 3 else None
MIME_DATA_DIR = sys.argv[3] if len(sys.argv) > 3 else None
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
from picture_files import BID_SIGNATURE as SIGNATURE  # noqa: E402
import picture_files  # noqa: E402


def bid_file(width, height, black):
    """A BID file whose pixel (x, y) is black where black(x, y) holds."""
    row = (width + 7) // 8
    rows = bytearray(row * height)
    for y in range(height):
        for x in range(width):
            if black(x, y):
                rows[y * row + x // 8] |= 0x80 >> (x % 8)
    return picture_files.bid_file(width, height, bytes(rows))


def bmp_file(width, height):
    """A 1-bit BMP of a white picture, as image programs write it."""
    size = picture_files.bmp_stride(width) * height
    return picture_files.bmp_header(width, height) + b"\xff" * size


def read_png(path):
    """(width, height, rows of grey levels) of an 8-bit RGB or RGBA PNG
    without interlacing, as GdkPixbuf writes it; each pixel's R, G and B
    must be equal."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 0xFF
        greys = []
        for x in range(width):
            r, g, b = line[x * channels:x * channels + 3]
            assert r == g == b, "pixel %d,%d is not grey" % (x, y)
            greys.append(r)
        rows.append(greys)
        previous = line
    return width, height, rows


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="dots-desktop-"))
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, data):
        path = self.folder / name
        path.write_bytes(data)
        return path


class MimeType(Scratch):
    """The type that GIO gives each file, with the project's MIME file in a
    database of its own beside the system's."""

    def setUp(self):
        super().setUp()
        mime = self.folder / "share" / "mime"
        (mime / "packages").mkdir(parents=True)
        shutil.copy(SOURCE / "desktop" / "dots.xml", mime / "packages")
        subprocess.run(["update-mime-database", str(mime)], check=True,
                       env=dict(os.environ, XDG_DATA_DIRS=str(self.folder / "share")))
        (self.folder / "files").mkdir()
        self.environment = dict(os.environ, GIO_USE_VFS="local",
                                XDG_DATA_HOME=str(self.folder / "home"),
                                XDG_DATA_DIRS="%s:/usr/local/share:/usr/share"
                                % (self.folder / "share"))

    def content_type(self, path, environment=None):
        out = subprocess.run(["gio", "info", "-a", "standard::content-type", str(path)],
                             env=environment or self.environment, check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.strip().startswith("standard::content-type:"):
                return line.split(":", 3)[-1].strip()
        self.fail("gio info gave no content type:\n" + out)

    def test_names_and_contents(self):
        bid = bid_file(13, 7, lambda x, y: (x + y) % 3 == 0)
        lowercase = bid.replace(b"Bit Image Data", b"bit image data")
        cases = [
            # name, bytes, the type wanted (None: anything but image/x-bid)
            ("scan.bid", bid, "image/x-bid"),
            ("scan", bid, "image/x-bid"),                # by content alone
            ("scan.dat", bid, "image/x-bid"),
            ("unsigned.bid", lowercase, "image/x-bid"),  # by name alone
            ("UPPER.BID", bid, "image/x-bid"),
            ("unsigned", lowercase, None),
            ("picture", bmp_file(13, 7), "image/bmp"),
            ("picture.bmp", bmp_file(13, 7), "image/bmp"),
            ("notes", b"Bit Image Data is a picture format.\n" * 3, "text/plain"),
            ("header-at-0", SIGNATURE + bid[31:], None),  # signature in the wrong place
        ]
        for name, data, wanted in cases:
            with self.subTest(name=name):
                got = self.content_type(self.write("files/" + name, data))
                if wanted is None:
                    self.assertNotEqual(got, "image/x-bid")
                else:
                    self.assertEqual(got, wanted)

    def test_unknown_without_the_mime_file(self):
        path = self.write("files/scan", bid_file(8, 2, lambda x, y: True))
        system = dict(self.environment, XDG_DATA_DIRS="/usr/local/share:/usr/share")
        if self.content_type(path, system) == "image/x-bid":
            reason = ("the system's own MIME database has image/x-bid already "
                      "(dots-pixbuf-loader is installed)")
            log = os.environ.get("DOTS_SKIP_LOG")
            if log:
                with open(log, "a", encoding="utf-8") as skipped:
                    skipped.write(reason + "\n")
            self.skipTest(reason)
        self.assertEqual(self.content_type(path), "image/x-bid")


class Thumbnailer(Scratch):
    """The thumbnailer entry's command, run as a file manager runs it."""

    def environment(self):
        environment = dict(os.environ, GDK_PIXBUF_MODULE_FILE=LOADER_CACHE,
                           XDG_DATA_HOME=str(self.folder / "home"),
                           XDG_DATA_DIRS=MIME_DATA_DIR + ":/usr/local/share:/usr/share")
        preload = os.environ.get("DOTS_THUMBNAILER_PRELOAD")
        if preload:
            environment.update(LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")
        return environment

    def command(self, path, size, out):
        return [{"%s": str(size), "%u": path.as_uri(), "%o": str(out)}.get(w, w)
                for w in shlex.split(self.entry()["Exec"])]

    def entry(self):
        lines = (SOURCE / "desktop" / "dots.thumbnailer").read_text().splitlines()
        self.assertEqual(lines[0], "[Thumbnailer Entry]")
        fields = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
        self.assertIn("image/x-bid", fields["MimeType"].split(";"))
        return fields

    def thumbnail(self, path, size):
        out = self.folder / "thumbnail.png"
        subprocess.run(self.command(path, size, out), env=self.environment(), check=True)
        return read_png(out)

    def test_picture_and_size(self):
        # A black top-left quarter and a bar near the right edge: a mirrored
        # or flipped thumbnail shows.
        def black(x, y):
            return (x < 150 and y < 100) or 270 <= x < 285
        cases = [
            # width, height, size asked, thumbnail size wanted
            (300, 200, 128, (128, 85)),
            (300, 200, 64, (64, 43)),
            (200, 300, 100, (67, 100)),  # upright: the same picture turned
        ]
        for width, height, size, wanted in cases:
            with self.subTest(picture="%dx%d" % (width, height), size=size):
                turned = height > width
                rule = (lambda x, y: black(y, x)) if turned else black
                path = self.write("p.bid", bid_file(width, height, rule))
                got_width, got_height, rows = self.thumbnail(path, size)
                self.assertEqual((got_width, got_height), wanted)
                scale = width / got_width
                # More than a thumbnail pixel away from an edge of the
                # picture, every pixel is black or white as the picture is
                # there (scaling blurs the edges).
                margin = int(scale) + 2
                for ty in range(got_height):
                    for tx in range(got_width):
                        x0, x1 = int(tx * scale) - margin, int((tx + 1) * scale) + margin
                        y0, y1 = int(ty * scale) - margin, int((ty + 1) * scale) + margin
                        near = {rule(x, y) for x in range(max(x0, 0), min(x1, width))
                                for y in range(max(y0, 0), min(y1, height))}
                        if near == {True}:
                            self.assertLess(rows[ty][tx], 40, (tx, ty))
                        elif near == {False}:
                            self.assertGreater(rows[ty][tx], 215, (tx, ty))

    def test_refused_file_gives_no_thumbnail(self):
        path = self.write("bad.bid", bid_file(8, 8, lambda x, y: True).replace(b"Bit", b"Bat"))
        out = self.folder / "thumbnail.png"
        run = subprocess.run(self.command(path, 64, out), env=self.environment(),
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    if SOURCE is None:
        sys.exit("usage: desktop_test.py SOURCE_DIR LOADER_CACHE MIME_DATA_DIR")
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])

#!/usr/bin/env python3
"""dotsout and dotsin against independent BMP implementations.

One run checks one peer (netpbm, ImageMagick or PIL) in one direction:

  read       every BMP that dotsout writes decodes in the peer to exactly the
             picture of the BID file (a set bit is a black pixel);
  write      BMPs that the peer writes from the same pictures are converted by
             dotsin into the picture that the peer itself shows (its negative
             where the peer put white first in the palette: dotsin does not
             consult the palette), or refused with dotsin's rejection text
             where the header fails dotsin's acceptance checks;
  roundtrip  BID -> dotsout -> peer re-encodes the BMP -> dotsin gives back
             the BID picture, wherever dotsin accepts the peer's header.

Pictures are compared pixel by pixel in a common form, the rows of a PBM
(P4) with the bits beyond the width cleared: encoders differ in those bits.

A peer that is not installed makes the run exit with 77, which CTest reports
as skipped; with DOTS_REQUIRE_PEERS=1 in the environment it is a failure.
The last lines of the output are the measured outcomes, grouped by size.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = 77

WIDTHS = (1, 7, 8, 9, 13, 33, 100, 640, 2480)
HEIGHTS = (1, 2, 3, 48, 3508)

BID_SIGNATURE = b"Bit Image Data     \r\n"
REJECTION = "\n\tfile: %s is not an adequate BMP image.\n"
BID_MAX = 9999

HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    """A fault of dotsout or dotsin, or a peer that misread a picture."""


class PeerCannot(Exception):
    """The peer refused an input; allowed only where noted (height 0)."""


# --- pictures ---------------------------------------------------------------

def row_length(width):
    return (width + 7) // 8


def clear_padding(rows, width, height):
    """The rows with the bits beyond the width of each row cleared."""
    spare = -width % 8
    if spare == 0 or height == 0:
        return bytes(rows)
    keep = (0xFF << spare) & 0xFF
    out = bytearray(rows)
    step = row_length(width)
    for end in range(step - 1, len(out), step):
        out[end] &= keep
    return bytes(out)


class Picture:
    """Width, height and P4 rows with cleared padding."""

    def __init__(self, width, height, rows):
        if len(rows) != row_length(width) * height:
            raise Failure("%dx%d picture with %d bytes of rows" % (width, height, len(rows)))
        self.width = width
        self.height = height
        self.rows = clear_padding(rows, width, height)

    def __eq__(self, other):
        return (self.width, self.height, self.rows) == (other.width, other.height, other.rows)

    def negative(self):
        return Picture(self.width, self.height, bytes(b ^ 0xFF for b in self.rows))

    def describe_difference(self, other):
        if (self.width, self.height) != (other.width, other.height):
            return "size %dx%d, expected %dx%d" % (other.width, other.height,
                                                   self.width, self.height)
        step = row_length(self.width)
        for y in range(self.height):
            a = self.rows[y * step:(y + 1) * step]
            b = other.rows[y * step:(y + 1) * step]
            if a != b:
                x = next(i for i in range(step) if a[i] != b[i])
                return "row %d (from the top) differs at byte %d: %02x, expected %02x" % (
                    y, x, b[x], a[x])
        return "no difference"


def make_case_rows(width, height, content):
    """BID rows for a picture: random bits (beyond the width too), or solid."""
    count = row_length(width) * height
    if content == "white":
        return bytes(count)
    if content == "black":
        return b"\xff" * count
    return random.Random(width * 100003 + height).randbytes(count)


def bid_file(width, height, rows):
    return b"%4dx%4d " % (width, height) + BID_SIGNATURE + b"\x1a" + rows


def pbm_file(picture):
    return b"P4\n%d %d\n" % (picture.width, picture.height) + picture.rows


def parse_pnm(data):
    """A binary PBM, PGM or PPM whose every pixel is pure black or white."""
    magic = data[:2]
    if magic not in (b"P4", b"P5", b"P6"):
        raise Failure("peer wrote no binary PNM (starts %r)" % data[:8])
    fields = []
    at = 2
    wanted = 2 if magic == b"P4" else 3
    while len(fields) < wanted:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while at < len(data) and data[at:at + 1].isdigit():
            at += 1
        if start == at:
            raise Failure("malformed PNM header %r" % data[:40])
        fields.append(int(data[start:at]))
    body = data[at + 1:]
    width, height = fields[0], fields[1]
    step = row_length(width)
    if magic == b"P4":
        if len(body) < step * height:
            raise Failure("PBM body of %d bytes for %dx%d" % (len(body), width, height))
        return Picture(width, height, body[:step * height])

    maxval = fields[2]
    if maxval > 255:
        raise Failure("PNM with two-byte samples (maxval %d)" % maxval)
    channels = 3 if magic == b"P6" else 1
    if len(body) < width * height * channels:
        raise Failure("PNM body of %d bytes for %dx%d" % (len(body), width, height))
    body = body[:width * height * channels]
    grey = body[0::channels]
    if channels == 3 and (body[1::3] != grey or body[2::3] != grey):
        raise Failure("peer shows coloured pixels")
    if grey.translate(None, bytes((0, maxval))):
        raise Failure("peer shows pixels that are neither black nor white")
    digits = grey.translate(bytes.maketrans(bytes((0, maxval)), b"10"))
    spare = -width % 8
    rows = bytearray()
    for y in range(height):
        value = int(digits[y * width:(y + 1) * width], 2) << spare
        rows += value.to_bytes(step, "big")
    return Picture(width, height, bytes(rows))


# --- BMP headers, read independently of the project -------------------------

def palette_colour(entry):
    blue, green, red = entry[0], entry[1], entry[2]
    if (red, green, blue) == (0, 0, 0):
        return "black"
    if (red, green, blue) == (255, 255, 255):
        return "white"
    return "#%02x%02x%02x" % (red, green, blue)


def bmp_facts(data):
    if len(data) < 54:
        raise Failure("peer wrote a BMP of %d bytes" % len(data))
    f = {}
    f["type"] = data[0:2]
    (f["offset"], f["info_size"], f["width"], f["height"], f["planes"], f["bit_count"],
     f["compression"], f["image_size"]) = struct.unpack_from("<IIiiHHII", data, 10)
    f["colours_used"] = struct.unpack_from("<I", data, 46)[0]
    palette = 14 + f["info_size"]
    f["palette"] = [palette_colour(data[palette + 4 * i:palette + 4 * i + 4]) for i in (0, 1)]
    return f


def refusal_reason(f):
    """Why dotsin's acceptance checks fail this header; None when they pass."""
    if f["type"] != b"BM":
        return "bfType %r" % f["type"]
    if f["planes"] != 1:
        return "biPlanes %d" % f["planes"]
    if f["bit_count"] != 1:
        return "biBitCount %d" % f["bit_count"]
    if f["compression"] != 0:
        return "biCompression %d" % f["compression"]
    if f["colours_used"] != 2:
        return "biClrUsed %d" % f["colours_used"]
    if not 0 <= f["width"] <= BID_MAX:
        return "biWidth %d" % f["width"]
    if not 0 <= f["height"] <= BID_MAX:
        return "biHeight %d" % f["height"]
    return None


def header_summary(f):
    return "biSize %d, bfOffBits %d, biSizeImage %d, biClrUsed %d, palette %s" % (
        f["info_size"], f["offset"], f["image_size"], f["colours_used"], "/".join(f["palette"]))


# --- running programs -------------------------------------------------------

def run(command, cwd=None, stdin=None):
    return subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)


def peer_output(command, stdin=None):
    result = run(command, stdin=stdin)
    if result.returncode != 0:
        lines = result.stderr.decode(errors="replace").strip().splitlines()
        message = lines[-1] if lines else "status %d" % result.returncode
        # Scratch folders differ from case to case; the file names do not.
        for argument in command:
            if os.path.isabs(argument) and os.path.dirname(argument) in message:
                message = message.replace(os.path.dirname(argument) + os.sep, "")
        raise PeerCannot(message)
    return result.stdout


def run_tool(tool, folder, argument):
    result = run([tool, argument], cwd=folder)
    if result.stdout:
        raise Failure("%s wrote %r to standard output" % (os.path.basename(tool), result.stdout))
    return result.returncode, result.stderr.decode(errors="replace")


# --- the peers --------------------------------------------------------------

class Peer:
    def __init__(self, name, decode, writers):
        self.name = name
        self.decode = decode  # path of an image -> Picture
        self.writers = writers  # [(variant, function(source image, BMP path))]


def netpbm_peer():
    tools = [shutil.which(t) for t in ("bmptopnm", "ppmtobmp")]
    if None in tools:
        return None, "netpbm (bmptopnm, ppmtobmp) is not installed"
    bmptopnm, ppmtobmp = tools

    def decode(path):
        return parse_pnm(peer_output([bmptopnm, path]))

    def write(source, bmp):
        with open(source, "rb") as f:
            pnm = f.read()
        if source.endswith(".bmp"):
            pnm = peer_output([bmptopnm, source])
        with open(bmp, "wb") as f:
            f.write(peer_output([ppmtobmp, "-bpp=1"], stdin=pnm))

    return Peer("netpbm", decode, [("ppmtobmp -bpp=1", write)]), None


def imagemagick_peer():
    # Debian's own binary first: a "convert" earlier on PATH may be something else.
    for name in ("convert-im6.q16", "convert-im6", "magick", "convert"):
        path = shutil.which(name)
        if path and b"ImageMagick" in run([path, "-version"]).stdout:
            break
    else:
        return None, "ImageMagick is not installed"

    def decode(image):
        return parse_pnm(peer_output([path, image, "-depth", "8", "ppm:-"]))

    def writer(coder):
        def write(source, bmp):
            peer_output([path, source, "-type", "bilevel", coder + ":" + bmp])
        return write

    return Peer("imagemagick", decode,
                [("-type bilevel BMP3:", writer("BMP3")),
                 ("-type bilevel BMP:", writer("BMP"))]), None


def pil_interpreters():
    """This interpreter, then every python3 on PATH: PIL may belong to another."""
    seen = []
    names = [sys.executable] + [os.path.join(d, "python3")
                                for d in os.environ.get("PATH", "").split(os.pathsep) if d]
    for name in names:
        if name and os.access(name, os.X_OK) and os.path.realpath(name) not in seen:
            seen.append(os.path.realpath(name))
            yield name


def pil_peer():
    helper = os.path.join(HERE, "pil_peer.py")
    for python in pil_interpreters():
        if run([python, "-c", "import PIL.Image"]).returncode == 0:
            break
    else:
        return None, "no python3 on PATH can import PIL"

    def decode(image):
        return parse_pnm(peer_output([python, helper, "decode", image]))

    def write(source, bmp):
        peer_output([python, helper, "encode", source, bmp])

    return Peer("pil", decode, [('mode "1"', write)]), None


PEERS = {"netpbm": netpbm_peer, "imagemagick": imagemagick_peer, "pil": pil_peer}


# --- cases ------------------------------------------------------------------

def every_size():
    return [(w, h) for w in WIDTHS for h in HEIGHTS + (0,)]


def sampled_sizes():
    """Every width at two heights, every height at two widths, the largest
    pictures and a height of 0: the slower peers need not see all 54."""
    sizes = [(w, h) for w in WIDTHS for h in (3, 48)]
    sizes += [(w, h) for w in (13, 33) for h in HEIGHTS if h not in (3, 48)]
    sizes += [(2480, 1), (1, 3508), (640, 3508), (2480, 3508), (13, 0), (2480, 0)]
    return sizes


# Solid pictures: ImageMagick writes a different palette for them.
SOLID_CASES = [(w, h, c) for (w, h) in ((1, 1), (13, 3), (640, 48)) for c in ("white", "black")]


def cases_for(peer_name):
    sizes = every_size() if peer_name == "netpbm" else sampled_sizes()
    return [(w, h, "random") for (w, h) in sizes] + SOLID_CASES


# --- the checks -------------------------------------------------------------

def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def dotsout_bmp(tools, folder, width, height, rows):
    write_file(os.path.join(folder, "pic.bid"), bid_file(width, height, rows))
    status, errors = run_tool(tools.dotsout, folder, "pic")
    if status != 0 or errors:
        raise Failure("dotsout: status %d, %r" % (status, errors))
    return os.path.join(folder, "pic.bmp")


def dotsin_outcome(tools, peer, bmp_path, picture, folder):
    """dotsin on a BMP that the peer wrote for `picture`; returns the outcome."""
    facts = bmp_facts(read_file(bmp_path))
    try:
        shown = peer.decode(bmp_path)
    except PeerCannot:
        # netpbm writes a BMP of height 0 that it cannot read back; there are
        # no pixels to show, and dotsin's outcome still has to hold.
        if picture.height != 0:
            raise
    else:
        if shown != picture:
            raise Failure("the peer does not show the picture it was given: %s"
                          % picture.describe_difference(shown))
    os.makedirs(folder)
    shutil.copyfile(bmp_path, os.path.join(folder, "pic.bmp"))
    status, errors = run_tool(tools.dotsin, folder, "pic")
    output = os.path.join(folder, "pic.bid")
    reason = refusal_reason(facts)
    if reason is not None:
        if status != 1 or errors != REJECTION % "pic.bmp" or os.path.exists(output):
            raise Failure("dotsin should refuse (%s): status %d, %r, output %s"
                          % (reason, status, errors,
                             "left behind" if os.path.exists(output) else "absent"))
        return "refused: " + reason
    if status != 0 or errors:
        raise Failure("dotsin: status %d, %r (%s)" % (status, errors, header_summary(facts)))
    if facts["palette"][0] == "black":
        expected, outcome = picture, "converted to the picture"
    elif facts["palette"][0] == "white":
        expected, outcome = picture.negative(), "converted to the negative (white first)"
    else:
        raise Failure("palette entry 0 is %s" % facts["palette"][0])
    data = read_file(output)
    header = bid_file(picture.width, picture.height, b"")
    if data[:32] != header:
        raise Failure("BID header %r, expected %r" % (data[:32], header))
    got = Picture(picture.width, picture.height, data[32:])
    if got != expected:
        raise Failure("dotsin: " + expected.describe_difference(got))
    return outcome


def check_read(tools, peer, width, height, rows, folder):
    bmp = dotsout_bmp(tools, folder, width, height, rows)
    try:
        shown = peer.decode(bmp)
    except PeerCannot as refusal:
        if height == 0:
            return "peer cannot read height 0 (%s)" % refusal
        raise Failure("the peer cannot read dotsout's BMP: %s" % refusal)
    picture = Picture(width, height, rows)
    if shown != picture:
        raise Failure("the peer shows: " + picture.describe_difference(shown))
    return "decodes to the BID picture"


def check_write(tools, peer, variant, write, width, height, rows, folder):
    picture = Picture(width, height, rows)
    pbm = os.path.join(folder, "pic.pbm")
    write_file(pbm, pbm_file(picture))
    bmp = os.path.join(folder, "peer.bmp")
    try:
        write(pbm, bmp)
    except PeerCannot as refusal:
        if height == 0:
            return "peer cannot write height 0 (%s)" % refusal
        raise Failure("the peer cannot write the picture: %s" % refusal)
    return dotsin_outcome(tools, peer, bmp, picture, os.path.join(folder, "dotsin"))


def check_roundtrip(tools, peer, variant, write, width, height, rows, folder):
    bmp = dotsout_bmp(tools, folder, width, height, rows)
    again = os.path.join(folder, "again.bmp")
    try:
        write(bmp, again)
    except PeerCannot as refusal:
        if height == 0:
            return "peer cannot read height 0 (%s)" % refusal
        raise Failure("the peer cannot re-encode dotsout's BMP: %s" % refusal)
    return dotsin_outcome(tools, peer, again, Picture(width, height, rows),
                          os.path.join(folder, "dotsin"))


def size_list(items):
    return ", ".join("%dx%d%s" % (w, h, "" if c == "random" else " " + c) for (w, h, c) in items)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--dotsin", required=True)
    parser.add_argument("--peer", required=True, choices=sorted(PEERS))
    parser.add_argument("--direction", required=True, choices=("read", "write", "roundtrip"))
    tools = parser.parse_args()
    # The programs run in scratch folders.
    tools.dotsout = os.path.abspath(tools.dotsout)
    tools.dotsin = os.path.abspath(tools.dotsin)

    peer, missing = PEERS[tools.peer]()
    if peer is None:
        if os.environ.get("DOTS_REQUIRE_PEERS") == "1":
            print("FAILED: %s, and DOTS_REQUIRE_PEERS=1" % missing)
            return 1
        print("SKIPPED: " + missing)
        return SKIPPED

    started = time.monotonic()
    writers = [(None, None)] if tools.direction == "read" else peer.writers
    outcomes = {}
    failures = []
    scratch = tempfile.mkdtemp(prefix="dots-interop-")
    for variant, write in writers:
        for index, (width, height, content) in enumerate(cases_for(peer.name)):
            rows = make_case_rows(width, height, content)
            folder = os.path.join(scratch, "%s-%d" % (tools.direction, index)
                                  + ("" if variant is None else "-" + str(writers.index((variant, write)))))
            os.makedirs(folder)
            label = "%s %s%s %dx%d %s" % (peer.name, tools.direction,
                                          "" if variant is None else " (" + variant + ")",
                                          width, height, content)
            try:
                if tools.direction == "read":
                    outcome = check_read(tools, peer, width, height, rows, folder)
                elif tools.direction == "write":
                    outcome = check_write(tools, peer, variant, write, width, height, rows, folder)
                else:
                    outcome = check_roundtrip(tools, peer, variant, write, width, height, rows,
                                              folder)
            except (Failure, PeerCannot) as fault:
                failures.append("%s: %s" % (label, fault))
                continue
            outcomes.setdefault((variant, outcome), []).append((width, height, content))
            shutil.rmtree(folder)

    for failure in failures:
        print("FAIL " + failure)
    print("%s, %s: %.1f s" % (peer.name, tools.direction, time.monotonic() - started))
    for (variant, outcome), items in outcomes.items():
        print("  %s%s: %s" % ("" if variant is None else variant + ": ", outcome, size_list(items)))
    if failures:
        print("files of the failed cases are kept in " + scratch)
        return 1
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())

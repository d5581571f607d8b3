#!/usr/bin/env python3
"""dotsout and dotsin against independent BMP implementations.

One run checks one peer (netpbm, ImageMagick or PIL) in one direction:

  read       every BMP that dotsout writes decodes in the peer to exactly the
             picture of the BID file (a set bit is a black pixel);
  write      BMPs that the peer writes from the same pictures are converted by
             dotsin into the picture that the peer itself shows (its negative
             where the peer put white first in the palette: dotsin does not
             consult the palette), or refused with dotsin's refusal text;
             which files are refused, and for which reason, is known for each
             way of writing, and the reason is the one that dotsin's own
             header check gives (dots_header_reason);
  roundtrip  BID -> dotsout -> peer re-encodes the BMP -> dotsin gives back
             the BID picture, wherever dotsin accepts the peer's header;
  recipe     the command lines that the README recommends for turning any
             picture into a BMP for dotsin give, through dotsin, exactly the
             picture that the peer itself makes of the source as a PBM, on
             sources for which the peer's plain two-colour conversion puts
             white first; that plain conversion is run on the same sources
             and its outcome (the picture or its negative) reported.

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


WIDTHS = (1, 7, 8, 9, 13, 33, 100, 640, 2480)
HEIGHTS = (1, 2, 3, 48, 3508)

REFUSAL = "\n\tfile: %s is not an adequate BMP image.\n"
ACCEPTED = "none"  # what dots_header_reason prints for an accepted header

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from picture_files import bid_file, row_length  # noqa: E402
import picture_files  # noqa: E402
from peer_skip import peer_missing  # noqa: E402


class Failure(Exception):
    """A fault of dotsout or dotsin, or a peer that misread a picture."""


class PeerCannot(Exception):
    """The peer refused an input; allowed only where noted (height 0)."""


# --- pictures ---------------------------------------------------------------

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

def header_reason(tools, path):
    """The refusal that dotsin's own header check gives the file, or ACCEPTED."""
    result = run([tools.header_reason, "--tool", "dotsin", path])
    reason = result.stdout.decode(errors="replace").strip()
    if result.returncode != 0 or not reason:
        raise Failure("dots_header_reason: status %d, %r" % (result.returncode, result.stderr))
    return reason


class Writer:
    """One way in which a peer writes a BMP for dotsin."""

    def __init__(self, variant, write, refusal=ACCEPTED, convert=None, exact=False):
        self.variant = variant
        self.write = write  # function(source image, BMP path)
        # The reason for which dotsin refuses every file written this way.
        self.refusal = refusal
        # For the recipe direction: function(source image, BMP path) that
        # writes the BMP and returns the peer's own PBM of the same conversion.
        self.convert = convert
        # Whether dotsin must give the picture itself, never its negative.
        self.exact = exact


class Peer:
    def __init__(self, name, decode, writers, recipes=(), builtin_sources=()):
        self.name = name
        self.decode = decode  # path of an image -> Picture
        self.writers = writers  # [Writer] for write and roundtrip
        self.recipes = list(recipes)  # [Writer] with convert, for recipe
        self.builtin_sources = list(builtin_sources)  # pictures the peer has itself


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

    # ppmtobmp writes biClrUsed 0 (a full palette) into every 1-bit file.
    return Peer("netpbm", decode,
                [Writer("ppmtobmp -bpp=1", write, refusal="wrong_colours")]), None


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

    def writer(options, coder):
        def write(source, bmp):
            peer_output([path, source] + options + [coder + ":" + bmp])
        return write

    def converter(options, coder):
        def convert(source, bmp):
            writer(options, coder)(source, bmp)
            return parse_pnm(peer_output([path, source] + options + ["pbm:-"]))
        return convert

    def plain(coder):
        variant = "-type bilevel %s:" % coder
        return Writer(variant, writer(BILEVEL, coder), convert=converter(BILEVEL, coder))

    return Peer("imagemagick", decode, [plain("BMP3"), plain("BMP")],
                recipes=[Writer(" ".join(REMAP) + " BMP3:", writer(REMAP, "BMP3"),
                                convert=converter(REMAP, "BMP3"), exact=True),
                         plain("BMP3"), plain("BMP")],
                builtin_sources=IMAGEMAGICK_BUILTINS), None


# ImageMagick's plain two-colour conversion: the palette keeps the order of
# the source's colours, white first for some pictures.
BILEVEL = ["-type", "bilevel"]
# Mapped without dithering onto a two-colour picture (pattern:gray50 holds
# black and white only), ImageMagick orders the palette black, white whatever
# the source; -alpha off keeps a source with transparency from being written
# with 32 bits a pixel.
REMAP = ["-alpha", "off", "+dither", "-remap", "pattern:gray50"]
# Every picture built into ImageMagick 6 (logo:, wizard:, granite:, rose:,
# netscape:), and its two solid patterns.
IMAGEMAGICK_BUILTINS = ["logo:", "wizard:", "granite:", "rose:", "netscape:",
                        "pattern:gray0", "pattern:gray100"]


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

    def convert(source, bmp):
        reference = bmp + ".pbm"
        peer_output([python, helper, "recipe", source, bmp, reference])
        return parse_pnm(read_file(reference))

    return Peer("pil", decode, [Writer('mode "1"', write)],
                recipes=[Writer('Image.open(src).convert("1").save(dst, "BMP")', None,
                                convert=convert, exact=True)]), None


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


PICTURE = "converted to the picture"
NEGATIVE = "converted to the negative (white first)"


def dotsin_outcome(tools, peer, bmp_path, picture, folder, refusal):
    """dotsin on a BMP that the peer wrote for `picture`; returns the outcome.
    `refusal` is the reason for which dotsin must refuse the file, or ACCEPTED."""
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
    reason = header_reason(tools, os.path.join(folder, "pic.bmp"))
    if reason != refusal:
        raise Failure("dotsin's header check gives %s, expected %s (%s)"
                      % (reason, refusal, header_summary(facts)))
    status, errors = run_tool(tools.dotsin, folder, "pic")
    output = os.path.join(folder, "pic.bid")
    if reason != ACCEPTED:
        if status != 1 or errors != REFUSAL % "pic.bmp" or os.path.exists(output):
            raise Failure("dotsin should refuse (%s): status %d, %r, output %s"
                          % (reason, status, errors,
                             "left behind" if os.path.exists(output) else "absent"))
        return "refused: " + reason
    if status != 0 or errors:
        raise Failure("dotsin: status %d, %r (%s)" % (status, errors, header_summary(facts)))
    if facts["palette"][0] == "black":
        expected, outcome = picture, PICTURE
    elif facts["palette"][0] == "white":
        expected, outcome = picture.negative(), NEGATIVE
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


def check_write(tools, peer, writer, width, height, rows, folder):
    picture = Picture(width, height, rows)
    pbm = os.path.join(folder, "pic.pbm")
    write_file(pbm, pbm_file(picture))
    bmp = os.path.join(folder, "peer.bmp")
    try:
        writer.write(pbm, bmp)
    except PeerCannot as refusal:
        if height == 0:
            return "peer cannot write height 0 (%s)" % refusal
        raise Failure("the peer cannot write the picture: %s" % refusal)
    return dotsin_outcome(tools, peer, bmp, picture, os.path.join(folder, "dotsin"),
                          writer.refusal)


def check_roundtrip(tools, peer, writer, width, height, rows, folder):
    bmp = dotsout_bmp(tools, folder, width, height, rows)
    again = os.path.join(folder, "again.bmp")
    try:
        writer.write(bmp, again)
    except PeerCannot as refusal:
        if height == 0:
            return "peer cannot read height 0 (%s)" % refusal
        raise Failure("the peer cannot re-encode dotsout's BMP: %s" % refusal)
    return dotsin_outcome(tools, peer, again, Picture(width, height, rows),
                          os.path.join(folder, "dotsin"), writer.refusal)


# --- sources for the recipes ------------------------------------------------

def white_first_bmp(picture):
    """A 1-bit BMP whose palette is white, black: a set BID bit stays set."""
    return picture_files.white_first_bmp(picture.width, picture.height, picture.rows)


def grey_ramp_pgm(width, height):
    """Every grey level, a ramp across each row shifted from row to row."""
    levels = bytes((x * 256 // width + y * 16) & 0xFF
                   for y in range(height) for x in range(width))
    return b"P5\n%d %d\n255\n" % (width, height) + levels


def colour_ppm(width, height):
    noise = random.Random(width * 7 + height).randbytes(width * height * 3)
    return b"P6\n%d %d\n255\n" % (width, height) + noise


RECIPE_SIZES = ((13, 3), (100, 48), (640, 48))


def recipe_sources(folder, builtins):
    """(label, image, size or None, picture or None): a picture where the
    source has two colours only, and with it every correct conversion must
    give exactly that picture."""
    sources = []

    def add(label, name, data, size, picture):
        path = os.path.join(folder, name)
        write_file(path, data)
        sources.append((label, path, size, picture))

    for width, height in RECIPE_SIZES:
        picture = Picture(width, height, make_case_rows(width, height, "random"))
        tag = "%dx%d" % (width, height)
        add(tag + " white-first BMP", tag + "-wf.bmp", white_first_bmp(picture),
            (width, height), picture)
        add(tag + " grey PGM", tag + ".pgm", grey_ramp_pgm(width, height), (width, height), None)
        add(tag + " colour PPM", tag + ".ppm", colour_ppm(width, height), (width, height), None)
    for width, height, content in SOLID_CASES:
        picture = Picture(width, height, make_case_rows(width, height, content))
        tag = "%dx%d-%s" % (width, height, content)
        add("%dx%d %s PBM" % (width, height, content), tag + ".pbm", pbm_file(picture),
            (width, height), picture)
        add("%dx%d %s white-first BMP" % (width, height, content), tag + "-wf.bmp",
            white_first_bmp(picture), (width, height), picture)
    sources += [(name, name, None, None) for name in builtins]
    return sources


def check_recipe(tools, peer, writer, source, size, known, folder):
    bmp = os.path.join(folder, "peer.bmp")
    try:
        reference = writer.convert(source, bmp)
    except PeerCannot as refusal:
        raise Failure("the peer cannot convert the source: %s" % refusal)
    if size is not None and (reference.width, reference.height) != size:
        raise Failure("the peer's PBM is %dx%d, the source %dx%d"
                      % ((reference.width, reference.height) + size))
    if known is not None and reference != known:
        raise Failure("the peer's PBM of a two-colour source: "
                      + known.describe_difference(reference))
    outcome = dotsin_outcome(tools, peer, bmp, reference, os.path.join(folder, "dotsin"),
                             writer.refusal)
    if writer.exact and outcome != PICTURE:
        raise Failure("dotsin: %s, expected the picture itself" % outcome)
    return outcome


def size_label(width, height, content):
    return "%dx%d%s" % (width, height, "" if content == "random" else " " + content)


def jobs_for(tools, peer, scratch):
    """(variant, case label, function(folder) -> outcome) for one direction."""
    jobs = []
    if tools.direction == "recipe":
        sources = recipe_sources(scratch, peer.builtin_sources)
        for writer in peer.recipes:
            for label, source, size, known in sources:
                jobs.append((writer.variant, label,
                             lambda folder, w=writer, s=source, z=size, k=known:
                             check_recipe(tools, peer, w, s, z, k, folder)))
        return jobs
    writers = [None] if tools.direction == "read" else peer.writers
    for writer in writers:
        for width, height, content in cases_for(peer.name):
            rows = make_case_rows(width, height, content)
            if tools.direction == "read":
                check = (lambda folder, w=width, h=height, r=rows:
                         check_read(tools, peer, w, h, r, folder))
            else:
                step = check_write if tools.direction == "write" else check_roundtrip
                check = (lambda folder, f=step, wr=writer, w=width, h=height, r=rows:
                         f(tools, peer, wr, w, h, r, folder))
            jobs.append((None if writer is None else writer.variant,
                         size_label(width, height, content), check))
    return jobs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--dotsin", required=True)
    parser.add_argument("--header-reason", required=True,
                        help="dots_header_reason, which names the refusal of dotsin's check")
    parser.add_argument("--peer", required=True, choices=sorted(PEERS))
    parser.add_argument("--direction", required=True,
                        choices=("read", "write", "roundtrip", "recipe"))
    tools = parser.parse_args()
    # The programs run in scratch folders.
    tools.dotsout = os.path.abspath(tools.dotsout)
    tools.dotsin = os.path.abspath(tools.dotsin)
    tools.header_reason = os.path.abspath(tools.header_reason)

    peer, missing = PEERS[tools.peer]()
    if peer is None:
        return peer_missing(missing)
    if tools.direction == "recipe" and not peer.recipes:
        print("FAILED: no recipe for %s" % peer.name)
        return 1

    started = time.monotonic()
    outcomes = {}
    failures = []
    scratch = tempfile.mkdtemp(prefix="dots-interop-")
    for index, (variant, label, check) in enumerate(jobs_for(tools, peer, scratch)):
        folder = os.path.join(scratch, "%s-%d" % (tools.direction, index))
        os.makedirs(folder)
        name = "%s %s%s %s" % (peer.name, tools.direction,
                               "" if variant is None else " (" + variant + ")", label)
        try:
            outcome = check(folder)
        except (Failure, PeerCannot) as fault:
            failures.append("%s: %s" % (name, fault))
            continue
        outcomes.setdefault((variant, outcome), []).append(label)
        shutil.rmtree(folder)

    for failure in failures:
        print("FAIL " + failure)
    print("%s, %s: %.1f s" % (peer.name, tools.direction, time.monotonic() - started))
    for (variant, outcome), labels in outcomes.items():
        print("  %s%s: %s" % ("" if variant is None else variant + ": ", outcome,
                              ", ".join(labels)))
    if failures:
        print("files of the failed cases are kept in " + scratch)
        return 1
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())

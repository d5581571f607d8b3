#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/.

Valid files of several sizes in both formats, and the edge cases of the two
header checks. The files are committed; run this again after changing it:

    python3 fuzz/make_corpus.py
"""
import pathlib
import shutil
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
from picture_files import (BID_SIGNATURE as SIGNATURE, WHITE_FIRST,  # noqa: E402
                           bid_header, bmp_header, bmp_rows, bmp_stride, row_length)


def bid_file(width, height, seed=1):
    row = row_length(width)
    pixels = bytes((i * 37 + seed * 11 + (i // max(row, 1)) * 5) & 0xFF
                   for i in range(row * height))
    return bid_header(width, height) + pixels


def bmp_file(width, height, stride=None, seed=3, **fields):
    """A bottom-up 1-bit BMP whose rows are `stride` bytes, padding zeroed."""
    row = row_length(width)
    if stride is None:
        stride = bmp_stride(width)
    rows = (bytes((r * 13 + c * 29 + seed) & 0xFF for c in range(row)) for r in range(height))
    return bmp_header(width, height, stride, **fields) + bmp_rows(rows, row, stride)


def corpus():
    bid = {
        "1x1": bid_file(1, 1),
        "8x3": bid_file(8, 3),
        "33x7": bid_file(33, 7),
        "100x3": bid_file(100, 3),
        "64x48": bid_file(64, 48),
        "640x40": bid_file(640, 40),
        "width0": bid_header(0, 5),
        "height0": bid_header(17, 0),
        "truncated": bid_file(64, 48)[:200],
        "trailing": bid_file(9, 4) + b"trailing bytes",
        "31bytes": bid_header(16, 2)[:31],
        "9999x9999": bid_header(9999, 9999) + bytes(range(256)),
        "nodigits": b"    x     " + SIGNATURE + b"\x1a",
        "leftdigits": b"64  x3    " + SIGNATURE + b"\x1a" + bytes(24),
        "tabsign": b"\t+12x\t-3 " + SIGNATURE + b"\x1a",
        "negative": bid_header(-1, 4) + bytes(16),
        "negwidth": bid_header(-31, 2),
        "digits-over-x": b"12345678 " + b" " + SIGNATURE[:-2] + b"\r\n\x1a",
        "lowercase": b"   8x   2 " + SIGNATURE.lower() + b"\x1a" + bytes(2),
        "fourspaces": b"   8x   2 Bit Image Data    \r\n\x1a\x00" + bytes(2),
        "oddmarks": b"  16*   2_" + SIGNATURE + b"Z" + bytes(4),
        "bmp": bmp_file(8, 2),
        "empty": b"",
    }
    bmp = {
        "1x1": bmp_file(1, 1),
        "8x2": bmp_file(8, 2),
        "33x7": bmp_file(33, 7),
        "100x3": bmp_file(100, 3),
        "64x48": bmp_file(64, 48),
        "640x30": bmp_file(640, 30),
        "whitefirst": bmp_file(20, 5, palette=WHITE_FIRST),
        "imagesize0": bmp_file(40, 6, image_size=0),
        "imagesize-short": bmp_file(40, 6, image_size=6 * 5 - 1),
        "imagesize-slack": bmp_file(40, 6, image_size=6 * 8 + 5),
        "widestride": bmp_file(12, 4, stride=40),
        "gap": bmp_file(16, 4, offset=70) + bytes(8),
        "smalloffset": bmp_file(16, 4, offset=14),
        "height0": bmp_header(24, 0, 4),
        "height0-size": bmp_header(24, 0, 4, image_size=1000),
        "width0": bmp_header(0, 9, 0),
        "truncated": bmp_file(64, 48)[:150],
        "9999x9999": bmp_header(9999, 9999, 1252) + bytes(64),
        "stride32767": bmp_header(8, 3, 32767) + bytes(32),
        "stride32768": bmp_header(8, 3, 32768),
        "offset-huge": bmp_header(8, 9999, 1252, offset=0x7FF00000),
        "topdown": bmp_header(8, -2, 4) + bytes(8),
        "width10000": bmp_header(10000, 1, 1252),
        "colours0": bmp_file(8, 2, colours_used=0),
        "colours-high": bmp_file(8, 2, colours_used=0x10002),
        "bits4": bmp_file(8, 2, bit_count=4),
        "bits8": bmp_file(8, 2, bit_count=8),
        "rle": bmp_file(8, 2, compression=1),
        "compression-high": bmp_file(8, 2, compression=0x10000),
        "planes2": bmp_file(8, 2, planes=2),
        "50bytes": bmp_file(8, 2)[:50],
        "bid": bid_file(8, 2),
        "empty": b"",
    }
    # The longest argument is 4095 bytes (the longest path name on POSIX
    # systems); the name buffer holds 4100: that, an extension and a zero.
    longest = 4095
    names = {
        "plain": b"pic",
        "bid": b"pic.bid",
        "bmp": b"pic.bmp",
        "twodots": b"pic.x.y",
        "trailingdot": b"pic.",
        "dirdot": b"pics.old/pic",
        "dirdots-ext": b"a.b/c.d/pic.x.y",
        "dotdot": b"../pic",
        "dotslash": b"./pic.bid",
        "trailingslash": b"pic.d/",
        "root": b"/",
        # '/' alone separates on POSIX systems: here the dot before the
        # backslash and the colon is in the last part.
        "backslash": b"dir.x\\pic",
        "drive": b"c.d:pic",
        "spaces": b"my picture",
        "dash": b"-x",
        "nonascii": "bild\u00e4\u00df".encode("utf-8") + b"\xff\xfe",
        # The longest argument, one byte more, and a raw buffer with no zero.
        "len4095": b"n" * longest,
        "len4096": b"n" * (longest + 1),
        "len4195": b"m" * (longest + 100),
        # The first dot at index 4093, 4095 and 4096: only the first loads as
        # an argument; as raw buffers the extension fits behind a dot at 4095
        # exactly and behind one at 4096 no more.
        "dot4093": b"n" * (longest - 2) + b".b",
        "dot4095": b"n" * longest + b".b",
        "dot4096": b"n" * (longest + 1) + b".b",
        # Dots in every folder part of a name of the longest length, none in
        # the last part, which still takes its extension.
        "deepfolders": b"d.d/" * 1023 + b"abc",
        "longfolder": b"n.n" + b"n" * (longest - 10) + b"/pic.x",
        "zero-inside": b"pic\x00rest.bid",
        "empty": b"",
    }
    assert len(names["deepfolders"]) == longest
    assert len(names["longfolder"]) == longest - 1
    # Headers of both formats with a trailing block for the format and build
    # operations: width, height (and a stride for the BMP header).
    bid_headers = dict(bid)
    bid_headers["format-9999"] = bid_header(1, 1) + struct.pack("<ii", 9999, -999)
    bid_headers["format-10000"] = bid_header(1, 1) + struct.pack("<ii", 10000, -1000)
    bid_headers["format-16bit"] = bid_header(1, 1) + struct.pack("<ii", 65536 + 5, 5)
    bmp_headers = dict(bmp)
    bmp_headers["build-plain"] = bmp_header(100, 3, 16) + struct.pack("<iiH", 100, 3, 16)
    bmp_headers["build-wrap"] = bmp_header(8, 1, 4) + struct.pack("<iiH", -5, -70000, 65535)
    # Rows of 64 bytes: 4096 of them move exactly the 256 KiB that a
    # conversion target converts (twice the output buffer), one more row and
    # the header is only checked.
    dotsout_runs = dict(bid)
    dotsout_runs["at-work-limit"] = bid_header(512, 4096) + bytes(range(256))
    dotsout_runs["over-work-limit"] = bid_header(512, 4097) + bytes(range(256))
    dotsin_runs = dict(bmp)
    dotsin_runs["at-work-limit"] = bmp_header(512, 4096, 64) + bytes(range(256))
    dotsin_runs["over-work-limit"] = bmp_header(512, 4097, 64) + bytes(range(256))
    # The loader's target: a chunk seed and a size asked for (0: full
    # size), then a BID file.
    loader_runs = {}
    for name, content in bid.items():
        loader_runs[name] = b"\x01\x00" + content
        loader_runs[name + "-small"] = b"\x07\x03" + content
    loader_runs["100x90-boxes"] = b"\x05\x10" + bid_file(100, 90)
    loader_runs["9999x9999-begun"] = b"\x02\x00" + bid_header(9999, 9999) + bytes(range(256)) * 8
    loader_runs["31bytes"] = b"\x03\x00" + bid_file(13, 2)[:31]
    loader_runs["cut-row"] = b"\x09\x02" + bid_file(33, 7)[:45]
    loader_runs["width0"] = b"\x01\x00" + bid_header(0, 5)
    loader_runs["negative"] = b"\x01\x00" + bid_header(-3, 5) + bytes(4)
    loader_runs["lowercase"] = b"\x01\x00" + bid_file(8, 3).replace(b"Bit Image", b"bit image")
    # The filters' target: an even first byte runs bidtopbm, an odd one
    # pbmtobid, on the rest.
    def pbm(width, height, magic=b"P4"):
        return magic + b"\n%d %d\n" % (width, height) + bid_file(width, height)[32:]
    filter_runs = {
        "bid-13x7": b"\x00" + bid_file(13, 7),
        "bid-cut-row": b"\x00" + bid_file(33, 7)[:45],
        # Cut amid its last row after more than the output buffer's 128 KiB.
        "bid-9999x106-cut": b"\x00" + bid_file(9999, 106)[:32 + 1250 * 105 + 400],
        "bid-31bytes": b"\x00" + bid_file(13, 2)[:31],
        "bid-negative": b"\x00" + bid_header(-3, 5) + bytes(4),
        "bid-0x5": b"\x00" + bid_header(0, 5),
        "pbm-13x7": b"\x01" + pbm(13, 7),
        "pbm-cut-row": b"\x01" + pbm(33, 7)[:40],
        "pbm-comments": b"\x01P4#a\n 13#b\r3#c\n" + bid_file(13, 3)[32:],
        "pbm-plain": b"\x01P1 13 2\n" + b"1010101010101\n0101010101010\n",
        "pbm-plain-cut": b"\x01P1 13 3\n1111111111111",
        "pbm-plain-junk": b"\x01P1 13 3\n" + b"1" * 13 + b"1x",
        "pbm-greymap": b"\x01P5\n13 3\n255\n" + bytes(39),
        "pbm-10000-wide": b"\x01P4 10000 1\n" + bytes(1250),
        "pbm-huge-number": b"\x01P4 1 " + b"9" * 40 + b"\n",
        "pbm-0x0": b"\x01P4\n0 0\n",
    }
    return {
        "bid_header": {k: v[:48] for k, v in bid_headers.items()},
        "bmp_header": {k: v[:72] for k, v in bmp_headers.items()},
        "dotsout_conversion": dotsout_runs,
        "dotsin_conversion": dotsin_runs,
        "names": names,
        "pixbuf_loader": loader_runs,
        "filter": filter_runs,
    }


def main():
    for target, files in corpus().items():
        folder = HERE / "corpus" / target
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        for name, content in files.items():
            (folder / name).write_bytes(content)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Converts one set of pictures with two builds and compares the results.

    compare_builds.py --reference build/dev --other build/windows \
        --suffix .exe --runner wine

Both builds' dotsout and dotsin convert the same inputs, each in a scratch
folder of its own: BID files of many sizes (truncated ones among them), the
BMP files that the reference dotsout writes of them, and BMP files laid out
as other programs write them (a longer information header, a gap before the
rows, no image size, a wider stride, a truncated file). Every output must be
the same byte for byte, and every run must end with the same exit status;
messages may differ only in their line ends (CR LF on Windows). Ends with
"N passed, N failed".
"""
import argparse
import os
import pathlib
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import picture_files  # noqa: E402

SIZES = [(1, 1), (7, 3), (8, 1), (9, 2), (13, 5), (33, 2), (64, 48), (100, 3),
         (640, 480), (2001, 700), (9999, 3), (3, 9999), (0, 5), (13, 0)]


def bid_file(width, height, rng):
    return picture_files.bid_file(width, height,
                                  rng.randbytes(picture_files.row_length(width) * height))


def bmp_file(width, height, rng, info_size=40, gap=0, stride=None, size_image=None):
    stride = stride if stride is not None else picture_files.bmp_stride(width)
    off_bits = 14 + info_size + 8 + gap
    header = picture_files.bmp_header(width, height, stride, image_size=size_image,
                                      offset=off_bits, info_size=info_size,
                                      file_size=off_bits + stride * height)
    return header + rng.randbytes(gap) + rng.randbytes(stride * height)


def inputs(rng):
    """(tool, file name, bytes) of every input."""
    cases = []
    for width, height in SIZES:
        data = bid_file(width, height, rng)
        cases.append(("dotsout", "p%dx%d.bid" % (width, height), data))
    cases.append(("dotsout", "cut.bid", bid_file(2001, 700, rng)[:32 + 251 * 300 + 17]))
    cases.append(("dotsout", "short.bid", bid_file(20, 6, rng)[:31]))
    cases.append(("dotsout", "notbid.bid", b"  16x   4 bit image data     \r\n\x1a" + bytes(64)))
    cases.append(("dotsin", "v5.bmp", bmp_file(100, 30, rng, info_size=124)))
    cases.append(("dotsin", "gap.bmp", bmp_file(33, 20, rng, gap=200)))
    cases.append(("dotsin", "nosize.bmp", bmp_file(640, 48, rng, size_image=0)))
    cases.append(("dotsin", "wide.bmp", bmp_file(100, 3, rng, stride=20, size_image=60)))
    cases.append(("dotsin", "cut.bmp", bmp_file(2001, 700, rng)[:62 + 252 * 400 + 131]))
    cases.append(("dotsin", "rle.bmp", bmp_file(16, 4, rng)[:30] + b"\x01" + bytes(40)))
    return cases


def run(program, runner, folder, argument):
    done = subprocess.run(runner + [program, argument], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout, done.stderr.replace(b"\r\n", b"\n")


def outputs(folder, before):
    found = {}
    for name in sorted(os.listdir(folder)):
        if name not in before:
            with open(os.path.join(folder, name), "rb") as f:
                found[name] = f.read()
    return found


def convert(program, runner, scratch, name, data):
    folder = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    result = run(program, runner, folder, name)
    produced = outputs(folder, {name})
    shutil.rmtree(folder)
    return result, produced


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reference", required=True, help="build folder with dotsout, dotsin")
    parser.add_argument("--other", required=True, help="build folder of the build compared")
    parser.add_argument("--suffix", default="", help="of the other build's programs (.exe)")
    parser.add_argument("--runner", default="", help="command the other build's programs run under")
    args = parser.parse_args()
    runner = shlex.split(args.runner)
    # The programs run in scratch folders.
    args.reference = os.path.abspath(args.reference)
    args.other = os.path.abspath(args.other)
    rng = random.Random(20261220)
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="dots-compare-") as scratch:
        cases = inputs(rng)
        # The reference dotsout's BMP files are inputs of dotsin too.
        for tool, name, data in list(cases):
            if tool == "dotsout":
                _, produced = convert(os.path.join(args.reference, "dotsout"), [], scratch,
                                      name, data)
                for out_name, out_data in produced.items():
                    cases.append(("dotsin", out_name, out_data))
        for tool, name, data in cases:
            reference = convert(os.path.join(args.reference, tool), [], scratch, name, data)
            other = convert(os.path.join(args.other, tool + args.suffix), runner, scratch, name,
                            data)
            (ref_status, ref_out, ref_err), ref_files = reference
            (status, out, err), files = other
            problems = []
            if status != ref_status:
                problems.append("status %d, reference %d" % (status, ref_status))
            if out != ref_out or err != ref_err:
                problems.append("messages %r %r, reference %r %r" % (out, err, ref_out, ref_err))
            if files.keys() != ref_files.keys():
                problems.append("files %s, reference %s" % (sorted(files), sorted(ref_files)))
            for out_name in sorted(files.keys() & ref_files.keys()):
                if files[out_name] != ref_files[out_name]:
                    problems.append("%s differs" % out_name)
            label = "%s %s (%d bytes): status %d, %s" % (
                tool, name, len(data), ref_status,
                ", ".join("%s %d bytes" % (n, len(b)) for n, b in sorted(ref_files.items()))
                or "no output")
            if problems:
                failed += 1
                print("FAIL " + label + ": " + "; ".join(problems))
            else:
                passed += 1
                print("ok   " + label)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

"""The compiled magic entry (bid.mgc) through file(1): what `file -m` says of
a table of files, alone and before the system's database, and from a
user's ~/.magic.mgc (the README's per-user step).

The entry matches the signature at offset 10, as dotsout's header rule does,
and shows the two numbers as the header writes them; it does not judge
them (a negative width is shown, though dotsout refuses the file).
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
import picture_files  # noqa: E402

SIGNATURE = picture_files.BID_SIGNATURE

# name: (bytes, what `file -b -m bid.mgc` says; None: anything but BID)
CASES = {
    "sample.bid": (None, "BID bit image, 77 x 41"),
    "largest.bid": (picture_files.bid_header(9999, 9999), "BID bit image, 9999 x 9999"),
    "one.bid": (picture_files.bid_file(1, 1, b"\x80"), "BID bit image, 1 x 1"),
    "empty.bid": (picture_files.bid_header(0, 0), "BID bit image, 0 x 0"),
    "no digits": (b"    x     " + SIGNATURE + b"\x1a", "BID bit image"),
    "negative.bid": (b"  -1x   3 " + SIGNATURE + b"\x1a", "BID bit image, -1 x 3"),
    # The 0x1A mark is never checked, by dotsout or here.
    "no mark.bid": (picture_files.bid_header(13, 5)[:31], "BID bit image, 13 x 5"),
    "cut signature.bid": (picture_files.bid_header(13, 5)[:25], None),
    "moved signature.bid": (b" " + picture_files.bid_header(13, 5)[:31], None),
    "lower case.bid": (b"  13x   5 bit image data     \r\n\x1a", None),
    "dotsout.bmp": (picture_files.dotsout_bmp(13, 5, b"\x00" * 10), None),
}


def file_says(*args, env=None):
    done = subprocess.run(["file", "-b", *args], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return "exit %d: %s" % (done.returncode, done.stderr.strip())
    return done.stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--magic", required=True, help="the compiled bid.mgc")
    parser.add_argument("--sample", required=True)
    args = parser.parse_args()
    magic = os.path.abspath(args.magic)
    failures = []
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        for name, (data, wanted) in CASES.items():
            path = scratch / name
            if data is None:
                shutil.copy(args.sample, path)
            else:
                path.write_bytes(data)
            got = file_says("-m", magic, str(path))
            print("%-20s %s" % (name, got))
            if wanted is None:
                if got.startswith("BID"):
                    failures.append("%s: %r" % (name, got))
                continue
            if got != wanted:
                failures.append("%s: %r, not %r" % (name, got, wanted))
            for option, value in (("--mime-type", "image/x-bid"), ("--extension", "bid")):
                got = file_says(option, "-m", magic, str(path))
                if got != value:
                    failures.append("%s: %s %r, not %r" % (name, option, got, value))

        # Before the system's database (MAGIC, and a user's ~/.magic.mgc):
        # the BID file is ours, the BMP file still the system's.
        sample = str(scratch / "sample.bid")
        bmp = str(scratch / "dotsout.bmp")
        system = file_says(bmp)
        if not system.startswith("PC bitmap"):
            failures.append("the system's database calls the BMP file %r" % system)
        home = scratch / "home"
        home.mkdir()
        shutil.copy(magic, home / ".magic.mgc")
        routes = {
            "MAGIC": dict(os.environ, MAGIC=magic + ":/usr/share/misc/magic"),
            "~/.magic.mgc": dict(os.environ, HOME=str(home)),
        }
        routes["~/.magic.mgc"].pop("MAGIC", None)
        for route, env in routes.items():
            for path, wanted in ((sample, "BID bit image, 77 x 41"), (bmp, system)):
                got = file_says(path, env=env)
                print("%-20s %-24s %s" % (route, os.path.basename(path), got))
                if got != wanted:
                    failures.append("%s: %s: %r, not %r" % (route, path, got, wanted))
        # Without either, the system's database alone does not know BID.
        plain = dict(os.environ, HOME=str(scratch))
        plain.pop("MAGIC", None)
        print("%-20s %-24s %s" % ("system alone", "sample.bid", file_says(sample, env=plain)))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

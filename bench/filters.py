#!/usr/bin/env python3
"""bidtopbm against netpbm's bmptopnm on the same picture.

For a 2480 x 3508 and a 9999 x 9999 pseudo-random picture it times, in the
same interleaved rounds (the order alternating from round to round):

  bidtopbm scan.bid > out.pbm        the BID file, named
  bidtopbm < scan.bid > out.pbm      the same from standard input
  bmptopnm scan.bmp > out.pbm        dotsout's BMP of the same picture

each writing a PBM file in a scratch folder (wall time, spawn to exit), and
prints the medians, their ratio to bmptopnm's and the peak resident set of
one run of each under /usr/bin/time -f %M. All three outputs are checked to
be the same bytes first. Target: bidtopbm at most 0.5 x bmptopnm's time.

Usage: bench/filters.py [--build DIR] [--rounds N]   (defaults build/dev, 51)
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import picture_files  # noqa: E402

SIZES = ((2480, 3508), (9999, 9999))
TARGET = 0.5


def bid_file(width, height, seed):
    rows = random.Random(seed).randbytes(picture_files.row_length(width) * height)
    return picture_files.bid_file(width, height, rows)


def run_once(command, stdin_path, out_path):
    with open(out_path, "wb") as out:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            started = time.perf_counter()
            subprocess.run(command, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, check=True)
            return time.perf_counter() - started
        finally:
            if stdin_path:
                stdin.close()


def peak_rss_mib(command, stdin_path, out_path):
    with open(out_path, "wb") as out:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdin=stdin,
                                    stdout=out, stderr=subprocess.PIPE, check=True)
        finally:
            if stdin_path:
                stdin.close()
    return int(result.stderr.split()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--rounds", type=int, default=51)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bidtopbm = os.path.join(build, "bidtopbm")
    dotsout = os.path.join(build, "dotsout")
    bmptopnm = shutil.which("bmptopnm")
    for need in (bidtopbm, dotsout, bmptopnm, "/usr/bin/time"):
        if not need or not os.access(need, os.X_OK):
            sys.exit("needed: %s (build the dev preset; apt-get install netpbm time)" % need)

    scratch = tempfile.mkdtemp(prefix="dots-bench-filters-")
    print("| picture | program | median ms | x bmptopnm | peak RSS MiB | rounds |")
    print("|---|---|---:|---:|---:|---:|")
    verdicts = []
    try:
        for width, height in SIZES:
            bid = os.path.join(scratch, "scan.bid")
            with open(bid, "wb") as f:
                f.write(bid_file(width, height, width * 7 + height))
            subprocess.run([dotsout, bid], check=True)
            bmp = os.path.join(scratch, "scan.bmp")
            out = os.path.join(scratch, "out.pbm")
            commands = [
                ("bidtopbm NAME", [bidtopbm, bid], None),
                ("bidtopbm < NAME", [bidtopbm], bid),
                ("bmptopnm", [bmptopnm, bmp], None),
            ]
            outputs = set()
            for _, command, stdin in commands:
                run_once(command, stdin, out)
                with open(out, "rb") as f:
                    outputs.add(f.read())
            if len(outputs) != 1:
                sys.exit("%dx%d: the three PBM files differ" % (width, height))
            times = {label: [] for label, _, _ in commands}
            for r in range(args.rounds):
                order = commands if r % 2 == 0 else commands[::-1]
                for label, command, stdin in order:
                    times[label].append(run_once(command, stdin, out))
            medians = {label: statistics.median(t) for label, t in times.items()}
            for label, command, stdin in commands:
                ratio = medians[label] / medians["bmptopnm"]
                print("| %dx%d | %s | %.2f | %.2f | %.2f | %d |" % (
                    width, height, label, medians[label] * 1000, ratio,
                    peak_rss_mib(command, stdin, out), args.rounds))
                if label != "bmptopnm":
                    verdicts.append("%s %dx%d: %.2f x bmptopnm (target %.1f x): %s" % (
                        label, width, height, ratio, TARGET, "met" if ratio <= TARGET else "MISSED"))
    finally:
        shutil.rmtree(scratch)
    print()
    for verdict in verdicts:
        print(verdict)


if __name__ == "__main__":
    main()

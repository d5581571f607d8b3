#!/usr/bin/env python3
"""Reads of BID files through the Qt image plugin (qt/), against the same
pictures as BMP files (dotsout's output) through Qt's own BMP reader: what
a Qt program does today after converting.

    python3 bench/qt_read.py [--build build/dev] [--runs 9] [--qt 5]

For each picture size (9999 x 9999, the largest a BID header holds, and
2480 x 3508, an A4 page at 300 dpi), one process a read
(dots_qt<N>_read_time of the build tree, QImageReader on the file's name):

  - a full read, QImageReader::read();
  - a 256-pixel read, QImageReader::setScaledSize(256 x 256) first, as a
    thumbnailer asks: the plugin reduces while reading, Qt's BMP reader
    reads the whole picture and Qt scales it afterwards.

Each gives the read's time inside the process, the process's wall time
from spawn to exit and its peak resident memory (GNU time's %M), also
less the peak of the same program reading a 1 x 1 BID file (Qt's
libraries alone, which neither reader goes below). The runs of the two formats alternate; the medians are
printed with their ratios; a reader that refuses a picture (Qt 6's BMP reader,
the 9999 x 9999 one, beyond its allocation limit) gets a row with its
message instead. The pictures are those of bench/thumbnail.py.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from thumbnail import (SIZES, print_run_notes, run_child, run_child_or_error, write_bid,  # noqa: E402
                       write_pair)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/dev", help="the dev build tree (default build/dev)")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--qt", default="5", choices=["5", "6"], help="Qt major version (default 5)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    dotsout = build / "dotsout"
    reader = build / "qt" / ("dots_qt%s_read_time" % args.qt)
    plugins = build / "qt" / ("qt%s" % args.qt) / "plugins"
    for needed in (dotsout, reader, plugins / "imageformats" / "dots_bid.so"):
        if not needed.exists():
            sys.exit("%s is missing: build the dev preset with Qt %s first" % (needed, args.qt))
    environment = dict(os.environ, QT_PLUGIN_PATH=str(plugins), QT_QPA_PLATFORM="offscreen")

    folder = pathlib.Path(tempfile.mkdtemp(prefix="dots-qt-bench-"))
    try:
        tiny = folder / "tiny.bid"
        write_bid(tiny, 1, 1)
        base = statistics.median(run_child([str(reader), str(tiny)], environment)[1]
                                 for _ in range(args.runs))
        print("Qt %s; a 1 x 1 read peaks at %.1f MiB (the libraries alone)\n" % (args.qt, base / 1024))
        print("| picture | read | measure | BID plugin | BMP reader | BID / BMP |")
        print("|---|---|---|---:|---:|---:|")
        for width, height in SIZES:
            files = write_pair(folder, dotsout, width, height)
            for read, extra, size in (("full", [], (width, height)), ("256", ["256"], (256, 256))):
                runs = {kind: [] for kind in files}
                refused = {}
                for _ in range(args.runs):
                    for kind, path in files.items():
                        if kind in refused:
                            continue
                        result, error = run_child_or_error([str(reader), str(path)] + extra,
                                                           environment)
                        if result is None:
                            refused[kind] = " ".join(error.split()) or "no message"
                            continue
                        wall, rss, text = result
                        seconds, got_width, got_height, _ = text.split()
                        if (int(got_width), int(got_height)) != size:
                            sys.exit("%s read as %sx%s" % (path, got_width, got_height))
                        runs[kind].append((float(seconds), wall, rss))
                label = "%d x %d" % (width, height)
                if refused:
                    # Qt 6 refuses pictures beyond its allocation limit
                    # (QImageReader::allocationLimit(), 128 MiB in Debian
                    # 12's Qt 6.4): its BMP reader the 9999 x 9999 one. A
                    # row gives the refusal, and the other sizes go on.
                    cells = ["refused: %s" % refused[k] if k in refused else
                             "read in %.1f ms" % (statistics.median(r[0] for r in runs[k]) * 1000)
                             for k in files]
                    print("| %s | %s | read time (ms) | %s | %s | - |"
                          % (label, read, cells[0], cells[1]))
                    continue
                for measure, index, scale, digits in (("read time (ms)", 0, 1000, 1),
                                                      ("wall time (ms)", 1, 1000, 1),
                                                      ("peak RSS (MiB)", 2, 1 / 1024, 1)):
                    b, m = (statistics.median(r[index] for r in runs[k]) * scale for k in files)
                    print("| %s | %s | %s | %.*f | %.*f | %.2f |"
                          % (label, read, measure, digits, b, digits, m, b / m))
                b, m = (statistics.median(r[2] for r in runs[k]) / 1024 - base / 1024 for k in files)
                print("| %s | %s | peak RSS above the 1 x 1 read (MiB) | %.1f | %.1f | %.2f |"
                      % (label, read, b, m, b / m if m > 0 else float("nan")))
    finally:
        shutil.rmtree(folder)
    print_run_notes(args.runs)


if __name__ == "__main__":
    main()

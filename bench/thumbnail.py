#!/usr/bin/env python3
"""Thumbnails and full-size loads of BID files through the GdkPixbuf loader,
against the same pictures as BMP files (dotsout's output) through
GdkPixbuf's own BMP loader: what a desktop does today after converting.

    python3 bench/thumbnail.py [--build build/dev] [--runs 7] [--before BUILD]

For each picture size (9999 x 9999, the largest a BID header holds, and
2480 x 3508, an A4 page at 300 dpi):

  - `gdk-pixbuf-thumbnailer -s 256` on the BID file and on the BMP file,
    as the thumbnailer entry runs it: wall time and peak resident memory
    of the process (GNU time's %M);
  - a full-size load, gdk_pixbuf_new_from_file() (dots_pixbuf_load_time
    of the build tree), timed inside the process.

Both formats load with the build tree's loader cache and MIME database
(desktop/), so the one difference is the loader. The runs of the two
formats alternate; the medians are printed with their ratios. The
pictures are text-like: rows of a few patterns, mostly white.

Then how far the thumbnails of the 2480 x 3508 page (181 x 256) are from
the exact area average of the picture, in grey levels (largest and mean
difference, worked out here with numpy): gdk-pixbuf-thumbnailer and a Qt
5 read asked for 181 x 256 (dots_qt5_read_time, which saves what it
read), each on the BID file and on dotsout's BMP. With --before, the
same for the loader and the Qt plugin of another build tree (an earlier
version, built with the dev preset), side by side.
"""
import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import picture_files  # noqa: E402

SIZES = [(9999, 9999), (2480, 3508)]


def write_bid(path, width, height):
    row = picture_files.row_length(width)
    rnd = random.Random(width * 10000 + height)
    patterns = [bytes(rnd.choice([0, 0, 0, 0, 0, 0xFF, 0x0F, 0x3C, 0x81]) for _ in range(row))
                for _ in range(16)]
    blank = bytes(row)
    with open(path, "wb") as f:
        f.write(picture_files.bid_header(width, height))
        for y in range(height):
            # Lines of "text" 24 rows high with 12 blank rows between them.
            f.write(patterns[(y // 3) % 16] if y % 36 < 24 else blank)


def write_pair(folder, dotsout, width, height):
    """The picture of that size as a BID file in `folder` and dotsout's BMP
    of it beside it: {"bid": path, "bmp": path}."""
    bid = folder / ("p%dx%d.bid" % (width, height))
    write_bid(bid, width, height)
    subprocess.run([str(dotsout), str(bid)], check=True)
    return {"bid": bid, "bmp": bid.with_suffix(".bmp")}


def run_child(command, environment):
    """(seconds, peak RSS in KiB, standard output) of one run of `command`.

    The peak is taken by GNU time (package time) where it is installed:
    Linux keeps a process's peak RSS across exec, so a child forked from
    this Python process would count Python's own memory too. A run that
    fails ends the benchmark."""
    result, error = run_child_or_error(command, environment)
    if result is None:
        sys.exit("failed: %s\n%s" % (" ".join(command), error))
    return result


def run_child_or_error(command, environment):
    """run_child's result and None, or None and the standard error of a run
    that failed."""
    report = tempfile.NamedTemporaryFile(prefix="dots-time-", delete=False)
    report.close()
    wrapped = command
    if GNU_TIME:
        wrapped = [GNU_TIME, "-f", "%M", "-o", report.name] + command
    start = time.perf_counter()
    child = subprocess.Popen(wrapped, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    out, err = child.communicate()
    seconds = time.perf_counter() - start
    if child.returncode != 0:
        os.unlink(report.name)
        return None, err.decode(errors="replace")
    rss = 0
    if GNU_TIME:
        rss = int(pathlib.Path(report.name).read_text().split()[-1])
    os.unlink(report.name)
    return (seconds, rss, out.decode()), None


GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def print_run_notes(runs):
    """The lines under a table of BID against BMP runs."""
    print("\nmedians of %d runs each; BID and BMP runs alternate" % runs)
    if not GNU_TIME:
        print("peak RSS not measured: /usr/bin/time (package time) is missing")


def picture_white(path):
    """The BID file's pixels as a height x width array, 1.0 where white."""
    import numpy
    data = pathlib.Path(path).read_bytes()
    width, height = int(data[0:4]), int(data[5:9])
    row = picture_files.row_length(width)
    bits = numpy.frombuffer(data[32:32 + row * height], dtype=numpy.uint8).reshape(height, row)
    return 1.0 - numpy.unpackbits(bits, axis=1)[:, :width].astype(numpy.float64)


def overlaps(size, out):
    """out x size: the overlap of picture pixel x, [x, x + 1), with reduced
    pixel j, [j * size / out, (j + 1) * size / out)."""
    import numpy
    scale = size / out
    x = numpy.arange(size, dtype=numpy.float64)[None, :]
    j = numpy.arange(out, dtype=numpy.float64)[:, None]
    return numpy.clip(numpy.minimum(x + 1, (j + 1) * scale) - numpy.maximum(x, j * scale), 0, None)


def area_average(white, out_width, out_height):
    """The exact area average at out_width x out_height, 0 to 255."""
    height, width = white.shape
    across = overlaps(width, out_width)
    down = overlaps(height, out_height)
    return 255.0 * (down @ white @ across.T) / ((width / out_width) * (height / out_height))


def grey_levels(png):
    """The grey levels of a thumbnail (its first channel; the others are
    the same for a grey picture)."""
    import numpy
    from PIL import Image
    with Image.open(png) as image:
        return numpy.asarray(image.convert("RGB"), dtype=numpy.float64)[:, :, 0]


def error_figures(folder, files, trees, thumbnailer, qt_reader):
    """Rows of (reader, tree, file kind, max, mean) for the thumbnails of
    the picture of `files` against the exact area average."""
    import numpy
    white = picture_white(files["bid"])
    rows = []
    for label, environment, qt_path in trees:
        for kind, path in files.items():
            if kind == "bmp" and label != trees[0][0]:
                continue  # the BMP path is GdkPixbuf's and Qt's own, whatever the tree
            made = []
            out = folder / ("error-%s.png" % kind)
            run_child([thumbnailer, "-s", "256", path.as_uri(), str(out)], environment)
            made.append(("gdk-pixbuf-thumbnailer -s 256", grey_levels(out)))
            out.unlink()
            if qt_reader is not None and qt_path is not None:
                qt_environment = dict(environment, QT_PLUGIN_PATH=str(qt_path),
                                      QT_QPA_PLATFORM="offscreen")
                size = "%dx%d" % made[0][1].shape[::-1]
                run_child([str(qt_reader), str(path), size, str(out)], qt_environment)
                made.append(("Qt 5, scaled size " + size, grey_levels(out)))
                out.unlink()
            for reader, got in made:
                model = area_average(white, got.shape[1], got.shape[0])
                difference = numpy.abs(got - model)
                rows.append((reader, label if kind == "bid" else "-", kind.upper(),
                             float(difference.max()), float(difference.mean()),
                             "%d x %d" % (got.shape[1], got.shape[0])))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/dev", help="the dev build tree (default build/dev)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--before", help="another dev build tree (an earlier version) whose loader "
                        "and Qt plugin get error figures too")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    dotsout = build / "dotsout"
    load_time = build / "desktop" / "dots_pixbuf_load_time"
    cache = build / "desktop" / "loaders.cache"
    mime = build / "desktop" / "share"
    for needed in (dotsout, load_time, cache, mime / "mime" / "mime.cache"):
        if not needed.exists():
            sys.exit("%s is missing: build the dev preset with the GdkPixbuf loader first" % needed)
    thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
    if thumbnailer is None:
        sys.exit("gdk-pixbuf-thumbnailer is missing (apt-get install libgdk-pixbuf2.0-bin)")
    environment = dict(os.environ, GDK_PIXBUF_MODULE_FILE=str(cache),
                       XDG_DATA_DIRS="%s:/usr/local/share:/usr/share" % mime)

    folder = pathlib.Path(tempfile.mkdtemp(prefix="dots-thumbnail-bench-"))
    try:
        print("| picture | measure | BID loader | BMP loader | BID / BMP |")
        print("|---|---|---:|---:|---:|")
        for width, height in SIZES:
            files = write_pair(folder, dotsout, width, height)
            thumbs = {"bid": [], "bmp": []}
            loads = {"bid": [], "bmp": []}
            for _ in range(args.runs):
                for kind, path in files.items():
                    out = folder / ("thumb-%s.png" % kind)
                    thumbs[kind].append(run_child(
                        [thumbnailer, "-s", "256", path.as_uri(), str(out)], environment)[:2])
                    if not out.exists():
                        sys.exit("no thumbnail of %s" % path)
                    out.unlink()
                for kind, path in files.items():
                    _, rss, text = run_child([str(load_time), str(path)], environment)
                    seconds, got_width, got_height = text.split()
                    if (int(got_width), int(got_height)) != (width, height):
                        sys.exit("%s loaded as %sx%s" % (path, got_width, got_height))
                    loads[kind].append((float(seconds), rss))
            label = "%d x %d" % (width, height)
            rows = [
                ("thumbnail 256: time (s)", [statistics.median(t for t, _ in thumbs[k]) for k in files]),
                ("thumbnail 256: peak RSS (MiB)",
                 [statistics.median(r for _, r in thumbs[k]) / 1024 for k in files]),
                ("full-size load: time (s)", [statistics.median(t for t, _ in loads[k]) for k in files]),
                ("full-size load: peak RSS (MiB)",
                 [statistics.median(r for _, r in loads[k]) / 1024 for k in files]),
            ]
            for measure, (b, m) in rows:
                digits = 3 if "time" in measure else 1
                print("| %s | %s | %.*f | %.*f | %.2f |" % (label, measure, digits, b, digits, m, b / m))
        print_run_notes(args.runs)

        qt_reader = build / "qt" / "dots_qt5_read_time"
        if not qt_reader.exists():
            qt_reader = None
            print("\nno Qt figures: %s is missing" % (build / "qt" / "dots_qt5_read_time"))
        trees = [("this build", environment, build / "qt" / "qt5" / "plugins")]
        if args.before:
            before = pathlib.Path(args.before).resolve()
            trees.append(("--before", dict(environment, GDK_PIXBUF_MODULE_FILE=str(
                before / "desktop" / "loaders.cache")), before / "qt" / "qt5" / "plugins"))
        width, height = SIZES[1]
        files = write_pair(folder, dotsout, width, height)
        print("\nThumbnails of the %d x %d picture against its exact area average, in grey "
              "levels:\n" % (width, height))
        print("| reader | loader or plugin | file | size | max | mean |")
        print("|---|---|---|---|---:|---:|")
        for reader, label, kind, worst, mean, size in error_figures(
                folder, files, trees, thumbnailer, qt_reader):
            print("| %s | %s | %s | %s | %.1f | %.2f |" % (reader, label, kind, size, worst, mean))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()

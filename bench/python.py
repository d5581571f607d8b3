#!/usr/bin/env python3
"""Benchmark of the Python module dots against the programs, side by side.

In interleaved rounds (each command once a round, the order rotated), the
medians of:

- many small files (10,000 pictures of 64 x 48, outputs replaced): a Python
  process converting them all on one core (bid_to_bmp with the files read
  and written by Python, the output written over the old one or, as
  dotsout does, as a new file renamed over it; bid_file_to_bmp() per file;
  and dots.dotsout() per file) against dotsout run once per file on one
  core (the README's chunked xargs line with -P1); on every core, thread
  pools (the bid_to_bmp loop, bid_file_to_bmp) and a multiprocessing pool
  in one process against the README's xargs line (-P nproc), and a Dask
  bag where python3-dask is installed;
- the same files with the outputs created: the bid_to_bmp and
  bid_file_to_bmp loops and dotsout per file on one core, every output
  removed before each run (untimed);
- one 9999 x 9999 picture: read, bid_to_bmp and write in a running process,
  and bid_file_to_bmp(), against the dotsout process, spawn to exit;
- Image.open(...).load() of a BID file through dots.pillow against Pillow's
  own BMP reader on dotsout's BMP of it.

Every output exists before the first timed run, and every input has been
read once, so that each run of the rounds finds the same files in the same
state: the outputs to replace (or, for the created runs, none), the inputs
in the page cache.

Targets (printed met or MISSED): one core at most 0.15 x dotsout; 9999 x 9999
at most 1.5 x dotsout; Pillow's BID load at most 1.0 x its BMP load.

Usage: /usr/bin/python3 bench/python.py [--build build/dev] [--files 10000]
       [--rounds 5]   (the module from BUILD/python, the programs from BUILD)
"""
import argparse
import os
import pathlib
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
import picture_files  # noqa: E402

XARGS = ("find tree -name '*.bid' -print0 | xargs -0 -n100 -P{jobs} "
         "sh -c 'r=0; for f; do dotsout \"$f\" || r=1; done; exit $r' sh")

# The Python side of the small-file runs: the file list from stdin's
# argument, the way to convert as the first argument.
WORKER = r'''
import os, sys, pathlib
import dots
how, listing = sys.argv[1], sys.argv[2]
names = pathlib.Path(listing).read_text().split("\n")

def convert(name):
    with open(name, "rb") as f:
        data = f.read()
    with open(name[:-4] + ".bmp", "wb") as f:
        f.write(dots.bid_to_bmp(data))

def convert_renamed(name):
    # As dotsout replaces a file: a new file beside it, renamed over it.
    with open(name, "rb") as f:
        data = f.read()
    out = name[:-4] + ".bmp"
    with open(out + ".part", "wb") as f:
        f.write(dots.bid_to_bmp(data))
    os.replace(out + ".part", out)

def convert_chunk(chunk):
    for name in chunk:
        convert(name)

def convert_files(chunk):
    for name in chunk:
        dots.bid_file_to_bmp(name, name[:-4] + ".bmp")

if how == "loop":
    for name in names:
        convert(name)
elif how == "renamed":
    for name in names:
        convert_renamed(name)
elif how == "files":
    convert_files(names)
elif how == "dotsout":
    for name in names:
        dots.dotsout(name)
elif how == "threads":
    import concurrent.futures
    chunks = [names[i:i + 100] for i in range(0, len(names), 100)]
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        list(pool.map(convert_chunk, chunks))
elif how == "threads-files":
    import concurrent.futures
    chunks = [names[i:i + 100] for i in range(0, len(names), 100)]
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        list(pool.map(convert_files, chunks))
elif how == "processes":
    import multiprocessing
    jobs = len(os.sched_getaffinity(0))
    chunks = [names[i:i + 100] for i in range(0, len(names), 100)]
    with multiprocessing.Pool(jobs) as pool:
        pool.map(convert_chunk, chunks)
elif how == "dask":
    import dask.bag
    jobs = len(os.sched_getaffinity(0))
    dask.bag.from_sequence(names, npartitions=jobs * 4).map(convert).compute(
        scheduler="processes", num_workers=jobs)
'''


def timed(command, env=None, cwd=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, cwd=cwd, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def interleaved(commands, rounds):
    """name -> list of seconds; each command once a round, order rotated."""
    times = {name: [] for name, _ in commands}
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for name, run in order:
            times[name].append(run())
    return times


def idlest(cores):
    """The core of `cores` that was idle the longest over one second, for
    the one-core runs on a shared machine."""
    def idle():
        times = {}
        for line in pathlib.Path("/proc/stat").read_text().splitlines():
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0] != "cpu":
                times[int(fields[0][3:])] = int(fields[4])
        return times
    try:
        before = idle()
        time.sleep(1)
        after = idle()
        return max(cores, key=lambda c: after.get(c, 0) - before.get(c, 0))
    except (OSError, ValueError, IndexError):
        return cores[-1]


def verdict(value, target):
    shown = float("%.2f" % value)
    return "met" if shown <= target else "MISSED by %.0f%%" % ((shown / target - 1) * 100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(HERE.parent / "build" / "dev"))
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    dotsout = build / "dotsout"
    env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONDONTWRITEBYTECODE="1",
               PATH="%s:%s" % (build, os.environ.get("PATH", "")))
    sys.path.insert(0, str(build / "python"))
    import dots
    import dots.pillow  # noqa: F401
    from PIL import Image
    import warnings
    # 9999 x 9999 is above Pillow's warning limit, for BID and BMP alike.
    warnings.simplefilter("ignore", Image.DecompressionBombWarning)

    cores = sorted(os.sched_getaffinity(0))
    one = str(idlest(cores))
    python = sys.executable
    try:
        import dask.bag  # noqa: F401
        have_dask = True
    except ImportError:
        have_dask = False

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="dots-python-bench-"))
    try:
        rng = random.Random(64)
        tree = scratch / "tree"
        names = []
        for i in range(args.files):
            folder = tree / ("d%d" % (i % 16))
            folder.mkdir(parents=True, exist_ok=True)
            path = folder / ("f%d.bid" % i)
            path.write_bytes(picture_files.bid_file(64, 48, rng.randbytes(8 * 48)))
            names.append(str(path))
        listing = scratch / "names.txt"
        listing.write_text("\n".join(names))
        # The module's output is dotsout's, byte for byte, before anything is timed.
        subprocess.run([str(dotsout), names[0]], check=True)
        assert pathlib.Path(names[0][:-4] + ".bmp").read_bytes() == dots.bid_to_bmp(
            pathlib.Path(names[0]).read_bytes())
        # Every output made and every input read before the rounds: the
        # first timed run replaces as the others do.
        for name in names:
            pathlib.Path(name[:-4] + ".bmp").write_bytes(
                dots.bid_to_bmp(pathlib.Path(name).read_bytes()))

        def remove_outputs():
            for name in names:
                os.unlink(name[:-4] + ".bmp")

        def created(run):
            def timed_run():
                remove_outputs()
                try:
                    return run()
                finally:
                    # The next run finds the outputs it replaces.
                    for name in names:
                        out = pathlib.Path(name[:-4] + ".bmp")
                        if not out.exists():
                            out.write_bytes(dots.bid_to_bmp(pathlib.Path(name).read_bytes()))
            return timed_run

        def worker(how, pin=None):
            command = [python, "-c", WORKER, how, str(listing)]
            if pin is not None:
                command = ["taskset", "-c", pin] + command
            return lambda: timed(command, env=env)

        def shell(jobs, pin=None):
            command = ["sh", "-c", XARGS.format(jobs=jobs)]
            if pin is not None:
                command = ["taskset", "-c", pin] + command
            return lambda: timed(command, env=env, cwd=scratch)

        small = [
            ("one core: bid_to_bmp loop", worker("loop", one)),
            ("one core: bid_to_bmp loop, renamed over", worker("renamed", one)),
            ("one core: bid_file_to_bmp loop", worker("files", one)),
            ("one core: dots.dotsout() per file", worker("dotsout", one)),
            ("one core: dotsout per file (xargs -P1)", shell(1, one)),
            ("created, one core: bid_to_bmp loop", created(worker("loop", one))),
            ("created, one core: bid_file_to_bmp loop", created(worker("files", one))),
            ("created, one core: dotsout per file (xargs -P1)", created(shell(1, one))),
            ("every core: thread pool", worker("threads")),
            ("every core: thread pool, bid_file_to_bmp", worker("threads-files")),
            ("every core: multiprocessing pool", worker("processes")),
            ("every core: README's xargs line", shell("\"$(nproc)\"")),
        ]
        if have_dask:
            small.append(("every core: Dask bag (processes)", worker("dask")))
        print("%d files of 64 x 48, %d rounds, %d cores (one core: cpu %s) ..." % (
            args.files, args.rounds, len(cores), one), file=sys.stderr)
        small_times = interleaved(small, args.rounds)

        # 9999 x 9999: in a running process against the program's run.
        big = scratch / "big.bid"
        big.write_bytes(picture_files.bid_file(9999, 9999, rng.randbytes(1250 * 9999)))
        big_bmp = scratch / "big.bmp"
        module_out = scratch / "module.bmp"

        def module_big():
            start = time.perf_counter()
            data = big.read_bytes()
            out = dots.bid_to_bmp(data)
            module_out.write_bytes(out)
            return time.perf_counter() - start

        file_out = scratch / "file.bmp"

        def file_big():
            start = time.perf_counter()
            dots.bid_file_to_bmp(big, file_out)
            return time.perf_counter() - start

        def convert_only_big(data=big.read_bytes()):
            start = time.perf_counter()
            dots.bid_to_bmp(data)
            return time.perf_counter() - start

        print("9999 x 9999 ...", file=sys.stderr)
        big_times = interleaved([
            ("bid_to_bmp: read, convert, write", module_big),
            ("bid_file_to_bmp", file_big),
            ("bid_to_bmp alone (bytes in memory)", convert_only_big),
            ("dotsout, spawn to exit", lambda: timed([str(dotsout), str(big)])),
        ], max(args.rounds * 3, 9))
        assert module_out.read_bytes() == big_bmp.read_bytes() == file_out.read_bytes()

        # Threads on pages (2480 x 3508, 1.1 MB each) in memory: the lock
        # is released while each converts.
        import concurrent.futures
        page = picture_files.bid_file(2480, 3508, rng.randbytes(310 * 3508))
        pages = [page] * (4 * len(cores))
        pool = concurrent.futures.ThreadPoolExecutor(len(cores))
        print("pages in threads ...", file=sys.stderr)

        def pages_in(run):
            def timed_run():
                start = time.perf_counter()
                run()
                return time.perf_counter() - start
            return timed_run
        page_times = interleaved([
            ("one thread", pages_in(lambda: [dots.bid_to_bmp(p) for p in pages])),
            ("thread pool, every core", pages_in(lambda: list(pool.map(dots.bid_to_bmp, pages)))),
        ], max(args.rounds * 3, 9))
        pool.shutdown()

        # Pillow: BID through the plugin against BMP through Pillow's reader.
        pillow = []
        for width, height in ((9999, 9999), (2480, 3508), (64, 48)):
            bid = scratch / ("p%dx%d.bid" % (width, height))
            bid.write_bytes(picture_files.bid_file(
                width, height, rng.randbytes(picture_files.row_length(width) * height)))
            subprocess.run([str(dotsout), str(bid)], check=True)
            bmp = bid.with_suffix(".bmp")

            def load(path):
                def run():
                    start = time.perf_counter()
                    with Image.open(path) as im:
                        im.load()
                    return time.perf_counter() - start
                return run
            with Image.open(bid) as a, Image.open(bmp) as b:
                assert a.tobytes() == b.convert("1").tobytes()
            repeat = 1 if width > 1000 else 200
            label = "%dx%d" % (width, height)

            def many(run, n=repeat):
                return lambda: sum(run() for _ in range(n)) / n
            pillow.append((label, interleaved([
                ("BID", many(load(bid))), ("BMP", many(load(bmp)))], max(args.rounds * 3, 9))))
    finally:
        shutil.rmtree(scratch)

    median = {name: statistics.median(t) for name, t in small_times.items()}
    base = median["one core: dotsout per file (xargs -P1)"]
    xargs = median["every core: README's xargs line"]
    print()
    print("%d files of 64 x 48 (outputs replaced, or created where said), %d rounds, "
          "medians; %d cores:" % (args.files, args.rounds, len(cores)))
    print()
    print("| run | s | ms per file | x dotsout, one core (created: created) "
          "| x xargs line, every core |")
    print("|---|---:|---:|---:|---:|")
    created_base = median["created, one core: dotsout per file (xargs -P1)"]
    for name, value in median.items():
        against = created_base if name.startswith("created") else base
        print("| %s | %.2f | %.3f | %.3f | %.2f |" % (
            name, value, value / args.files * 1e3, value / against, value / xargs))
    big_median = {name: statistics.median(t) for name, t in big_times.items()}
    dotsout_big = big_median["dotsout, spawn to exit"]
    print()
    print("9999 x 9999, medians:")
    print()
    print("| run | ms | x dotsout |")
    print("|---|---:|---:|")
    for name, value in big_median.items():
        print("| %s | %.1f | %.2f |" % (name, value * 1e3, value / dotsout_big))
    page_median = {name: statistics.median(t) for name, t in page_times.items()}
    print()
    print("%d pages of 2480 x 3508 through bid_to_bmp in memory, medians:" % len(pages))
    print()
    print("| run | ms | ms a page | speed-up |")
    print("|---|---:|---:|---:|")
    for name, value in page_median.items():
        print("| %s | %.1f | %.2f | %.1f |" % (name, value * 1e3, value / len(pages) * 1e3,
                                             page_median["one thread"] / value))
    print()
    print("Image.open(...).load(), medians:")
    print()
    print("| picture | BID (dots.pillow) ms | BMP (Pillow) ms | BID x BMP |")
    print("|---|---:|---:|---:|")
    ratios = {}
    for label, times in pillow:
        a, b = statistics.median(times["BID"]), statistics.median(times["BMP"])
        ratios[label] = a / b
        print("| %s | %.3f | %.3f | %.2f |" % (label, a * 1e3, b * 1e3, a / b))
    print()
    print("targets:")
    for label, loop, against in (
            ("outputs replaced", "one core: bid_to_bmp loop", base),
            ("replaced, renamed over", "one core: bid_to_bmp loop, renamed over", base),
            ("outputs created", "created, one core: bid_to_bmp loop", created_base),
            ("bid_file_to_bmp, replaced", "one core: bid_file_to_bmp loop", base),
            ("bid_file_to_bmp, created", "created, one core: bid_file_to_bmp loop",
             created_base)):
        one_core = median[loop] / against
        print("  one core, the loop x dotsout per file (%s) %.3f <= 0.15 %s" % (
            label, one_core, verdict(one_core, 0.15)))
    big_ratio = big_median["bid_to_bmp: read, convert, write"] / dotsout_big
    print("  9999 x 9999, bid_to_bmp x dotsout %.2f <= 1.5 %s" % (big_ratio, verdict(big_ratio, 1.5)))
    file_ratio = big_median["bid_file_to_bmp"] / dotsout_big
    print("  9999 x 9999, bid_file_to_bmp x dotsout %.2f <= 1.5 %s" % (
        file_ratio, verdict(file_ratio, 1.5)))
    for label, ratio in ratios.items():
        print("  Image.open().load() %s, BID x BMP %.2f <= 1.0 %s" % (
            label, ratio, verdict(ratio, 1.0)))
    if not have_dask:
        print("  (no Dask bag: python3-dask is not installed)")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Wall time, peak memory and system calls of dotsout and dotsin.

Makes pseudo-random pictures of four sizes, converts each in both directions
and prints one table. Every program is timed against `cat input > output` of
the same input, in the same rounds, with the order rotated from round to
round, so that the machine's drift falls on all of them alike. netpbm's
converters (ppmtobmp -bpp=1 from the PBM of the same picture, bmptopnm from
the same BMP, both with -quiet) are timed beside them when installed.

  wall      median of the timed rounds, spawn to exit, in milliseconds
  x cat     that median over the median of cat in the same rounds
  x netpbm  that median over the median of netpbm's converter
  RSS       peak resident set (/usr/bin/time -f %M), the largest of 7 runs
  syscalls  system calls of one run, children included (strace -f -c)
  rounds    timed runs of each program

Before timing, the outputs of dotsout and dotsin are compared byte for byte
with pictures that this script builds itself; a difference ends the run.
The scratch files go to a fresh folder in $TMPDIR (or the system default).

Usage: bench/run.py [--build DIR]... [--budget SECONDS] [--sizes WxH,...]
With no --build, the programs of build/dev are used (configured and built
with the dev preset when missing). Several --build options time several
builds side by side in the same rounds.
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
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_SIZES = [(640, 480), (2480, 3508), (8, 9999), (9999, 9999)]
RSS_RUNS = 7
MIN_ROUNDS = 11
MAX_ROUNDS = 1001
INVERT = bytes(255 - i for i in range(256))


# ---- pictures ---------------------------------------------------------------

def bid_header(width, height):
    header = b"%4dx%4d Bit Image Data     \r\n\x1a" % (width, height)
    assert len(header) == 32
    return header


def le16(value):
    return value.to_bytes(2, "little")


def le32(value):
    return value.to_bytes(4, "little")


def bmp_file(width, height, rows):
    """The 1-bit BMP of the BID rows: bottom row first, inverted, padded."""
    length = (width + 7) // 8
    stride = (length + 3) & ~3
    image_size = stride * height
    header = (b"BM" + le32(image_size + 62) + le16(0) + le16(0) + le32(62) +
              le32(40) + le32(width) + le32(height) + le16(1) + le16(1) +
              le32(0) + le32(image_size) + le32(0) + le32(0) + le32(2) + le32(2) +
              bytes([0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0]))
    inverted = rows.translate(INVERT)
    pad = bytes(stride - length)
    body = b"".join(inverted[r * length:(r + 1) * length] + pad
                    for r in range(height - 1, -1, -1))
    return header + body


def make_pictures(folder, sizes):
    """Writes, per size, the inputs of each program and the expected outputs."""
    pictures = []
    generator = random.Random(20240601)
    for width, height in sizes:
        name = "p%dx%d" % (width, height)
        rows = generator.randbytes((width + 7) // 8 * height)
        bid = bid_header(width, height) + rows
        bmp = bmp_file(width, height, rows)
        # Each program's output lands beside its input, so each direction
        # gets its own folder.
        for sub in ("ref", "out", "in"):
            (folder / sub).mkdir(exist_ok=True)
        (folder / "ref" / (name + ".bid")).write_bytes(bid)
        (folder / "ref" / (name + ".bmp")).write_bytes(bmp)
        (folder / "out" / (name + ".bid")).write_bytes(bid)
        (folder / "in" / (name + ".bmp")).write_bytes(bmp)
        (folder / "ref" / (name + ".pbm")).write_bytes(
            b"P4\n%d %d\n" % (width, height) + rows)
        pictures.append((width, height, name))
    return pictures


# ---- running ----------------------------------------------------------------

class Command:
    def __init__(self, label, argv, stdout_path):
        self.label = label
        self.argv = [str(a) for a in argv]
        self.stdout_path = str(stdout_path) if stdout_path else os.devnull
        self.times = []

    def spawn(self, prefix=()):
        argv = list(prefix) + self.argv
        actions = [(os.POSIX_SPAWN_OPEN, 1, self.stdout_path,
                    os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
        return os.posix_spawn(shutil.which(argv[0]) or argv[0], argv, os.environ,
                              file_actions=actions)

    def run_once(self):
        """Wall time in seconds of one run; a failing run ends the benchmark."""
        start = time.perf_counter()
        pid = self.spawn()
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed: %s" % (self.label, " ".join(self.argv)))
        return elapsed

    def peak_rss_kib(self, time_tool, scratch):
        """The peaks of RSS_RUNS runs, in KiB."""
        # A child's peak includes the memory of the process it was forked
        # from, so it is taken under the small /usr/bin/time, never under
        # this interpreter.
        report = scratch / "rss.txt"
        peaks = []
        for _ in range(RSS_RUNS):
            pid = self.spawn([time_tool, "-f", "%M", "-o", str(report)])
            os.waitpid(pid, 0)
            peaks.append(int(report.read_text().split()[-1]))
        return peaks

    def syscalls(self, strace, scratch):
        report = scratch / "strace.txt"
        report.unlink(missing_ok=True)
        pid = self.spawn([strace, "-f", "-c", "-U", "calls,name", "-o", str(report)])
        os.waitpid(pid, 0)
        if not report.exists():  # strace may not be allowed to trace here
            return None
        for line in report.read_text().splitlines():
            fields = line.split()
            if len(fields) == 2 and fields[1] == "total":
                return int(fields[0])
        return None


def time_interleaved(commands, budget):
    """Rounds of one run of each command, the order rotated every round."""
    for command in commands:  # warm the page cache and the programs
        command.run_once()
    round_time = sum(command.run_once() for command in commands)
    rounds = max(MIN_ROUNDS, min(MAX_ROUNDS, int(budget / max(round_time, 1e-6))))
    for r in range(rounds):
        shift = r % len(commands)
        for command in commands[shift:] + commands[:shift]:
            command.times.append(command.run_once())
    return rounds


# ---- the table --------------------------------------------------------------

def ensure_default_build():
    build = ROOT / "build" / "dev"
    if not ((build / "dotsout").exists() and (build / "dotsin").exists()):
        subprocess.run(["cmake", "--preset", "dev"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "dev", "--target", "dotsout", "dotsin"],
                       cwd=ROOT, check=True)
    return build


def check_outputs(builds, folder, name):
    for label, build in builds:
        for tool, source, target in (("dotsout", "out/%s.bid", "out/%s.bmp"),
                                     ("dotsin", "in/%s.bmp", "in/%s.bid")):
            Command(tool, [build / tool, folder / (source % name)], None).run_once()
            made = (folder / (target % name)).read_bytes()
            expected = (folder / "ref" / (Path(target % name).name)).read_bytes()
            if made != expected:
                sys.exit("%s of %s (%s) differs from the expected picture" % (tool, name, label))


def parse_sizes(text):
    sizes = []
    for item in text.split(","):
        width, height = item.lower().split("x")
        sizes.append((int(width), int(height)))
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="append", type=Path,
                        help="folder holding dotsout and dotsin (repeatable)")
    parser.add_argument("--budget", type=float, default=5.0,
                        help="seconds of timed rounds per picture and direction")
    parser.add_argument("--sizes", type=parse_sizes, default=DEFAULT_SIZES,
                        help="pictures as WxH,WxH,...")
    args = parser.parse_args()

    build_dirs = args.build or [ensure_default_build()]
    builds = []
    for build in build_dirs:
        build = build.resolve()
        label = build.name if len(build_dirs) > 1 else ""
        builds.append((label, build))
    time_tool = shutil.which("time")
    strace = shutil.which("strace")
    netpbm = shutil.which("ppmtobmp") and shutil.which("bmptopnm")

    results = []
    with tempfile.TemporaryDirectory(prefix="dots-bench-") as scratch_name:
        scratch = Path(scratch_name)
        pictures = make_pictures(scratch, args.sizes)
        for width, height, name in pictures:
            check_outputs(builds, scratch, name)
            for direction, tool, peer, source in (
                    ("BID->BMP", "dotsout", ["ppmtobmp", "-quiet", "-bpp=1"], "out/%s.bid"),
                    ("BMP->BID", "dotsin", ["bmptopnm", "-quiet"], "in/%s.bmp")):
                source = scratch / (source % name)
                cat = Command("cat", ["cat", source], scratch / "cat.out")
                ours = [Command(tool + (" [%s]" % label if label else ""),
                                [build / tool, source], None) for label, build in builds]
                peers = []
                if netpbm:
                    peer_input = scratch / "ref" / (name + ".pbm") if tool == "dotsout" else source
                    peers = [Command(peer[0], peer + [peer_input], scratch / "peer.out")]
                commands = [cat] + ours + peers
                rounds = time_interleaved(commands, args.budget)
                cat_median = statistics.median(cat.times)
                peer_median = statistics.median(peers[0].times) if peers else None
                for command in commands:
                    median = statistics.median(command.times)
                    peaks = command.peak_rss_kib(time_tool, scratch) if time_tool else None
                    results.append({
                        "picture": "%dx%d" % (width, height), "direction": direction,
                        "program": command.label, "ours": command in ours,
                        "wall": median * 1e3, "cat": median / cat_median,
                        "netpbm": median / peer_median if peer_median else None,
                        "rss": max(peaks) / 1024 if peaks else None,
                        "rss_median": statistics.median(peaks) / 1024 if peaks else None,
                        "syscalls": command.syscalls(strace, scratch) if strace else None,
                        "rounds": rounds})
                print("  %s %s done" % (name, direction), file=sys.stderr)

    print_machine()
    print_table(results)
    print_targets(results)


def print_machine():
    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    print("%s, %d cores (nproc), %s, Linux %s, scratch files in %s" % (
        time.strftime("%Y-%m-%d"), os.cpu_count() or 0, model, os.uname().release,
        tempfile.gettempdir()))
    print()


def number(value, form="%.2f"):
    return "-" if value is None else form % value


def print_table(results):
    heading = ("picture", "direction", "program", "wall ms", "x cat", "x netpbm",
               "RSS MiB", "syscalls", "rounds")
    rows = [(r["picture"], r["direction"], r["program"], number(r["wall"]), number(r["cat"]),
             number(r["netpbm"]), number(r["rss"]), number(r["syscalls"], "%d"),
             str(r["rounds"])) for r in results]
    widths = [max(len(row[i]) for row in rows + [heading]) for i in range(len(heading))]
    def line(cells):
        return "| " + " | ".join(c.rjust(w) if i >= 3 else c.ljust(w)
                                 for i, (c, w) in enumerate(zip(cells, widths))) + " |"
    print(line(heading))
    print("|" + "|".join("-" * (w + 1) + (":" if i >= 3 else "-")
                         for i, w in enumerate(widths)) + "|")
    for row in rows:
        print(line(row))
    print()


# Limits for dotsout and dotsin; the RSS growth allows for the two stream
# buffers, which a small picture does not fill.
LARGE_PICTURES = ("2480x3508", "9999x9999")
FIXED_BUFFERS_MIB = 0.25


def print_targets(results):
    checks = []
    ours = [r for r in results if r["ours"]]
    for r in ours:
        where = "%s %s %s" % (r["program"], r["picture"], r["direction"])
        if r["picture"] in LARGE_PICTURES:
            checks.append((where, "x cat", r["cat"], 1.3))
            # cat's own ratio to netpbm is the floor that no converter passes.
            cat = [c for c in results if c["program"] == "cat" and
                   c["picture"] == r["picture"] and c["direction"] == r["direction"]]
            checks.append((where, "x netpbm (cat: %s)" % number(cat[0]["netpbm"]),
                           r["netpbm"], 0.3))
        if r["picture"] == "8x9999":
            checks.append((where, "x cat", r["cat"], 2.0))
        checks.append((where, "RSS MiB", r["rss"], 3.0))
        if r["picture"] == "9999x9999":
            checks.append((where, "syscalls", r["syscalls"], 400))
            small = [s for s in ours if s["picture"] == "640x480" and
                     s["program"] == r["program"]]
            if small and r["rss"] is not None:
                # Medians: the resident pages of the shared C library vary
                # from run to run by a few hundred KiB.
                checks.append((where, "RSS growth from 640x480 MiB",
                               r["rss_median"] - small[0]["rss_median"], FIXED_BUFFERS_MIB))
    print("targets:")
    for where, what, value, limit in checks:
        if value is None:
            verdict = "not measured"
        elif value <= limit:
            verdict = "met"
        else:
            verdict = "MISSED by %.0f%%" % ((value / limit - 1) * 100)
        shown = number(value, "%d" if what == "syscalls" else "%.2f")
        print("  %-30s %-28s %6s <= %-5g %s" % (where, what, shown, limit, verdict))


if __name__ == "__main__":
    main()

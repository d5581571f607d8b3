#!/usr/bin/env python3
"""Wall time, peak memory and system calls of dotsout and dotsin.

Makes pseudo-random pictures of four sizes, converts each in both directions
and prints one table. Every program is timed against two floors that copy
the same input into an output and convert nothing: `cat input > output`, and
`dd if=input of=output bs=128k`, which reads and writes the same bytes
through user space 128 KiB at a time, as the programs do. netpbm's
converters (ppmtobmp -bpp=1 from the PBM of the same picture, bmptopnm from
the same BMP, both with -quiet) are timed beside them when installed. All of
them run in the same rounds, the order rotated from round to round, so that
the machine's drift falls on all of them alike.

Each command runs in two output modes, in the same rounds:
  replace   the output file exists before each run (the previous run's)
  fresh     the output file is removed before each run, outside the timed
            window, so that each run creates it

  wall      median of the timed rounds, spawn to exit, in milliseconds
  x cat     that median over the median of cat in the same rounds and mode
  x dd      the same over dd
  x netpbm  the same over netpbm's converter
  RSS       peak resident set (/usr/bin/time -f %M), the largest of 7 runs
  syscalls  system calls of one run, children included (strace -f -c)
  rounds    timed runs of each command

Before timing, the outputs of dotsout and dotsin are compared byte for byte
with pictures that this script builds itself; a difference ends the run.
The scratch files go to a fresh folder in $TMPDIR (or the system default),
or in the folder given with --dir: the file system that holds it is the
one measured, and the machine line names it.
The table and the targets also go to build/bench-results/results.md
(--table), and a chart of the medians against the picture size to
build/bench-results/results.png (--chart), drawn by bench/chart.py with
matplotlib (Debian: python3-matplotlib) in the first python3 that has it.
Both stay in the build folder so that a run leaves the checkout clean;
--chart bench/results.png refreshes the committed chart.

Usage: bench/run.py [--build [NAME=]DIR]... [--output replace|fresh]...
                    [--budget SECONDS] [--sizes WxH,...] [--dir FOLDER]
                    [--chart PNG|none]
                    [--table FILE|none]
With no --build, the programs of build/dev are used (configured and built
with the dev preset when missing). Several --build options time several
builds side by side in the same rounds; each is labelled by its NAME, or
without one by the shortest part of its path that tells it from the others.
"""

import argparse
import contextlib
import io
import json
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
import picture_files  # noqa: E402

DEFAULT_SIZES = [(640, 480), (2480, 3508), (8, 9999), (9999, 9999)]
OUTPUT_MODES = ("replace", "fresh")
RESULTS_DIR = ROOT / "build" / "bench-results"
DEFAULT_CHART = RESULTS_DIR / "results.png"
DEFAULT_TABLE = RESULTS_DIR / "results.md"
RSS_RUNS = 7
MIN_ROUNDS = 11
MAX_ROUNDS = 1001


# ---- pictures ---------------------------------------------------------------

def make_pictures(folder, sizes):
    """Writes, per size, the inputs of each program and the expected outputs."""
    pictures = []
    generator = random.Random(20240601)
    for width, height in sizes:
        name = "p%dx%d" % (width, height)
        rows = generator.randbytes((width + 7) // 8 * height)
        bid = picture_files.bid_file(width, height, rows)
        bmp = picture_files.dotsout_bmp(width, height, rows)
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
    """One program on one input; OUTPUT is the file it writes, STDOUT the
    file its standard output goes to (the same file for cat and netpbm)."""

    def __init__(self, label, argv, output, stdout=None, mode="replace", kind="floor"):
        self.label = label
        self.argv = [str(a) for a in argv]
        self.output = Path(output) if output else None
        self.stdout_path = str(stdout) if stdout else os.devnull
        self.mode = mode
        self.kind = kind  # "floor", "ours" or "peer"
        self.times = []

    def spawn(self, prefix=()):
        argv = list(prefix) + self.argv
        actions = [(os.POSIX_SPAWN_OPEN, 1, self.stdout_path,
                    os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
        return os.posix_spawn(shutil.which(argv[0]) or argv[0], argv, os.environ,
                              file_actions=actions)

    def prepare(self):
        """Before each run, outside the timed window: the output mode."""
        if self.mode == "fresh" and self.output is not None:
            self.output.unlink(missing_ok=True)

    def run_once(self):
        """Wall time in seconds of one run; a failing run ends the benchmark."""
        self.prepare()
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
            self.prepare()
            pid = self.spawn([time_tool, "-f", "%M", "-o", str(report)])
            os.waitpid(pid, 0)
            peaks.append(int(report.read_text().split()[-1]))
        return peaks

    def syscalls(self, strace, scratch):
        report = scratch / "strace.txt"
        report.unlink(missing_ok=True)
        self.prepare()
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


# ---- builds -----------------------------------------------------------------

def ensure_default_build():
    build = ROOT / "build" / "dev"
    if not ((build / "dotsout").exists() and (build / "dotsin").exists()):
        subprocess.run(["cmake", "--preset", "dev"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "dev", "--target", "dotsout", "dotsin"],
                       cwd=ROOT, check=True)
    return build


def parse_build(text):
    """NAME=DIR or DIR; a NAME holds no slash."""
    name, sep, folder = text.partition("=")
    if sep and name and "/" not in name:
        return name, Path(folder)
    return None, Path(text)


def default_labels(paths):
    """For each path, its last components that tell it from the others,
    once those that all of them end with are left out: .../main/build/dev
    and .../old/build/dev give "main" and "old", build/dev and
    build/package give "dev" and "package"."""
    parts = [p.parts for p in paths]
    if len(parts) < 2:
        return [""] * len(parts)
    # Components shared at the end by all of the paths say nothing.
    common_tail = 0
    while (all(len(p) > common_tail for p in parts) and
           len({p[len(p) - 1 - common_tail] for p in parts}) == 1):
        common_tail += 1
    labels = []
    for i, p in enumerate(parts):
        body = p[:len(p) - common_tail] or p
        others = [q[:len(q) - common_tail] or q for j, q in enumerate(parts) if j != i]
        label = None
        for length in range(1, len(body) + 1):
            candidate = body[len(body) - length:]
            if all(tuple(q[len(q) - length:]) != tuple(candidate) for q in others):
                label = "/".join(candidate).lstrip("/") or "/"
                break
        labels.append(label or str(paths[i]))
    # Two paths that name the same folder still get two labels.
    seen = {}
    for i, label in enumerate(labels):
        if label in seen:
            labels[i] = "%s#%d" % (label, i + 1)
        seen[label] = i
    return labels


def resolve_builds(options):
    if not options:
        return [("", ensure_default_build())]
    parsed = [parse_build(text) for text in options]
    paths = [folder.resolve() for _, folder in parsed]
    for folder in paths:
        for tool in ("dotsout", "dotsin"):
            if not (folder / tool).exists():
                sys.exit("%s: no %s there" % (folder, tool))
    labels = default_labels(paths)
    builds = [(name or label, folder)
              for (name, _), label, folder in zip(parsed, labels, paths)]
    names = [label for label, _ in builds]
    if len(set(names)) != len(names):
        sys.exit("two builds have the same label: %s" % ", ".join(names))
    return builds


# ---- measuring --------------------------------------------------------------

def check_outputs(builds, folder, name):
    for label, build in builds:
        for tool, source, target in (("dotsout", "out/%s.bid", "out/%s.bmp"),
                                     ("dotsin", "in/%s.bmp", "in/%s.bid")):
            Command(tool, [build / tool, folder / (source % name)], None).run_once()
            made = (folder / (target % name)).read_bytes()
            expected = (folder / "ref" / (Path(target % name).name)).read_bytes()
            if made != expected:
                sys.exit("%s of %s (%s) differs from the expected picture" % (tool, name, label))


def commands_for(scratch, name, tool, peer, source, output, builds, modes, netpbm):
    """Each floor, build and peer in each output mode."""
    commands = []
    for mode in modes:
        cat_out = scratch / ("cat-%s.out" % mode)
        dd_out = scratch / ("dd-%s.out" % mode)
        peer_out = scratch / ("peer-%s.out" % mode)
        commands.append(Command("cat", ["cat", source], cat_out, cat_out, mode))
        commands.append(Command("dd", ["dd", "if=%s" % source, "of=%s" % dd_out,
                                       "bs=128k", "status=none"], dd_out, None, mode))
        for index, (label, build) in enumerate(builds):
            # Each build in each mode converts a link to the input in a
            # folder of its own, so that the output it replaces is always
            # the one of its own previous run: on ext4 replacing a file that
            # another program has just written (its data still dirty or under
            # writeback) costs more than replacing one's own of a round ago.
            folder = scratch / "runs" / ("%s-%d-%s" % (tool, index, mode))
            folder.mkdir(parents=True, exist_ok=True)
            private = folder / source.name
            if not private.exists():
                try:
                    os.link(source, private)
                except OSError:
                    shutil.copyfile(source, private)
            commands.append(Command(tool + (" [%s]" % label if label else ""),
                                    [build / tool, private], folder / output.name, None,
                                    mode, "ours"))
        if netpbm:
            peer_input = scratch / "ref" / (name + ".pbm") if tool == "dotsout" else source
            commands.append(Command(peer[0], peer + [peer_input], peer_out, peer_out,
                                    mode, "peer"))
    return commands


def measure(builds, sizes, modes, budget, where=None, with_batch=True):
    time_tool = shutil.which("time")
    strace = shutil.which("strace")
    netpbm = shutil.which("ppmtobmp") and shutil.which("bmptopnm")
    results = []
    with tempfile.TemporaryDirectory(prefix="dots-bench-", dir=where) as scratch_name:
        scratch = Path(scratch_name)
        filesystem = filesystem_type(scratch)
        pictures = make_pictures(scratch, sizes)
        for width, height, name in pictures:
            check_outputs(builds, scratch, name)
            for direction, tool, peer, source, output in (
                    ("BID->BMP", "dotsout", ["ppmtobmp", "-quiet", "-bpp=1"],
                     "out/%s.bid", "out/%s.bmp"),
                    ("BMP->BID", "dotsin", ["bmptopnm", "-quiet"],
                     "in/%s.bmp", "in/%s.bid")):
                commands = commands_for(scratch, name, tool, peer, scratch / (source % name),
                                        scratch / (output % name), builds, modes, netpbm)
                rounds = time_interleaved(commands, budget)
                medians = {(c.label, c.mode): statistics.median(c.times) for c in commands}
                peer_label = peer[0] if netpbm else None
                for command in commands:
                    median = medians[(command.label, command.mode)]
                    def over(label):
                        floor = medians.get((label, command.mode))
                        return median / floor if floor else None
                    peaks = command.peak_rss_kib(time_tool, scratch) if time_tool else None
                    results.append({
                        "picture": "%dx%d" % (width, height), "pixels": width * height,
                        "direction": direction, "output": command.mode,
                        "program": command.label, "kind": command.kind,
                        "wall": median * 1e3, "cat": over("cat"), "dd": over("dd"),
                        "netpbm": over(peer_label) if peer_label else None,
                        "rss": max(peaks) / 1024 if peaks else None,
                        "rss_median": statistics.median(peaks) / 1024 if peaks else None,
                        "syscalls": command.syscalls(strace, scratch) if strace else None,
                        "rounds": rounds})
                print("  %s %s done" % (name, direction), file=sys.stderr)
        batch = measure_batch(builds, scratch, budget) if with_batch else []
    return results, filesystem, batch


# The README's batch line for a tree of small files, and the same loop with
# `cat in > out` in place of the program: what a chunk of files costs
# beyond starting one shell per chunk.
BATCH_FILES = 1500
BATCH_SIZE = (64, 48)
BATCH_LINE = ("find tree -name '*.bid' -print0 | xargs -0 -n100 -P\"$(nproc)\" "
              "sh -c 'r=0; for f; do %s || r=1; done; exit $r' sh")


def measure_batch(builds, scratch, budget):
    """Per small file of the chunked batch: each build against the cat loop,
    in the same interleaved rounds, every output replaced."""
    width, height = BATCH_SIZE
    generator = random.Random(64)
    commands = []
    runs = [("cat", None)] + list(builds)
    for index, (label, build) in enumerate(runs):
        folder = scratch / "batch" / str(index)
        for i in range(BATCH_FILES):
            sub = folder / "tree" / ("d%d" % (i % 12))
            sub.mkdir(parents=True, exist_ok=True)
            (sub / ("f%d.bid" % i)).write_bytes(
                picture_files.bid_file(width, height, generator.randbytes(
                    picture_files.row_length(width) * height)))
        if build is None:
            step = 'cat "$f" > "${f%.bid}.bmp"'
            line = BATCH_LINE % step
            name = "cat loop"
        else:
            line = ("PATH=%s:\"$PATH\"; export PATH; " % shlex.quote(str(build))
                    + BATCH_LINE % 'dotsout "$f"')
            name = "dotsout" + (" [%s]" % label if label else "")
        command = Command(name, ["sh", "-c", "cd %s && %s" % (shlex.quote(str(folder)), line)],
                          None, None, "replace", "floor" if build is None else "ours")
        commands.append(command)
    rounds = time_interleaved(commands, budget)
    floor = statistics.median(commands[0].times)
    return [{"program": c.label, "per_file": statistics.median(c.times) / BATCH_FILES * 1e3,
             "cat": statistics.median(c.times) / floor, "rounds": rounds,
             "kind": c.kind} for c in commands]


def print_batch(batch):
    if not batch:
        return
    print()
    print("%d files of %dx%d through the README's chunked batch line (-n100, -P nproc), "
          "outputs replaced:" % ((BATCH_FILES,) + BATCH_SIZE))
    print()
    print("| program | ms per file | x cat loop | rounds |")
    print("|---|---:|---:|---:|")
    for b in batch:
        print("| %s | %.3f | %.2f | %d |" % (b["program"], b["per_file"], b["cat"], b["rounds"]))
    print()
    print("batch targets:")
    for b in batch:
        if b["kind"] == "ours":
            shown = "%.2f" % b["cat"]
            verdict = ("met" if float(shown) <= BATCH_OVER_CAT else
                       "MISSED by %.0f%%" % ((float(shown) / BATCH_OVER_CAT - 1) * 100))
            print("  %s batch x cat loop %s <= %g %s" % (b["program"], shown, BATCH_OVER_CAT,
                                                        verdict))


def filesystem_type(folder):
    """The type of the file system that holds FOLDER, from /proc/mounts."""
    best, kind = "", "unknown file system"
    try:
        target = str(folder.resolve())
        for line in Path("/proc/mounts").read_text().splitlines():
            fields = line.split()
            if len(fields) >= 3:
                mount = fields[1].replace("\\040", " ")
                if ((target == mount or target.startswith(mount.rstrip("/") + "/"))
                        and len(mount) >= len(best)):
                    best, kind = mount, fields[2]
    except OSError:
        pass
    return kind


# ---- output -----------------------------------------------------------------

def machine_line(filesystem):
    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%s, %d cores (nproc), %s, Linux %s, scratch folder on %s" % (
        time.strftime("%Y-%m-%d"), os.cpu_count() or 0, model, os.uname().release,
        filesystem)


def number(value, form="%.2f"):
    return "-" if value is None else form % value


def print_table(results):
    heading = ("picture", "direction", "output", "program", "wall ms", "x cat", "x dd",
               "x netpbm", "RSS MiB", "syscalls", "rounds")
    right = heading.index("wall ms")
    rows = [(r["picture"], r["direction"], r["output"], r["program"], number(r["wall"]),
             number(r["cat"]), number(r["dd"]), number(r["netpbm"]), number(r["rss"]),
             number(r["syscalls"], "%d"), str(r["rounds"])) for r in results]
    widths = [max(len(row[i]) for row in rows + [heading]) for i in range(len(heading))]
    def line(cells):
        return "| " + " | ".join(c.rjust(w) if i >= right else c.ljust(w)
                                 for i, (c, w) in enumerate(zip(cells, widths))) + " |"
    print(line(heading))
    print("|" + "|".join("-" * (w + 1) + (":" if i >= right else "-")
                         for i, w in enumerate(widths)) + "|")
    for row in rows:
        print(line(row))
    print()


# Limits for dotsout and dotsin; the RSS growth allows for the two stream
# buffers, which a small picture does not fill.
LARGE_PICTURES = ("2480x3508", "9999x9999")
# Replacing an output: at most this many times cat in the same rounds.
REPLACE_OVER_CAT = {"2480x3508": 1.0, "9999x9999": 1.1}
# A fresh output: at most this many times dd (1.0 where not named). At
# 9999 x 9999 the inversion of 12.5 MB alone is some 7 % of the copy.
FRESH_OVER_DD = {"9999x9999": 1.08}
# The chunked batch: at most this many times the same loop running cat.
BATCH_OVER_CAT = 0.8
FIXED_BUFFERS_MIB = 0.25


def print_targets(results):
    checks = []
    ours = [r for r in results if r["kind"] == "ours"]
    def floor_of(r, label):
        return [c for c in results if c["program"] == label and c["output"] == r["output"]
                and c["picture"] == r["picture"] and c["direction"] == r["direction"]][0]
    for r in ours:
        where = "%s %s %s %s" % (r["program"], r["picture"], r["direction"], r["output"])
        if r["output"] == "replace" and r["picture"] in REPLACE_OVER_CAT:
            checks.append((where, "x cat", r["cat"], REPLACE_OVER_CAT[r["picture"]], "%.2f"))
        if r["output"] == "fresh" and r["picture"] != "8x9999":
            checks.append((where, "x dd", r["dd"], FRESH_OVER_DD.get(r["picture"], 1.0), "%.2f"))
        if r["picture"] in LARGE_PICTURES:
            # The floors' own ratios to netpbm, which no converter that
            # writes its output passes.
            checks.append((where, "x netpbm (cat %s, dd %s)" % (
                number(floor_of(r, "cat")["netpbm"]), number(floor_of(r, "dd")["netpbm"])),
                r["netpbm"], 0.3, "%.2f"))
        if r["picture"] == "8x9999":
            checks.append((where, "x cat", r["cat"], 2.0, "%.2f"))
        checks.append((where, "RSS MiB", r["rss"], 3.0, "%.2f"))
        if r["picture"] == "9999x9999":
            checks.append((where, "syscalls", r["syscalls"], 400, "%d"))
            small = [s for s in ours if s["picture"] == "640x480" and
                     s["program"] == r["program"] and s["output"] == r["output"]]
            if small and r["rss"] is not None:
                # Medians: the resident pages of the shared C library vary
                # from run to run by a few hundred KiB.
                checks.append((where, "RSS growth from 640x480 MiB",
                               r["rss_median"] - small[0]["rss_median"], FIXED_BUFFERS_MIB,
                               "%.2f"))
    print("targets:")
    width = max([len(c[0]) for c in checks] + [0])
    for where, what, value, limit, form in checks:
        # The verdict is on the figure as printed, so that a figure never
        # reads as equal to its limit and missed.
        shown = number(value, form)
        if value is None:
            verdict = "not measured"
        elif float(shown) <= limit:
            verdict = "met"
        else:
            verdict = "MISSED by %.0f%%" % ((float(shown) / limit - 1) * 100)
        print("  %-*s %-30s %6s <= %-5g %s" % (width, where, what, shown, limit, verdict))


def write_chart(results, machine, path):
    """bench/chart.py in the first python3 that has matplotlib."""
    if path is None:
        return
    data = {"machine": machine, "results": results}
    candidates = [sys.executable]
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidates.append(os.path.join(folder or ".", "python3"))
    candidates.append("/usr/bin/python3")
    seen = set()
    for interpreter in candidates:
        if not (os.path.isfile(interpreter) and os.access(interpreter, os.X_OK)):
            continue
        real = os.path.realpath(interpreter)
        if real in seen:
            continue
        seen.add(real)
        probe = subprocess.run([interpreter, "-c", "import matplotlib"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            continue
        subprocess.run([interpreter, str(ROOT / "bench" / "chart.py"), "-", str(path)],
                       input=json.dumps(data).encode(), check=True)
        print("chart: %s" % path, file=sys.stderr)
        return
    print("chart: not drawn, no python3 here has matplotlib "
          "(apt-get install python3-matplotlib)", file=sys.stderr)


def parse_sizes(text):
    sizes = []
    for item in text.split(","):
        width, height = item.lower().split("x")
        sizes.append((int(width), int(height)))
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="append",
                        help="[NAME=]DIR: folder holding dotsout and dotsin (repeatable)")
    parser.add_argument("--output", action="append", choices=OUTPUT_MODES,
                        help="output mode (repeatable; default: both)")
    parser.add_argument("--budget", type=float, default=5.0,
                        help="seconds of timed rounds per picture and direction")
    parser.add_argument("--sizes", type=parse_sizes, default=DEFAULT_SIZES,
                        help="pictures as WxH,WxH,...")
    parser.add_argument("--no-batch", action="store_true",
                        help="leave out the chunked batch of small files")
    parser.add_argument("--dir",
                        help="folder on the file system to measure, for the scratch files "
                             "(default: $TMPDIR or the system's temporary folder)")
    parser.add_argument("--chart", default=str(DEFAULT_CHART),
                        help="PNG file for the chart, or none "
                             "(default: build/bench-results/results.png)")
    parser.add_argument("--table", default=str(DEFAULT_TABLE),
                        help="file for the machine line, the table and the targets, or none "
                             "(default: build/bench-results/results.md)")
    args = parser.parse_args()

    builds = resolve_builds(args.build)
    modes = [m for m in OUTPUT_MODES if m in (args.output or OUTPUT_MODES)]
    results, filesystem, batch = measure(builds, args.sizes, modes, args.budget, args.dir,
                                         not args.no_batch)
    machine = machine_line(filesystem)
    report = io.StringIO()
    with contextlib.redirect_stdout(report):
        print(machine)
        print()
        print_table(results)
        print_targets(results)
        print_batch(batch)
    sys.stdout.write(report.getvalue())
    if args.table != "none":
        table = Path(args.table)
        table.parent.mkdir(parents=True, exist_ok=True)
        table.write_text(report.getvalue())
        print("table: %s" % table, file=sys.stderr)
    if args.chart != "none":
        Path(args.chart).parent.mkdir(parents=True, exist_ok=True)
    write_chart(results, machine, None if args.chart == "none" else Path(args.chart))


if __name__ == "__main__":
    main()

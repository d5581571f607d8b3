#!/usr/bin/env python3
"""The page's converter (WebAssembly, under node) against the native programs.

The wasm side is the served page's own module (build/web/site/dots-<hash>.js, made
by the web preset) driven by web/node_convert.mjs in one long-lived node
process, as the page's worker drives it: the file's bytes into the module's
memory, the program's main() there, the output's bytes back to disk. Each
conversion is timed from this script, the request sent to the reply read.
The native side is build/dev's dotsout and dotsin, timed spawn to exit.
Both convert the same pictures, in both directions, in the same rounds,
their order alternating from round to round; the outputs are compared byte
for byte first. The node process's start-up (node, the module compiled and
instantiated, one small conversion) is timed apart: a page pays it once,
not per file.

  wall ms   median of the timed rounds
  x native  the wasm median over the native median of the same rounds

Usage: bench/wasm.py [--dev DIR] [--web DIR] [--sizes WxH,...] [--budget SECONDS]
Needs node 20 or later and both builds (cmake --preset dev, cmake
--workflow --preset web).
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
sys.path.insert(0, str(ROOT / "tests"))
import picture_files  # noqa: E402
DEFAULT_SIZES = [(2480, 3508), (9999, 9999)]
MIN_ROUNDS = 11
MAX_ROUNDS = 501
TARGET = 2.0
NODE = ["node", "--no-experimental-fetch"]


def run_native(program, name):
    started = time.perf_counter()
    pid = os.posix_spawn(program, [program, name], os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s %s failed" % (program, name))
    return elapsed


class WasmConverter:
    def __init__(self, web):
        self.process = subprocess.Popen(
            NODE + [str(ROOT / "web" / "node_convert.mjs"), str(web / "site"), "--serve"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def convert(self, program, path):
        started = time.perf_counter()
        self.process.stdin.write("%s %s\n" % (program, path))
        reply = self.process.stdout.readline()
        elapsed = time.perf_counter() - started
        if reply.strip() != "0":
            sys.exit("wasm %s %s failed: %r" % (program, path, reply))
        return elapsed

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def start_up(web, sample):
    """Spawn to the first reply: node, the module, one small conversion."""
    times = []
    for _ in range(5):
        started = time.perf_counter()
        converter = WasmConverter(web)
        converter.convert("dotsout", sample)
        times.append(time.perf_counter() - started)
        converter.close()
    return statistics.median(times)


def bid_picture(width, height, generator):
    rows = generator.randbytes(picture_files.row_length(width) * height)
    return picture_files.bid_file(width, height, rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dev", default=str(ROOT / "build" / "dev"), help="native build folder")
    parser.add_argument("--web", default=str(ROOT / "build" / "web"), help="web build folder")
    parser.add_argument("--sizes", default=",".join("%dx%d" % s for s in DEFAULT_SIZES))
    parser.add_argument("--budget", type=float, default=5.0,
                        help="seconds of timed rounds per picture and direction")
    args = parser.parse_args()
    dev, web = Path(args.dev).resolve(), Path(args.web).resolve()
    programs = {p: dev / p for p in ("dotsout", "dotsin")}
    modules = sorted((web / "site").glob("dots-*.js"))
    for needed in [*programs.values(), modules[0] if modules else web / "site" / "dots-<hash>.js"]:
        if not needed.exists():
            sys.exit("missing %s: build with cmake --preset dev and cmake --workflow --preset web"
                     % needed)
    if shutil.which("node") is None:
        sys.exit("node is needed")
    sizes = [tuple(int(n) for n in s.split("x")) for s in args.sizes.split(",")]

    scratch = Path(tempfile.mkdtemp(prefix="dots-wasm-bench-"))
    try:
        generator = random.Random(20240601)
        converter = WasmConverter(web)
        rows = []
        for width, height in sizes:
            name = "p%dx%d" % (width, height)
            native, wasm = scratch / ("native-" + name), scratch / ("wasm-" + name)
            native.mkdir()
            wasm.mkdir()
            (native / (name + ".bid")).write_bytes(bid_picture(width, height, generator))
            shutil.copy(native / (name + ".bid"), wasm / (name + ".bid"))
            run_native(str(programs["dotsout"]), str(native / (name + ".bid")))
            shutil.copy(native / (name + ".bmp"), wasm / (name + ".bmp"))
            for program, source, made in (("dotsout", ".bid", ".bmp"), ("dotsin", ".bmp", ".bid")):
                native_in, wasm_in = native / (name + source), wasm / (name + source)
                # Each side writes beside its own input, over its last output.
                check = scratch / "check"
                check.mkdir()
                shutil.copy(native_in, check)
                run_native(str(programs[program]), str(check / (name + source)))
                expected = (check / (name + made)).read_bytes()
                shutil.rmtree(check)
                converter.convert(program, str(wasm_in))
                if (wasm / (name + made)).read_bytes() != expected:
                    sys.exit("the wasm %s output of %s differs from the native one" % (program, name))
                native_times, wasm_times = [], []
                deadline = time.monotonic() + args.budget
                rounds = 0
                while rounds < MAX_ROUNDS and (rounds < MIN_ROUNDS or time.monotonic() < deadline):
                    steps = [lambda: native_times.append(
                                 run_native(str(programs[program]), str(native_in))),
                             lambda: wasm_times.append(converter.convert(program, str(wasm_in)))]
                    for step in (steps if rounds % 2 == 0 else steps[::-1]):
                        step()
                    rounds += 1
                n, w = statistics.median(native_times), statistics.median(wasm_times)
                rows.append(("%dx%d" % (width, height), program, n * 1e3, w * 1e3, w / n, rounds))
        converter.close()
        sample = scratch / "sample.bid"
        shutil.copy(ROOT / "samples" / "sample.bid", sample)
        startup = start_up(web, str(sample))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("%d cores (nproc), node %s" % (os.cpu_count(), subprocess.run(
        ["node", "--version"], capture_output=True, text=True).stdout.strip()))
    print()
    print("| picture   | program | native ms | wasm ms | x native | rounds |")
    print("|-----------|---------|----------:|--------:|---------:|-------:|")
    for picture, program, n, w, ratio, rounds in rows:
        print("| %-9s | %-7s | %9.2f | %7.2f | %8.2f | %6d |" % (picture, program, n, w, ratio, rounds))
    print()
    print("node start-up with the module and one small conversion: %.1f ms (median of 5)"
          % (startup * 1e3))
    met = all(ratio <= TARGET for *_, ratio, _ in rows)
    print("target: wasm per conversion <= %.1f x native: %s" % (TARGET, "met" if met else "MISSED"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Decodes of a 9999 x 9999 BID file through WIC under wine (dots_wic.dll),
against the same picture as dotsout's BMP through wine's own BMP decoder:
what a Windows viewer does today after converting.

    python3 bench/wic.py [--build build/windows] [--dotsout build/dev/dotsout] [--runs 7]
                         [--before BUILD]

Needs the Windows build (.ci/cross.sh windows, or its build step) and the
native dotsout. In a fresh wine prefix (under $TMPDIR) the build's
dots_wic.dll is registered with regsvr32; then, in rounds of a shuffled
order each (after one round that is not counted), each of these runs once
in a process of its own
(build/windows/windows/dots_wic_bench.exe, bench/wic_bench.cpp), timed
inside the process from CreateDecoderFromFilename to the last pixel, with
the peak working set the decode adds:

  fill        no decode: a 9999 x 9999 32bppBGRA buffer allocated and
              filled, the floor of every full-size decode into fresh memory
  BMP native  the BMP's decode itself: frame 0's pixels in the decoder's own
              format (1bppIndexed), whole, into a buffer of the rows' own
              stride
  BID native  the BID file the same way (BlackWhite)
  BMP         the BMP, as a viewer decodes: frame 0, a format converter to
              32bppBGRA, the whole picture into one buffer
  BID         the BID file the same way (the converter from BlackWhite)
  BID direct  the BID frame's IWICBitmapSourceTransform, 32bppBGRA at full size
  BID 256     the same reduced to 256 x 256 (the core's area reduction)

With --before, another Windows build tree's dots_wic.dll (an earlier
version) decodes BID native, BID, BID direct and BID 256 too, in a prefix
of its own where it is registered, in the same rounds and by the same
timing program: the rows marked "before".

The medians are printed with their ratios to the BMP decode of the same
pixel format (BMP native for the native rows, BMP for the others), and
the goals, met or MISSED: BID native at most 0.8 x BMP native's time, BID
and BID direct at most 0.8 x BMP's; BID 256 at most 0.1 x BMP's time and
memory.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

SIDE = 9999


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/windows")
    parser.add_argument("--dotsout", default="build/dev/dotsout")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--before", help="another Windows build tree, decoding beside this one")
    args = parser.parse_args()
    builds = {"": args.build}
    if args.before:
        builds[" before"] = args.before
    # This build's timing program for every row: the trees differ in the
    # DLL that each prefix has registered.
    bench = os.path.abspath(os.path.join(args.build, "windows", "dots_wic_bench.exe"))
    for path in [bench] + [os.path.join(build, "dots_wic.dll") for build in builds.values()]:
        if not os.path.exists(path):
            sys.exit("%s is missing: build the Windows tree (.ci/cross.sh windows)" % path)
    if not os.path.exists(args.dotsout):
        sys.exit("%s is missing: build dotsout" % args.dotsout)
    work = tempfile.mkdtemp(prefix="dots-wic-bench-")
    envs = {mark: dict(os.environ, WINEPREFIX=os.path.join(work, "prefix" + mark.strip()),
                       WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            for mark in builds}
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for mark, env in envs.items():
            dll = os.path.abspath(os.path.join(builds[mark], "dots_wic.dll"))
            os.makedirs(env["WINEPREFIX"])
            subprocess.run(["wineserver", "-p"], env=env, check=True)
            subprocess.run(["wine", "cmd", "/c", "exit"], env=env, **quiet)
            subprocess.run(["wine", "regsvr32", "/s", "Z:" + dll.replace("/", "\\")], env=env,
                           check=True, **quiet)
        rnd = random.Random(SIDE)
        row = (SIDE + 7) // 8
        with open(os.path.join(work, "large.bid"), "wb") as f:
            f.write(b"%4dx%4d Bit Image Data     \r\n\x1a" % (SIDE, SIDE))
            f.write(rnd.randbytes(row * SIDE))
        subprocess.run([args.dotsout, os.path.join(work, "large.bid")], check=True)
        commands = {
            "fill": ("", ["fill", str(SIDE), str(SIDE)]),
            "BMP native": ("", ["native", "large.bmp"]),
            "BMP": ("", ["viewer", "large.bmp"]),
        }
        for mark in builds:
            commands.update({
                "BID native" + mark: (mark, ["native", "large.bid"]),
                "BID" + mark: (mark, ["viewer", "large.bid"]),
                "BID direct" + mark: (mark, ["transform", "large.bid", str(SIDE), str(SIDE)]),
                "BID 256" + mark: (mark, ["transform", "large.bid", "256", "256"]),
            })
        names = list(commands)
        times = {n: [] for n in names}
        memory = {n: [] for n in names}
        sums = {}
        # Round 0 is not counted: a fresh prefix finishes setting itself up
        # in the background during its first programs. Each round runs the
        # decodes in an order of its own, so that none always follows the
        # same one (a 400 MB decode just ended, say).
        order = random.Random(len(names))
        for r in range(args.runs + 1):
            for name in order.sample(names, len(names)):
                mark, words = commands[name]
                out = subprocess.run(["wine", bench] + words, env=envs[mark], cwd=work,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True)
                if out.returncode != 0:
                    sys.exit("%s: %s" % (name, out.stderr.strip()))
                ms, mib, checksum = out.stdout.split()
                sums[name] = checksum
                if r == 0:
                    continue
                times[name].append(float(ms))
                memory[name].append(float(mib))
        for mark in builds:
            if sums["BID native" + mark] != sums["BMP native"]:
                sys.exit("the native decodes differ: %s" % sums)
            if len({sums["BMP"], sums["BID" + mark], sums["BID direct" + mark]}) != 1:
                sys.exit("the full-size decodes differ: %s" % sums)
            if sums["BID 256" + mark] != sums["BID 256"]:
                sys.exit("the reduced decodes differ: %s" % sums)
    finally:
        for env in envs.values():
            subprocess.run(["wineserver", "-k"], env=env, check=False)
            subprocess.run(["wineserver", "-w"], env=env, check=False)
        shutil.rmtree(work, ignore_errors=True)

    t = {n: statistics.median(times[n]) for n in names}
    m = {n: statistics.median(memory[n]) for n in names}
    print("%d x %d, %d runs each, medians" % (SIDE, SIDE, args.runs))
    print()
    # Each row against the BMP decode of its pixel format.
    print("| decode            | ms      | x BMP | MiB added | x BMP | against    |")
    print("|-------------------|--------:|------:|----------:|------:|------------|")
    for n in names:
        b = "BMP native" if "native" in n else "BMP"
        print("| %-17s | %7.1f | %5.2f | %9.1f | %5.3f | %-10s |"
              % (n, t[n], t[n] / t[b], m[n], m[n] / m[b], b))
    print()
    goals = [
        ("BID native at most 0.8 x BMP native's time", t["BID native"] / t["BMP native"], 0.8),
        ("BID at most 0.8 x BMP's time", t["BID"] / t["BMP"], 0.8),
        ("BID direct at most 0.8 x BMP's time", t["BID direct"] / t["BMP"], 0.8),
        ("BID 256 at most 0.1 x BMP's time", t["BID 256"] / t["BMP"], 0.1),
        ("BID 256 at most 0.1 x BMP's memory", m["BID 256"] / m["BMP"], 0.1),
    ]
    for text, ratio, goal in goals:
        print("- %s: %.3f, %s" % (text, ratio, "met" if ratio <= goal else "MISSED"))
    print("- the floor, filling the buffer alone: %.2f x BMP's time" % (t["fill"] / t["BMP"]))
    print("- BID 256 against the native BMP decode: %.2f x its time, %.3f x its memory"
          % (t["BID 256"] / t["BMP native"], m["BID 256"] / m["BMP native"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

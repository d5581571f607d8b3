#!/usr/bin/env python3
"""Chart of a bench/run.py run: wall milliseconds against picture size.

One panel for each direction; one line for each program and floor, solid
for the replace output mode and dashed for fresh. Both axes logarithmic.
bench/run.py calls it with the run's results as JSON on standard input.

Usage: bench/chart.py RESULTS.json|- OUTPUT.png   (needs matplotlib)
"""

import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the back end is chosen)
from matplotlib.ticker import FormatStrFormatter, LogLocator, NullFormatter, NullLocator  # noqa: E402

STYLES = {"replace": "-", "fresh": "--"}
MARKERS = {"floor": "s", "ours": "o", "peer": "^"}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    source = sys.stdin if sys.argv[1] == "-" else open(sys.argv[1], encoding="utf-8")
    data = json.load(source)
    results = data["results"]
    directions = list(dict.fromkeys(r["direction"] for r in results))
    sizes = sorted({(r["pixels"], r["picture"]) for r in results})

    figure, axes = plt.subplots(1, len(directions), figsize=(6.5 * len(directions), 7.0),
                                squeeze=False, sharey=True)
    for axis, direction in zip(axes[0], directions):
        # The same colour for the same part in both panels: the floors, each
        # build, netpbm.
        programs = list(dict.fromkeys(r["program"] for r in results
                                      if r["direction"] == direction))
        colours = {p: plt.get_cmap("tab10")(i % 10) for i, p in enumerate(programs)}
        for program in programs:
            for mode, style in STYLES.items():
                points = sorted((r["pixels"], r["wall"], r["kind"]) for r in results
                                if r["direction"] == direction and r["program"] == program
                                and r["output"] == mode)
                if not points:
                    continue
                axis.plot([p[0] for p in points], [p[1] for p in points],
                          linestyle=style, marker=MARKERS.get(points[0][2], "o"),
                          color=colours[program], label="%s, %s" % (program, mode))
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xticks([s[0] for s in sizes])
        axis.set_xticklabels([s[1] for s in sizes], rotation=30, ha="right")
        axis.xaxis.set_minor_locator(NullLocator())
        axis.yaxis.set_major_locator(LogLocator(subs=(1.0, 1.5, 2.0, 3.0, 5.0, 7.0)))
        axis.yaxis.set_major_formatter(FormatStrFormatter("%g"))
        axis.yaxis.set_minor_formatter(NullFormatter())
        axis.set_title(direction)
        axis.set_xlabel("picture (pixels, log scale)")
        axis.grid(True, which="major", alpha=0.3)
        axis.legend(fontsize="small", ncol=2, loc="upper center",
                    bbox_to_anchor=(0.5, -0.22))
    axes[0][0].set_ylabel("wall time, median (ms, log scale)")
    figure.suptitle("bench/run.py: " + data.get("machine", ""), fontsize="small")
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=110)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Builds both tools and converts the bundled sample picture both ways, in a
# scratch folder inside the build tree so that the checkout stays clean.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset dev >/dev/null
cmake --build --preset dev --target dotsout dotsin >/dev/null
work=build/dev/sample
rm -rf "$work"
mkdir -p "$work"
cp samples/sample.bid "$work/"
cd "$work"
../dotsout sample
echo "dotsout sample  -> $work/sample.bmp ($(wc -c < sample.bmp) bytes)"
mv sample.bid original.bid
../dotsin sample
echo "dotsin sample   -> $work/sample.bid ($(wc -c < sample.bid) bytes)"
if cmp -s sample.bid original.bid; then
    echo "round trip: $work/sample.bid is byte for byte the bundled sample"
else
    echo "round trip: sample.bid differs from the bundled sample" >&2
    exit 1
fi

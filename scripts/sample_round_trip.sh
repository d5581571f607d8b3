#!/bin/sh
# Converts the bundled sample with the programs in BINDIR, BID to BMP and
# that BMP back to BID, inside WORKDIR (created if missing), and fails unless
# the BID file comes back byte for byte.
# Usage: sample_round_trip.sh BINDIR WORKDIR
set -eu
bindir=$(cd "$1" && pwd)
work=$2
sample=$(cd "$(dirname "$0")/.." && pwd)/samples/sample.bid
mkdir -p "$work"
cp "$sample" "$work/sample.bid"
(
    cd "$work"
    "$bindir/dotsout" sample
    echo "dotsout sample  -> $work/sample.bmp ($(wc -c < sample.bmp) bytes)"
    mv sample.bid original.bid
    "$bindir/dotsin" sample
    echo "dotsin sample   -> $work/sample.bid ($(wc -c < sample.bid) bytes)"
    if ! cmp -s sample.bid original.bid; then
        echo "round trip: $work/sample.bid differs from the bundled sample" >&2
        exit 1
    fi
)
echo "round trip: $work/sample.bid is byte for byte the bundled sample"

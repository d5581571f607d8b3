#!/usr/bin/env bash
# Runs dotsout and dotsin under valgrind memcheck on successful conversions
# in each direction: seed pictures of several sizes and edge cases, a picture
# larger than the input window, and round trips. Any memcheck error, any
# definitely or indirectly lost block, or a conversion that does not end
# with status 0 fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The valgrind preset: RelWithDebInfo, so that memcheck sees the optimised
# code of the release and can still name its source lines; no tests.
build=build/valgrind
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

memcheck() {
    local tool=$1 name=$2
    if ! valgrind --quiet --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect \
        "$root/$build/$tool" "$name" </dev/null; then
        echo "valgrind: $tool $name failed" >&2
        exit 1
    fi
    echo "valgrind: $tool $name: no error, no leak"
}

# BID files into BMP, and each BMP back into BID; well-formed pictures with
# rows must come back byte for byte.
for seed in 1x1 8x3 33x7 100x3 64x48 640x40 width0 height0 truncated trailing; do
    cp "$root/fuzz/corpus/dotsout_conversion/$seed" "out-$seed.bid"
    memcheck dotsout "out-$seed"
    mv "out-$seed.bmp" "back-$seed.bmp"
    memcheck dotsin "back-$seed"
done
for seed in 1x1 8x3 33x7 100x3 64x48 640x40; do
    cmp "out-$seed.bid" "back-$seed.bid"
done

# BMP files as other writers lay them out: padded strides, a white-first
# palette, no image size, a gap before the pixels, no rows.
for seed in 1x1 8x2 100x3 640x30 whitefirst imagesize0 widestride gap height0 truncated; do
    cp "$root/fuzz/corpus/dotsin_conversion/$seed" "in-$seed.bmp"
    memcheck dotsin "in-$seed"
done

# A picture of 2000 x 1000 pixels (250,000 bytes of rows), more than the
# input stream's window holds, both ways.
{
    printf '%4dx%4d Bit Image Data     \r\n\032' 2000 1000
    head -c 250000 /dev/urandom
} >large.bid
memcheck dotsout large.bid
mv large.bmp large-back.bmp
memcheck dotsin large-back.bmp
cmp large.bid large-back.bid

#!/usr/bin/env bash
# Builds the .deb with CPack, checks its file list and control fields, then
# unpacks it into a scratch root and runs the unpacked programs on the sample
# both ways. Needs cmake, g++, dpkg-dev (dpkg-shlibdeps) and man-db.
# Usage: .ci/package.sh [BUILD_DIR]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOTS_WARNINGS_AS_ERRORS=ON \
    -DDOTS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target dotsout dotsin -j 2 >/dev/null
rm -rf "$build/deb"
cpack --config "$build/CPackConfig.cmake" -B "$build/deb" >/dev/null
shopt -s nullglob
debs=("$build"/deb/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "expected one .deb in $build/deb, found ${#debs[@]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "built $deb"

# Exactly the installed tree: the two programs and their pages, nothing else.
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/dotsin ./usr/bin/dotsout \
    ./usr/share/man/man1/dotsin.1 ./usr/share/man/man1/dotsout.1 | sort)
if [ "$files" != "$expected" ]; then
    echo "unexpected file list:" >&2
    echo "$files" >&2
    exit 1
fi
for field in Package Version Architecture Maintainer Section Depends Description; do
    value=$(dpkg-deb -f "$deb" "$field")
    if [ -z "$value" ]; then
        echo "control field $field is empty" >&2
        exit 1
    fi
    echo "  $field: $(head -n 1 <<<"$value")"
done
if [ "$(dpkg-deb -f "$deb" Section)" != graphics ]; then
    echo "section is not graphics" >&2
    exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
sh scripts/sample_round_trip.sh "$root/usr/bin" "$root/work" >/dev/null
for page in dotsout dotsin; do
    man -l "$root/usr/share/man/man1/$page.1" >/dev/null
done
echo "unpacked $(basename "$deb"): both programs convert the sample both ways"

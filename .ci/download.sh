#!/usr/bin/env bash
# Builds the Linux download with the download preset (static, hardened
# Release, no tests) and CPack, checks its file list and that its programs
# load nothing at all, then unpacks it into a fresh folder, converts the
# sample both ways with the unpacked programs, from a folder of their own,
# and checks that every link of its README finds its file there.
# Usage: .ci/download.sh   (builds in build/download, the .tar.gz in build/download/tar)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/download

cmake --preset download >/dev/null
cmake --build --preset download >/dev/null
rm -rf "$build/tar"
cpack --config "$build/CPackConfig.cmake" -B "$build/tar" >/dev/null
shopt -s nullglob
archives=("$build"/tar/dots-*-linux-*.tar.gz)
if [ ${#archives[@]} -ne 1 ]; then
    echo "expected one dots-<version>-linux-<arch>.tar.gz in $build/tar, found ${#archives[@]}" >&2
    exit 1
fi
archive=${archives[0]}
top=$(basename "$archive" .tar.gz)
echo "built $archive"

# The programs, their pages, the README and the licence, and the files that
# the README links to (scripts/readme_links.sh), so that its links work.
files=$(tar -tzf "$archive" | grep -v '/$' | sort)
expected=$(printf "$top/%s\n" LICENSE README.md bin/dotsin bin/dotsout \
    share/man/man1/dotsin.1 share/man/man1/dotsout.1 $(scripts/readme_links.sh .) | sort -u)
if [ "$files" != "$expected" ]; then
    echo "unexpected file list:" >&2
    echo "$files" >&2
    exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
tar -xzf "$archive" -C "$root"

# Static: no program interpreter, no shared library asked for, and ldd
# agrees ("statically linked" for a static PIE, "not a dynamic executable"
# for a plain static program).
for program in dotsout dotsin; do
    binary=$root/$top/bin/$program
    problems=()
    readelf -lW "$binary" | grep 'INTERP' >/dev/null && problems+=("has a program interpreter")
    readelf -dW "$binary" | grep '(NEEDED)' >/dev/null && problems+=("needs a shared library")
    ldd_says=$(ldd "$binary" 2>&1 || true)
    grep -qE 'statically linked|not a dynamic executable' <<<"$ldd_says" ||
        problems+=("ldd: $ldd_says")
    readelf -SW "$binary" | grep '\.symtab' >/dev/null && problems+=("not stripped")
    if [ ${#problems[@]} -gt 0 ]; then
        echo "bin/$program: ${problems[*]}" >&2
        exit 1
    fi
    echo "bin/$program: static ($(head -n 1 <<<"$ldd_says" | sed 's/^[[:space:]]*//'))"
done

# Run from elsewhere, through PATH, as a user who unpacked it would.
(
    cd "$root"
    PATH="$root/$top/bin:$PATH" sh "$OLDPWD/scripts/sample_round_trip.sh" "$root/$top/bin" "$root/work"
) >/dev/null
for page in dotsout dotsin; do
    man -l "$root/$top/share/man/man1/$page.1" >/dev/null
done
scripts/readme_links.sh "$root/$top" >/dev/null
echo "unpacked $(basename "$archive"): both programs convert the sample both ways, every link of its README works"

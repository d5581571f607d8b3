#!/usr/bin/env bash
# The page for browsers: builds the web preset with emscripten (dots.html,
# site/ and the download dots-<version>-web.zip), checks the zip's file
# list, installs playwright-core and puppeteer-core from
# web/package-lock.json (npm ci) and runs the browser tests in Debian's
# chromium and firefox-esr on the page as the unpacked
# zip holds it, against the dev build's programs, with nothing allowed to
# be skipped. Prints the time each part
# took.
# Usage: .ci/web.sh   (after the dev build; builds in build/web)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
lap() { printf 'web: %s (%d s)\n' "$1" "$((SECONDS - started))"; started=$SECONDS; }

cmake --workflow --preset web >/dev/null
lap "page built and zipped"

shopt -s nullglob
archives=(build/web/zip/dots-*-web.zip)
if [ ${#archives[@]} -ne 1 ]; then
    echo "expected one dots-<version>-web.zip in build/web/zip, found ${#archives[@]}" >&2
    exit 1
fi
top=$(basename "${archives[0]}" .zip)
files=$(/usr/bin/python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "${archives[0]}")
# The module's two halves carry the hash of the build they come from.
files=$(printf '%s\n' "$files" | sed -E 's#/site/dots-[0-9a-f]{16}\.(js|wasm)$#/site/dots-HASH.\1#' | sort)
# Beside the page, the README, the licence and the files that the README
# links to (scripts/readme_links.sh).
expected=$(printf "$top/%s\n" LICENSE README.md dots.html site/app.js site/dots-HASH.js site/dots-HASH.wasm \
    site/icon.svg site/index.html site/manifest.webmanifest site/png.js site/style.css site/sw.js \
    site/worker.js site/zip.js $(scripts/readme_links.sh .) | sort -u)
if [ "$files" != "$expected" ]; then
    echo "unexpected file list in ${archives[0]}:" >&2
    echo "$files" >&2
    exit 1
fi
echo "built ${archives[0]} and build/web/dots.html ($(stat -c %s build/web/dots.html) bytes)"

(cd web && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
lap "playwright-core and puppeteer-core installed"

if [ ! -x build/dev/dotsout ]; then
    cmake --preset dev >/dev/null
    cmake --build build/dev --target dotsout dotsin >/dev/null
fi
# The page as a user gets it: from the unpacked download.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
/usr/bin/python3 -m zipfile -e "${archives[0]}" "$unpacked"
scripts/readme_links.sh "$unpacked/$top" >/dev/null
DOTS_WEB_BUILD=$unpacked/$top DOTS_REQUIRE_WEB=1 ctest --test-dir build/dev -R '^web\.' --no-tests=error --output-on-failure
lap "browser tests"

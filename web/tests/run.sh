#!/usr/bin/env bash
# Runs the browser tests of the page (browser_test.mjs) as CTest calls them.
# Where a part is missing (node 18 or later, playwright-core and
# puppeteer-core as `npm ci` in web/ installs them, Debian's chromium and
# firefox-esr, the ZIP extractors unzip, bsdtar and 7z, Python's PIL, the
# web build) the tests are skipped
# (status 77) and the reason goes to the skip log (DOTS_SKIP_LOG), which the
# end of a CTest run summarises; with DOTS_REQUIRE_WEB=1, as in CI, a
# missing part is a failure instead.
# Usage: run.sh WEB_BUILD_FOLDER DOTSOUT DOTSIN
# DOTS_WEB_BUILD, when set, names another folder that holds dots.html and
# site/ (an unpacked web download, as .ci/web.sh tests it).
set -uo pipefail
if [ $# -ne 3 ]; then
    echo "usage: run.sh WEB_BUILD_FOLDER DOTSOUT DOTSIN" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    local reason="browser tests of the page: $1"
    if [ "${DOTS_REQUIRE_WEB:-}" = 1 ]; then
        echo "$reason" >&2
        exit 1
    fi
    echo "skipped: $reason"
    if [ -n "${DOTS_SKIP_LOG:-}" ]; then
        echo "$reason" >>"$DOTS_SKIP_LOG"
    fi
    exit 77
}

command -v node >/dev/null || skip "node is not installed"
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)' ||
    skip "node $(node --version) is older than 18, which playwright-core needs"
[ -f "$here/../node_modules/playwright-core/package.json" ] ||
    skip "playwright-core is not installed (cd web && npm ci)"
[ -f "$here/../node_modules/puppeteer-core/package.json" ] ||
    skip "puppeteer-core is not installed (cd web && npm ci)"
# The browsers themselves, not the wrapper scripts on PATH.
browser=${CHROMIUM:-/usr/lib/chromium/chromium}
[ -x "$browser" ] || skip "chromium is not installed (apt-get install chromium)"
firefox=${FIREFOX:-/usr/lib/firefox-esr/firefox-esr}
[ -x "$firefox" ] || skip "firefox-esr is not installed (apt-get install firefox-esr)"
# The extractors that the ZIP is tried with.
for tool in unzip:unzip bsdtar:libarchive-tools 7z:p7zip-full; do
    command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} is not installed (apt-get install ${tool#*:})"
done
# The pictures of the picture tests are made and read back with PIL.
/usr/bin/python3 -c 'import PIL' 2>/dev/null || skip "python3-pil is not installed (apt-get install python3-pil)"
page=${DOTS_WEB_BUILD:-$1}
[ -f "$page/dots.html" ] && [ -f "$page/site/index.html" ] ||
    skip "the page is not built (cmake --workflow --preset web)"

# The cases name files in UTF-8 (such as ünïcode.bid): the browsers take a
# file's name from the system in the locale's encoding, so where that is
# not UTF-8 (no LANG, as in a fresh Debian root) they run in C.UTF-8,
# which every Debian system has.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi
export DOTS_WEB_BUILD=$page DOTSOUT=$2 DOTSIN=$3 CHROMIUM=$browser FIREFOX=$firefox
exec node --test --test-reporter=tap "$here/names_test.mjs" "$here/browser_test.mjs" "$here/firefox_test.mjs"

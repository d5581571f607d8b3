#!/usr/bin/env bash
# Checks the filters' package that .ci/package.sh built: its file list,
# control fields, the filters' hardening, lintian --pedantic (any tag fails);
# then installs it for real, has ImageMagick read and write BID through the
# installed filters, coder and the system's own configuration path (no
# MAGICK_CONFIGURE_PATH or MAGICK_CODER_MODULE_PATH), and checks the modes
# of the files it writes, removes it (apt-get, waiting for the dpkg lock)
# and checks that ImageMagick no longer knows BID. Needs root, netpbm and
# imagemagick.
# Usage: .ci/filters_package.sh DEB
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/deb_checks.sh
deb=$1
echo "checking $deb"

# ImageMagick's coder module goes into the folder that ImageMagick itself
# names as its coder path.
coders=$(convert-im6.q16 -list configure | sed -n 's/^CODER_PATH *//p')
[ -n "$coders" ] || { echo "convert -list configure names no CODER_PATH" >&2; exit 1; }
deb_file_list "$deb" ./usr/bin/bidtopbm ./usr/bin/pbmtobid \
    ./usr/share/ImageMagick-6/delegates.xml ./usr/share/ImageMagick-6/magic.xml \
    ".$coders/bid.so" ".$coders/bid.la" \
    ./usr/share/doc/dots-filters/changelog.gz ./usr/share/doc/dots-filters/copyright \
    ./usr/share/man/man1/bidtopbm.1.gz ./usr/share/man/man1/pbmtobid.1.gz
deb_control_fields "$deb"
deb_lintian "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
.ci/elf_hardening.sh program "$root/usr/bin/bidtopbm" "$root/usr/bin/pbmtobid"
.ci/elf_hardening.sh module "RegisterBIDImage UnregisterBIDImage" "$root$coders/bid.so"
for program in bidtopbm pbmtobid; do
    man -l "$root/usr/share/man/man1/$program.1.gz" >/dev/null
done
echo "both filters' pages render"

# A dots-filters installed before (the README's commands install it) is
# replaced by this one, removed with it and installed again at the end,
# whether the checks passed or not.
before=no
if dpkg-query -W -f='${Status}' dots-filters 2>/dev/null | grep -q 'ok installed'; then
    before=yes
fi
# Other dpkg runs may hold the lock for a while: wait for it.
apt="apt-get -o DPkg::Lock::Timeout=1200 -y -q"
$apt install --reinstall "$(realpath "$deb")" >/dev/null
installed=yes
restore() {
    if [ "$installed" = yes ]; then
        $apt remove dots-filters >/dev/null
    fi
    if [ "$before" = yes ]; then
        $apt install "$(realpath "$deb")" >/dev/null
        echo "installed again, as it was before"
    fi
    rm -rf "$root"
}
trap restore EXIT
# ImageMagick with nothing but its own configuration path, which holds the
# package's entries now, and the installed filters (the dev suite runs the
# same filters against netpbm).
for part in imagemagick modes; do
    env -u MAGICK_CONFIGURE_PATH -u MAGICK_CODER_MODULE_PATH python3 tests/interop/filters.py \
        --bindir /usr/bin --dotsout build/package/dotsout --system-config --part $part
done

$apt remove dots-filters >/dev/null
installed=no
for file in /usr/bin/bidtopbm /usr/bin/pbmtobid /usr/share/ImageMagick-6/delegates.xml \
    /usr/share/ImageMagick-6/magic.xml "$coders/bid.so" "$coders/bid.la"; do
    if [ -e "$file" ]; then
        echo "$file is left behind after dpkg -r" >&2
        exit 1
    fi
done
cp samples/sample.bid "$root/scan.bid"
if env -u MAGICK_CONFIGURE_PATH convert "$root/scan.bid" "$root/scan.png" 2>/dev/null; then
    echo "ImageMagick still reads BID after dpkg -r dots-filters" >&2
    exit 1
fi
echo "installed, used and removed $(basename "$deb"): nothing is left behind"

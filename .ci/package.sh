#!/usr/bin/env bash
# Builds the .deb with the package preset (hardened Release, no tests) and
# CPack, checks its file list, control fields and hardening, runs
# lintian --pedantic on it (any tag, error to pedantic, fails), then unpacks
# it into a scratch root and runs the unpacked programs on the sample both
# ways. Where the GdkPixbuf loader is built, its package is made and
# checked too (.ci/pixbuf_package.sh); the filters' package is made, checked,
# installed and removed (.ci/filters_package.sh); the Qt plugins', the
# Python package and the GIMP plug-in's are made for .ci/qt_package.sh and
# .ci/python_package.sh. Needs cmake, ninja, g++, binutils,
# dpkg-dev (dpkg-shlibdeps), lintian and man-db.
# Usage: .ci/package.sh   (builds in build/package, the .deb in build/package/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/deb_checks.sh
build=build/package

# Each tool the checks below run, and the Debian package that has it.
for need in lintian:lintian readelf:binutils man:man-db dpkg-deb:dpkg; do
    if ! command -v "${need%%:*}" >/dev/null; then
        echo "${need%%:*} is needed: apt-get install ${need#*:}" >&2
        exit 1
    fi
done

cmake --preset package >/dev/null
cmake --build --preset package >/dev/null
cmake --build "$build" --target bidtopbm pbmtobid >/dev/null
# ImageMagick's coder, in the filters' package, where the build has it.
if cmake --build "$build" --target help | grep '^dots_imagemagick_coder:' >/dev/null; then
    cmake --build "$build" --target dots_imagemagick_coder >/dev/null
fi
# The magic entry of the programs' package, compiled where file is there.
if cmake --build "$build" --target help | grep '^dots_magic:' >/dev/null; then
    cmake --build "$build" --target dots_magic >/dev/null
fi
# The GdkPixbuf loader's package too, where the build has the loader
# (.ci/pixbuf_package.sh checks it).
loader=no
if cmake --build "$build" --target help | grep '^dots_pixbuf_loader:' >/dev/null; then
    cmake --build "$build" --target dots_pixbuf_loader >/dev/null
    loader=yes
fi
# And one for each Qt plugin (.ci/qt_package.sh checks them).
mapfile -t qt_plugins < <(cmake --build "$build" --target help | sed -n 's/^\(dots_qt[0-9]_plugin\):.*/\1/p')
if [ ${#qt_plugins[@]} -gt 0 ]; then
    cmake --build "$build" --target "${qt_plugins[@]}" >/dev/null
fi
# The Python package and the GIMP plug-in's, where the build has them
# (.ci/python_package.sh checks them).
mapfile -t extras < <(cmake --build "$build" --target help | sed -n 's/^\(dots_python\|dots_gimp_plugin\):.*/\1/p')
if [ ${#extras[@]} -gt 0 ]; then
    cmake --build "$build" --target "${extras[@]}" >/dev/null
fi
rm -rf "$build/deb"
cpack --config "$build/CPackConfig.cmake" -B "$build/deb" >/dev/null
shopt -s nullglob
debs=("$build"/deb/dots_*.deb)
all=("$build"/deb/*.deb)
wanted=$((1 + ${#qt_plugins[@]} + ${#extras[@]}))
[ "$loader" = yes ] && wanted=$((wanted + 1))
# The filters' package, always made on Debian (.ci/filters_package.sh).
filters=("$build"/deb/dots-filters_*.deb)
wanted=$((wanted + 1))
if [ ${#debs[@]} -ne 1 ] || [ ${#all[@]} -ne "$wanted" ]; then
    echo "expected $wanted .deb files in $build/deb, dots_*.deb among them: ${all[*]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "built $deb"

# The installed tree, pages compressed, and the package's documents; the
# magic entry for file(1) where the build had file to compile it (magic/).
magic=()
if cmake --build "$build" --target help | grep '^dots_magic:' >/dev/null; then
    magic=(./usr/share/dots/magic/bid.magic ./usr/share/dots/magic/bid.mgc)
fi
deb_file_list "$deb" ./usr/bin/dotsin ./usr/bin/dotsout \
    ./usr/share/doc/dots/changelog.gz ./usr/share/doc/dots/copyright \
    ./usr/share/man/man1/dotsin.1.gz ./usr/share/man/man1/dotsout.1.gz "${magic[@]}"
deb_control_fields "$deb"
if [ "$(dpkg-deb -f "$deb" Section)" != graphics ]; then
    echo "section is not graphics" >&2
    exit 1
fi

deb_lintian "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

.ci/elf_hardening.sh program "$root/usr/bin/dotsout" "$root/usr/bin/dotsin"

sh scripts/sample_round_trip.sh "$root/usr/bin" "$root/work" >/dev/null
for page in dotsout dotsin; do
    man -l "$root/usr/share/man/man1/$page.1.gz" >/dev/null
done
gzip -t "$root/usr/share/doc/dots/changelog.gz"
echo "unpacked $(basename "$deb"): both programs convert the sample both ways"

if [ "$loader" = yes ]; then
    bash .ci/pixbuf_package.sh "$build"/deb/dots-pixbuf-loader_*.deb
fi

# Installs it for real, uses it through ImageMagick and removes it.
bash .ci/filters_package.sh "${filters[0]}"

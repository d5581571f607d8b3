#!/bin/sh
# The desktop pieces as cmake --install writes them, at work: the build tree
# installed into a scratch prefix, a loader cache made from the installed
# module and a MIME database from the installed MIME file (what Debian's
# triggers do for the package), then the installed thumbnailer entry's
# command on the bundled sample, and gio's type of the sample without its
# extension.
# Usage: installed_check.sh CMAKE BUILD_DIR CONFIG QUERY_LOADERS MODULE_DESTINATION SAMPLE
set -eu
cmake=$1 build=$2 config=$3 query=$4 destination=$5 sample=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" ${config:+--config "$config"} >/dev/null

# A sanitizer build's module needs the sanitizer runtimes in every program
# that opens it.
if [ -n "${DOTS_THUMBNAILER_PRELOAD:-}" ]; then
    export LD_PRELOAD="$DOTS_THUMBNAILER_PRELOAD" ASAN_OPTIONS=detect_leaks=0
fi
module=$prefix/$destination/libpixbufloader-bid.so
"$query" "$module" >"$scratch/loaders.cache"
grep -q '"image/x-bid"' "$scratch/loaders.cache" || { echo "the installed module gives no image/x-bid"; exit 1; }
XDG_DATA_DIRS=$prefix/share update-mime-database "$prefix/share/mime"
export GDK_PIXBUF_MODULE_FILE="$scratch/loaders.cache"
export XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share" XDG_DATA_HOME="$scratch/home"

cp "$sample" "$scratch/scan"
type=$(gio info -a standard::content-type "$scratch/scan" | sed -n 's/^ *standard::content-type: //p')
[ "$type" = image/x-bid ] || { echo "gio gives $type for the sample without its extension"; exit 1; }

cp "$sample" "$scratch/scan.bid"
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/dots.thumbnailer")
set --
for word in $exec_line; do
    case $word in
        %s) word=32 ;;
        %u) word=file://$scratch/scan.bid ;;
        %o) word=$scratch/thumbnail.png ;;
    esac
    set -- "$@" "$word"
done
"$@"
# The PNG's width and height, bytes 16 to 23.
size=$(od -An -tu1 -j16 -N8 "$scratch/thumbnail.png" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
[ "$size" = 32x17 ] || { echo "thumbnail of the 77 x 41 sample at 32: $size"; exit 1; }
echo "installed under $prefix: image/x-bid by content, a $size thumbnail of the sample"

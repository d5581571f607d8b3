#!/bin/sh
# Shows BID files on a desktop and keeps two pictures of it:
#
#   eog.png         a BID file opened in eog (Eye of GNOME), under Xvfb;
#   thumbnails.png  a contact sheet of a folder of BID files, each thumbnail
#                   made by the command of desktop/dots.thumbnailer, as a
#                   file manager runs it (ImageMagick's montage);
#   pcmanfm.png     that folder in the pcmanfm file manager, under Xvfb,
#                   when pcmanfm is installed.
#
# Both use the build tree's loader cache and MIME database (desktop/): no
# installation needed. Needs eog, xvfb (xvfb-run), dbus (dbus-run-session),
# imagemagick (import, montage), gdk-pixbuf-thumbnailer and python3; pcmanfm
# for the third picture.
#
# Usage: scripts/desktop_screenshots.sh [BUILD_DIR [OUT_DIR]]
#        (defaults: build/dev and desktop/screenshots)
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/dev}" && pwd)
out=${2:-desktop/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in eog xvfb-run dbus-run-session import montage gdk-pixbuf-thumbnailer python3; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -f "$build/desktop/loaders.cache" ] || { echo "no loader cache in $build/desktop" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GDK_PIXBUF_MODULE_FILE="$build/desktop/loaders.cache"
export XDG_DATA_DIRS="$build/desktop/share:/usr/local/share:/usr/share"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME" "$work/folder"

# A folder of BID files, drawn bit by bit.
python3 scripts/bid_folder.py "$work/folder"
cp samples/sample.bid "$work/folder/sample.bid"

# screenshot SCREEN SECONDS PROGRAM FILE: PROGRAM opens FILE on a virtual
# screen of that size and, SECONDS later, the screen goes to
# $work/PROGRAM.png (the program's output to $work/PROGRAM.log).
screenshot() {
    xvfb-run -a -s "-screen 0 ${1}x24" dbus-run-session -- sh -c '
        "$1" "$2" >"$3/$1.log" 2>&1 &
        program=$!
        sleep "$4"
        import -window root "$3/$1.png"
        kill "$program"
    ' sh "$3" "$4" "$work" "$2"
}

# The picture in eog, at its own size, on a 700 x 480 screen.
screenshot 700x480 4 eog "$work/folder/drawing.bid"
convert "$work/eog.png" -strip +dither -colors 32 "$out/eog.png"

# Thumbnails at 128 pixels, as the thumbnailer entry runs them.
exec_line=$(sed -n 's/^Exec=//p' desktop/dots.thumbnailer)
for picture in "$work"/folder/*.bid; do
    name=$(basename "$picture" .bid)
    # shellcheck disable=SC2086  # the Exec line's words
    set -- $exec_line
    command=""
    for word; do
        case $word in
            %s) word=128 ;;
            %u) word="file://$picture" ;;
            %o) word="$work/$name.bid.png" ;;
        esac
        command="$command '$word'"
    done
    eval "$command"
done
montage -label '%t' -font DejaVu-Sans -pointsize 12 -geometry 128x128+12+8 -tile 6x \
    -background '#eeeeec' "$work"/*.bid.png "$work/thumbnails.png"
convert "$work/thumbnails.png" -strip +dither -colors 32 "$out/thumbnails.png"

# The folder in a file manager, which makes its own thumbnails through
# GdkPixbuf.
if command -v pcmanfm >/dev/null; then
    screenshot 760x330 6 pcmanfm "$work/folder"
    # The window without its menu and location bar, which shows the scratch
    # folder's path.
    convert "$work/pcmanfm.png" -crop 640x266+0+64 +repage -strip +dither -colors 32 "$out/pcmanfm.png"
    ls -l "$out/pcmanfm.png"
else
    echo "pcmanfm is not installed: no file manager picture"
fi
ls -l "$out/eog.png" "$out/thumbnails.png"

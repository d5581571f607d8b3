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
python3 - "$work/folder" <<'EOF'
import math, pathlib, sys
folder = pathlib.Path(sys.argv[1])

def bid(name, width, height, black):
    row = (width + 7) // 8
    data = bytearray(row * height)
    for y in range(height):
        for x in range(width):
            if black(x, y):
                data[y * row + x // 8] |= 0x80 >> (x % 8)
    header = b"%4dx%4d Bit Image Data     \r\n\x1a" % (width, height)
    (folder / name).write_bytes(header + bytes(data))

BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]

def drawing(x, y):
    # A frame, rings, a diagonal and a dithered shading: an F in the corner.
    if x < 6 or y < 6 or x >= 474 or y >= 314:
        return True
    r = math.hypot(x - 330, y - 160)
    if 100 < r < 108 or 60 < r < 64 or r < 20:
        return True
    if abs(x - 2 * y + 100) < 3 and x < 240:
        return True
    if 40 <= x < 56 and 40 <= y < 150 or 40 <= x < 110 and 40 <= y < 56 or 40 <= x < 95 and 88 <= y < 102:
        return True
    if 30 <= x < 250 and 200 <= y < 290:
        level = (x - 30) / 220 * 16
        return BAYER[y % 4][x % 4] < level
    return False

bid("drawing.bid", 480, 320, drawing)
bid("checkerboard.bid", 256, 256, lambda x, y: (x // 32 + y // 32) % 2 == 0)
bid("stripes.bid", 300, 200, lambda x, y: (x + y) // 12 % 2 == 0)
bid("dither.bid", 320, 240,
    lambda x, y: BAYER[y % 4][x % 4] < 16 * (1 - math.hypot(x - 160, y - 120) / 200))
bid("page.bid", 620, 877,
    lambda x, y: 60 <= x < 560 and 60 <= y < 817 and y % 28 < 12 and (x * 7 + y // 28 * 13) % 97 > 20)
EOF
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

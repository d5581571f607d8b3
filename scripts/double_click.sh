#!/bin/sh
# What a double-click on a BID file opens, in GNOME, Xfce and KDE, under
# Xvfb, with the files of the dots-pixbuf-loader package unpacked into a
# scratch folder and set up as Debian's triggers would set them up (the MIME
# database, the desktop entries' MIME cache, GdkPixbuf's loader cache); for
# Gwenview the Qt 5 plugin's package beside it, unpacked too, or else the
# build tree's plugin (or QT_PLUGIN_PATH as set).
# For each desktop it prints GIO's default application for image/x-bid, then
# opens a BID file as that desktop's file managers do and prints the program
# that started and its arguments:
#
#   GNOME  gio open FILE                  (Nautilus, and xdg-open in GNOME)
#   Xfce   xdg-open FILE                  (exo-open, or gio open without it)
#   KDE    xdg-open FILE, i.e. kde-open5  (Dolphin: KService's choice)
#
# and keeps a screenshot of the GNOME and KDE screens in OUT_DIR
# (open-gnome.png, open-kde.png).
#
# Needs eog, gwenview, kde-cli-tools (kde-open5), desktop-file-utils,
# xdg-utils, xvfb, dbus, imagemagick (import), shared-mime-info and
# libglib2.0-bin (gio).
# Usage: scripts/double_click.sh LOADER_DEB [BUILD_DIR [OUT_DIR]]
#        (LOADER_DEB: build/package/deb/dots-pixbuf-loader_*.deb, .ci/package.sh)
#        (defaults: build/dev and desktop/screenshots)
set -eu
cd "$(dirname "$0")/.."
deb=$1
build=$(cd "${2:-build/dev}" && pwd)
out=${3:-desktop/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in eog gwenview kde-open5 kbuildsycoca5 update-desktop-database xdg-open xvfb-run \
    dbus-run-session import update-mime-database gio dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
update-mime-database "$share/mime" >/dev/null 2>&1
update-desktop-database "$share/applications"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" $(find /usr/lib -path '*gdk-pixbuf-2.0/2.10.0/loaders/*.so') \
    "$(find "$root" -name libpixbufloader-bid.so)" >"$work/loaders.cache"
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
qt5_deb=$(find "$(dirname "$deb")" -maxdepth 1 -name 'qt5-image-formats-plugin-bid_*.deb' | head -n 1)
if [ -n "$qt5_deb" ]; then
    dpkg-deb -x "$qt5_deb" "$root"
    plugin=$(find "$root" -path '*/qt5/plugins/imageformats/dots_bid.so')
    export QT_PLUGIN_PATH="${plugin%/imageformats/dots_bid.so}"
    echo "Qt 5 plugin: $(basename "$qt5_deb"), unpacked"
else
    export QT_PLUGIN_PATH="${QT_PLUGIN_PATH:-$build/qt/qt5/plugins}"
    echo "Qt 5 plugin: $QT_PLUGIN_PATH"
fi
export XDG_DATA_DIRS="$share:/usr/local/share:/usr/share"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
file=$work/pictures/scan.bid
mkdir -p "$work/pictures"
cp samples/sample.bid "$file"

for desktop in GNOME XFCE KDE; do
    printf '%s: ' "$desktop"
    XDG_CURRENT_DESKTOP=$desktop gio mime image/x-bid | sed -n 1p
done

# open DESKTOP SCREENSHOT COMMAND...: COMMAND opens the file in a session
# of that desktop on a virtual screen; 8 s later the process that holds the
# file's name is listed, the screen goes to SCREENSHOT (when one is named)
# and that process is ended.
open() {
    desktop=$1 shot=$2
    shift 2
    XDG_CURRENT_DESKTOP=$desktop KDE_SESSION_VERSION=5 xvfb-run -a -s "-screen 0 900x600x24" \
        dbus-run-session -- sh -c '
            file=$1 shot=$2
            shift 2
            kbuildsycoca5 --noincremental >/dev/null 2>&1
            "$@" >/dev/null 2>&1
            sleep 8
            # The viewer: what holds the name, but for this session'"'"'s own
            # shells and the launchers that have handed it on.
            pids=""
            for pid in $(pgrep -f -- "$file" || true); do
                case $(cat /proc/$pid/comm 2>/dev/null) in
                    sh | xvfb-run | dbus-run-sessio | xdg-open | kde-open5 | gio | "") ;;
                    *)
                        pids="$pids $pid"
                        printf "  started: %s\n" "$(tr "\0" " " </proc/$pid/cmdline)"
                        ;;
                esac
            done
            [ -n "$pids" ] || echo "  nothing started with the file"
            [ -z "$shot" ] || import -window root "$shot"
            [ -z "$pids" ] || kill $pids
        ' sh "$file" "$shot" "$@" 2>/dev/null
}
echo "GNOME, gio open:"
open GNOME "$work/open-gnome.png" gio open "$file"
echo "Xfce, xdg-open:"
open XFCE "" xdg-open "$file"
echo "KDE, xdg-open (kde-open5):"
open KDE "$work/open-kde.png" xdg-open "$file"
for shot in open-gnome open-kde; do
    convert "$work/$shot.png" -strip +dither -colors 64 "$out/$shot.png"
done
echo "screenshots in $out"

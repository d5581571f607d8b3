#!/bin/sh
# Shows BID files in KDE's programs under Xvfb, with the project's Debian
# packages installed and nothing else of the project, and keeps two
# pictures of it:
#
#   dolphin.png    a folder of BID files in Dolphin, its thumbnails made by
#                  kio-extras' image thumbnailer through the Qt 5 plugin;
#   gwenview.png   a BID file opened in Gwenview.
#
# Installs the packages from DEB_DIR (dots, dots-pixbuf-loader for the MIME
# type, qt5- and qt6-image-formats-plugin-bid) and removes them again at the
# end; the programs run as a throwaway user (KDE's programs warn when they
# run as root), in a scratch home. Run as root, after .ci/package.sh. Needs
# dolphin, gwenview, kio-extras, xvfb (xvfb-run), dbus (dbus-run-session),
# imagemagick (import, convert) and python3:
#
#   apt-get install --no-install-recommends dolphin gwenview kio-extras xvfb
#
# Usage: scripts/kde_screenshots.sh [DEB_DIR [OUT_DIR]]
#        (defaults: build/package/deb and desktop/screenshots)
set -eu
cd "$(dirname "$0")/.."
debs=$(cd "${1:-build/package/deb}" && pwd)
out=${2:-desktop/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in dolphin gwenview xvfb-run dbus-run-session import convert python3 useradd setpriv; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
dpkg -s kio-extras >/dev/null 2>&1 || { echo "kio-extras is needed (the thumbnailer)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root: the packages are installed for the run" >&2; exit 1; }
packages="dots dots-pixbuf-loader qt5-image-formats-plugin-bid qt6-image-formats-plugin-bid"
files=""
for package in $packages; do
    file=$(ls "$debs/${package}_"*.deb 2>/dev/null | head -n 1)
    [ -n "$file" ] || { echo "no $package package in $debs: run .ci/package.sh" >&2; exit 1; }
    files="$files $file"
done

work=$(mktemp -d)
user=dots-kde-$$
cleanup() {
    # shellcheck disable=SC2086  # the package names
    apt-get -o DPkg::Lock::Timeout=1200 remove -y --purge $packages >/dev/null || true
    userdel "$user" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2086  # the files
apt-get -o DPkg::Lock::Timeout=1200 install -y --no-install-recommends $files >/dev/null
useradd --home-dir "$work/home" --no-create-home --shell /bin/sh "$user"
mkdir -p "$work/home" "$work/folder" "$work/shots"
python3 scripts/bid_folder.py "$work/folder"
cp samples/sample.bid "$work/folder/sample.bid"
chown -R "$user:" "$work/home" "$work/folder" "$work/shots"
chmod 755 "$work"

# screenshot SCREEN SECONDS NAME COMMAND...: COMMAND runs as the throwaway
# user on a virtual screen of that size and, SECONDS later, the screen goes
# to $work/shots/NAME.png (the program's output to NAME.log).
screenshot() {
    screen=$1 seconds=$2 name=$3
    shift 3
    setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$work/home/run" \
        xvfb-run -a -s "-screen 0 ${screen}x24" dbus-run-session -- sh -c '
            mkdir -p -m 700 "$XDG_RUNTIME_DIR"
            shots=$1 seconds=$2 name=$3
            shift 3
            "$@" >"$shots/$name.log" 2>&1 &
            program=$!
            sleep "$seconds"
            import -window root "$shots/$name.png"
            kill "$program"
        ' sh "$work/shots" "$seconds" "$name" "$@"
}

# The folder in Dolphin, icons large enough to show the thumbnails.
screenshot 820x560 12 dolphin dolphin --new-window -qwindowgeometry 820x560+0+0 "$work/folder"
# The window without its tool bar, whose location names the scratch folder.
convert "$work/shots/dolphin.png" -crop 820x524+0+36 +repage -strip +dither -colors 32 \
    "$out/dolphin.png"

# A BID file in Gwenview.
screenshot 760x560 10 gwenview gwenview -qwindowgeometry 760x560+0+0 "$work/folder/drawing.bid"
convert "$work/shots/gwenview.png" -strip +dither -colors 32 "$out/gwenview.png"
ls -l "$out/dolphin.png" "$out/gwenview.png"

#!/usr/bin/env bash
# Checks the GdkPixbuf loader's package that .ci/package.sh built: its file
# list, control fields (Depends from dpkg-shlibdeps: the GdkPixbuf library),
# the module's hardening and exported symbols, lintian --pedantic (any tag
# fails), and then the unpacked files at work: a loader cache made from the
# unpacked module and a MIME database from the unpacked MIME file, with which
# gdk-pixbuf-thumbnailer, run as the unpacked thumbnailer entry says, makes a
# thumbnail of the bundled sample; the double-click entries pass
# desktop-file-validate and, with eog installed, make it GIO's choice.
# Usage: .ci/pixbuf_package.sh DEB
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/deb_checks.sh
deb=$1
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
module=.$moduledir/libpixbufloader-bid.so
echo "checking $deb"

deb_file_list "$deb" "$module" \
    ./usr/share/doc/dots-pixbuf-loader/changelog.gz ./usr/share/doc/dots-pixbuf-loader/copyright \
    ./usr/share/mime/packages/dots.xml ./usr/share/thumbnailers/dots.thumbnailer \
    ./usr/share/applications/dots-eog.desktop ./usr/share/applications/dots-gwenview.desktop \
    ./usr/share/lintian/overrides/dots-pixbuf-loader
deb_control_fields "$deb"
if ! dpkg-deb -f "$deb" Depends | grep 'libgdk-pixbuf-2.0-0' >/dev/null; then
    echo "Depends does not name the GdkPixbuf library: $(dpkg-deb -f "$deb" Depends)" >&2
    exit 1
fi
# No maintainer scripts: Debian's triggers rebuild the caches.
if dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(pre|post)(inst|rm)' >/dev/null; then
    echo "the package has maintainer scripts" >&2
    exit 1
fi

deb_lintian "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
so=$root/$module
.ci/elf_hardening.sh module "fill_info fill_vtable" "$so"

# The unpacked pieces at work, as the triggers would set them up.
"$query" "$so" >"$root/loaders.cache"
grep -q '"image/x-bid"' "$root/loaders.cache"
mkdir -p "$root/share/mime"
cp -r "$root/usr/share/mime/packages" "$root/share/mime/"
XDG_DATA_DIRS=$root/share:/usr/share update-mime-database "$root/share/mime"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/thumbnailers/dots.thumbnailer")
cp samples/sample.bid "$root/sample.bid"
read -r -a words <<<"$exec_line"
command=()
for word in "${words[@]}"; do
    case $word in
        %s) command+=(64) ;;
        %u) command+=("file://$root/sample.bid") ;;
        %o) command+=("$root/thumbnail.png") ;;
        *) command+=("$word") ;;
    esac
done
GDK_PIXBUF_MODULE_FILE=$root/loaders.cache XDG_DATA_DIRS=$root/share:/usr/share \
    "${command[@]}"
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$root/thumbnail.png")
if [ "$size" != "64x34" ]; then
    echo "thumbnail of the 77x41 sample at 64: $size, want 64x34" >&2
    exit 1
fi
echo "unpacked $(basename "$deb"): the thumbnailer entry makes a $size thumbnail of the sample"

# The double-click entries: valid desktop entries, and, where eog is
# installed (their TryExec), GIO's default for image/x-bid outside KDE.
desktop-file-validate "$root"/usr/share/applications/dots-*.desktop
mkdir -p "$root/share/applications"
cp "$root"/usr/share/applications/dots-*.desktop "$root/share/applications/"
update-desktop-database "$root/share/applications"
if command -v eog >/dev/null; then
    default=$(XDG_DATA_DIRS=$root/share:/usr/share XDG_CURRENT_DESKTOP=GNOME gio mime image/x-bid | sed -n 1p)
    case $default in
        *dots-eog.desktop*) echo "gio's default for image/x-bid in GNOME: dots-eog.desktop" ;;
        *) echo "gio's default for image/x-bid: $default" >&2; exit 1 ;;
    esac
else
    echo "eog is not installed: gio's default for image/x-bid not checked"
fi

#!/bin/sh
# An install into a user's ~/.local, as the README shows it, at work for
# that user: a scratch HOME with the XDG folders at their defaults, the build
# tree installed with cmake --install --prefix "$HOME/.local", and then
#  - gio's type of the sample without its extension: image/x-bid, from the
#    MIME database that the install made in ~/.local/share/mime;
#  - gio's default for image/x-bid in GNOME: dots-eog.desktop, from the
#    mimeinfo.cache that the install made in ~/.local/share/applications
#    (an eog of the test's own stands in for eog, the entry's TryExec);
#  - convert reading and writing BID through the installed filters and
#    entries, with MAGICK_CONFIGURE_PATH naming ~/.local/share/ImageMagick-6
#    as the README says, whatever the system has: where dots-filters is not
#    installed, convert without it does not know BID;
#  - where ImageMagick's coder is built (CODERS, its folder under the
#    prefix, and SYSTEM_CODERS, ImageMagick's own), convert writing BID
#    through the installed coder with MAGICK_CODER_MODULE_PATH naming both,
#    as imagemagick/README.md says: the file of the delegate entries, and of
#    the mode that ImageMagick's PBM writer gives, under the umasks 022 and
#    077. DOTS_CONVERT_PRELOAD names the runtimes that a sanitizer build's
#    coder needs loaded first.
# Usage: user_install_check.sh CMAKE BUILD_DIR CONFIG SAMPLE [CODERS SYSTEM_CODERS]
set -eu
cmake=$1 build=$2 config=$3 sample=$4 coders=${5:-} system_coders=${6:-}
missing=""
for tool in gio:libglib2.0-bin update-mime-database:shared-mime-info \
    update-desktop-database:desktop-file-utils convert:imagemagick; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
    exec sh "$(dirname "$0")/../../tests/interop/missing.sh" \
        "a user's ~/.local install: not installed:$missing"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home" "$scratch/bin"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/eog"
chmod +x "$scratch/bin/eog"
run() {
    env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DATA_DIRS -u MAGICK_CONFIGURE_PATH -u MAGICK_CODER_MODULE_PATH \
        HOME="$home" XDG_CURRENT_DESKTOP=GNOME \
        PATH="$home/.local/bin:$scratch/bin:/usr/local/bin:/usr/bin:/bin" "$@"
}
run "$cmake" --install "$build" --prefix "$home/.local" ${config:+--config "$config"} >/dev/null

cp "$sample" "$scratch/scan"
type=$(run gio info -a standard::content-type "$scratch/scan" | sed -n 's/^ *standard::content-type: //p')
[ "$type" = image/x-bid ] || { echo "gio gives $type for the sample without its extension"; exit 1; }
default=$(run gio mime image/x-bid | sed -n 1p)
case $default in
    *dots-eog.desktop*) ;;
    *) echo "gio mime image/x-bid for the user: $default"; exit 1 ;;
esac

cp "$sample" "$scratch/scan.bid"
config_path=$home/.local/share/ImageMagick-6
if ! grep -qs bidtopbm /usr/share/ImageMagick-6/delegates.xml /etc/ImageMagick-6/delegates.xml; then
    if run /usr/bin/convert "$scratch/scan.bid" "$scratch/unknown.png" 2>/dev/null; then
        echo "convert reads BID without the entries: the check below proves nothing"
        exit 1
    fi
fi
run env MAGICK_CONFIGURE_PATH="$config_path" /usr/bin/convert "$scratch/scan.bid" "$scratch/scan.png"
run env MAGICK_CONFIGURE_PATH="$config_path" /usr/bin/convert "$scratch/scan.png" "$scratch/back.bid"
cmp -s "$scratch/back.bid" "$sample" || { echo "convert scan.png back.bid: not the sample"; exit 1; }
coded=""
if [ -n "$coders" ]; then
    coder_path=$home/.local/$coders:$system_coders
    [ -f "$home/.local/$coders/bid.la" ] || { echo "no bid.la in $home/.local/$coders"; exit 1; }
    coder() {
        run env MAGICK_CONFIGURE_PATH="$config_path" MAGICK_CODER_MODULE_PATH="$coder_path" \
            ${DOTS_CONVERT_PRELOAD:+LD_PRELOAD="$DOTS_CONVERT_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
            /usr/bin/convert "$@"
    }
    for mask in 022 077; do
        rm -f "$scratch/coded.bid" "$scratch/coded.pbm"
        (umask $mask && coder "$scratch/scan.png" "$scratch/coded.bid" &&
            coder "$scratch/scan.png" "$scratch/coded.pbm")
        cmp -s "$scratch/coded.bid" "$sample" || { echo "umask $mask, the coder: not the sample"; exit 1; }
        bid_mode=$(stat -c %a "$scratch/coded.bid") pbm_mode=$(stat -c %a "$scratch/coded.pbm")
        if [ "$bid_mode" != "$pbm_mode" ]; then
            echo "umask $mask: convert writes BID with mode $bid_mode, PBM with $pbm_mode"
            exit 1
        fi
    done
    coded="; through the coder with MAGICK_CODER_MODULE_PATH=$coder_path, of PBM's modes"
fi
echo "installed for a user in $home/.local: $type by content, gio's default $default;" \
    "convert reads and writes BID with MAGICK_CONFIGURE_PATH=$config_path$coded"

#!/usr/bin/env bash
# Checks the Qt image plugins' packages that .ci/package.sh built
# (qt5-image-formats-plugin-bid, qt6-image-formats-plugin-bid): file list,
# control fields (Depends: the Qt GUI library from dpkg-shlibdeps and
# dots-pixbuf-loader for the MIME type), the plugin's hardening and exported
# symbols, lintian --pedantic (any tag fails); then installs them with the
# project's other packages, reads the bundled sample through each Qt's own
# plugin folder with dots_qt<N>_read_time (built here), removes them all and
# checks that nothing of them is left. Those of the packages that were
# installed before are installed again at the end (from the packages built
# here), whether the checks passed or not: the machine keeps what it had.
# Usage: .ci/qt_package.sh   (after .ci/package.sh; packages in build/package/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/deb_checks.sh
build=build/package
shopt -s nullglob
plugins=("$build"/deb/qt[0-9]-image-formats-plugin-bid_*.deb)
if [ ${#plugins[@]} -eq 0 ]; then
    echo "no Qt plugin package in $build/deb: run .ci/package.sh first (with qtbase5-dev or qt6-base-dev)" >&2
    exit 1
fi
others=("$build"/deb/dots_*.deb "$build"/deb/dots-pixbuf-loader_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

for deb in "${plugins[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    major=${name:2:1}
    # Where that Qt looks for plugins, as its qmake says.
    if [ "$major" = 6 ]; then folder=$(qmake6 -query QT_INSTALL_PLUGINS); else folder=$(QT_SELECT=qt5 qmake -query QT_INSTALL_PLUGINS); fi
    plugin=.$folder/imageformats/dots_bid.so
    echo "checking $deb"
    deb_file_list "$deb" "$plugin" \
        "./usr/share/doc/$name/changelog.gz" "./usr/share/doc/$name/copyright"
    deb_control_fields "$deb"
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in "libqt${major}gui${major}" dots-pixbuf-loader; do
        if ! grep -q "$needed" <<<"$depends"; then
            echo "Depends does not name $needed: $depends" >&2
            exit 1
        fi
    done
    if dpkg-deb -I "$deb" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(pre|post)(inst|rm)'; then
        echo "the package has maintainer scripts" >&2
        exit 1
    fi
    deb_lintian "$deb"

    dpkg -x "$deb" "$root/$name"
    so=$root/$name/$plugin
    # Qt 6 names its metadata function anew.
    if [ "$major" = 5 ]; then
        exports="qt_plugin_instance qt_plugin_query_metadata"
    else
        exports="qt_plugin_instance qt_plugin_query_metadata_v2"
    fi
    .ci/elf_hardening.sh module "$exports" "$so"
done

# Installed for real beside the project's other packages, read by a Qt
# program from Qt's own plugin folders, then removed.
readers=()
for deb in "${plugins[@]}"; do
    readers+=("dots_qt$(dpkg-deb -f "$deb" Package | cut -c3)_read_time")
done
cmake --build "$build" --target "${readers[@]}" >/dev/null
names=()
debs=()
installed_before=()
status() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true; }
for deb in "${plugins[@]}" "${others[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    names+=("$name")
    debs+=("./$deb")
    if [ "$(status "$name")" = "install ok installed" ]; then
        installed_before+=("./$deb")
    fi
done
apt="apt-get -o DPkg::Lock::Timeout=1200 -y -q"
# Ours removed, then what was there installed again.
restore() {
    local left=()
    for name in "${names[@]}"; do
        [ -z "$(status "$name")" ] || left+=("$name")
    done
    [ ${#left[@]} -eq 0 ] || $apt remove --purge "${left[@]}" >/dev/null || true
    if [ ${#installed_before[@]} -gt 0 ]; then
        $apt install --no-install-recommends "${installed_before[@]}" >/dev/null
        echo "installed again, as before: ${installed_before[*]#./}"
    fi
    rm -rf "$root"
}
trap restore EXIT
$apt install --no-install-recommends "${debs[@]}" >/dev/null
cp samples/sample.bid "$root/scan.bid"
for deb in "${plugins[@]}"; do
    major=$(dpkg-deb -f "$deb" Package | cut -c3)
    got=$(env -u QT_PLUGIN_PATH "$build/qt/dots_qt${major}_read_time" "$root/scan.bid")
    # The 77 x 41 sample, Format_Mono (1).
    if [ "${got#* }" != "77 41 1" ]; then
        echo "Qt $major read the sample through the installed plugin as: $got" >&2
        exit 1
    fi
    echo "installed: Qt $major reads the sample through its plugin folder: $got"
done
mime=$(XDG_DATA_DIRS=/usr/share gio info -a standard::content-type "$root/scan.bid" 2>/dev/null |
    sed -n 's/^ *standard::content-type: //p' || true)
echo "installed: the sample's MIME type: ${mime:-unknown}"
[ "$mime" = image/x-bid ] || { echo "the installed MIME type is not found" >&2; exit 1; }
$apt remove --purge "${names[@]}" >/dev/null
for deb in "${plugins[@]}"; do
    major=$(dpkg-deb -f "$deb" Package | cut -c3)
    if env -u QT_PLUGIN_PATH "$build/qt/dots_qt${major}_read_time" "$root/scan.bid" >/dev/null 2>&1; then
        echo "Qt $major still reads BID files after the packages were removed" >&2
        exit 1
    fi
    left=$(dpkg -L "$(dpkg-deb -f "$deb" Package)" 2>/dev/null || true)
    [ -z "$left" ] || { echo "files left: $left" >&2; exit 1; }
done
echo "removed: ${names[*]}; Qt no longer reads BID files"

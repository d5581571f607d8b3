#!/usr/bin/env bash
# Checks the Python package and the GIMP plug-in's package that
# .ci/package.sh built (python3-dots, gimp-plugin-bid): file lists, control
# fields (python3-dots: Depends holding ${python3:Depends} as dh_python3
# computes it for the unpacked tree, and the maintainer scripts it writes;
# gimp-plugin-bid: the GIMP library and gimp), the binaries' hardening
# (.ci/elf_hardening.sh), lintian --pedantic (any tag fails). Then installs
# both for real, imports the installed module with Debian's python3
# (dotsout's output byte for byte, Pillow's Image.open), loads the sample
# in gimp-console through the installed plug-in, purges both and checks
# that nothing of them is left, byte-compiled files included, and that the
# system holds the packages it held before, no more and no fewer; of the
# two, those that were installed before are installed again at the end.
# Installs and purges packages: on a shared machine, run it holding the
# machine's lock for such changes.
# Usage: .ci/python_package.sh   (after .ci/package.sh; packages in build/package/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/deb_checks.sh
build=build/package
python=/usr/bin/python3
shopt -s nullglob
python_debs=("$build"/deb/python3-dots_*.deb)
gimp_debs=("$build"/deb/gimp-plugin-bid_*.deb)
if [ ${#python_debs[@]} -ne 1 ] || [ ${#gimp_debs[@]} -ne 1 ]; then
    echo "no python3-dots or gimp-plugin-bid package in $build/deb: run .ci/package.sh first" \
         "(with python3-dev, python3-pybind11 and libgimp2.0-dev)" >&2
    exit 1
fi
for need in dh_python3:dh-python gimp-console-2.10:gimp; do
    if ! command -v "${need%%:*}" >/dev/null; then
        echo "${need%%:*} is needed: apt-get install ${need#*:}" >&2
        exit 1
    fi
done
pydeb=${python_debs[0]} gimpdeb=${gimp_debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT  # restore() below takes over once anything is installed

echo "checking $pydeb"
site=./usr/lib/python3/dist-packages/dots
suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
deb_file_list "$pydeb" "$site/__init__.py" "$site/pillow.py" "$site/_dots.pyi" "$site/py.typed" \
    "$site/_dots$suffix" \
    ./usr/share/doc/python3-dots/changelog.gz ./usr/share/doc/python3-dots/copyright
deb_control_fields "$pydeb"
[ "$(dpkg-deb -f "$pydeb" Section)" = python ] || { echo "section is not python" >&2; exit 1; }
# ${python3:Depends} as dh_python3 computes it for the same tree, and its
# maintainer scripts' commands.
mkdir -p "$root/source/debian"
dpkg -x "$pydeb" "$root/source/debian/python3-dots"
cat >"$root/source/debian/control" <<'EOF'
Source: dots
Maintainer: dots maintainers <maintainers@dots.invalid>

Package: python3-dots
Architecture: any
Depends: ${python3:Depends}
Description: the package under test
 .
EOF
(cd "$root/source" && DEB_HOST_ARCH=$(dpkg --print-architecture) dh_python3 -p python3-dots >/dev/null)
wanted=$(sed -n 's/^python3:Depends=//p' "$root/source/debian/python3-dots.substvars")
depends=$(dpkg-deb -f "$pydeb" Depends)
IFS=, read -ra items <<<"$wanted"
for item in "${items[@]}"; do
    item=$(sed 's/^ *//; s/ *$//' <<<"$item")
    if ! grep -qF -- "$item" <<<"$depends"; then
        echo "Depends lacks '$item' of dh_python3's \${python3:Depends} ($wanted): $depends" >&2
        exit 1
    fi
done
grep -q 'libstdc++6' <<<"$depends" || { echo "Depends has no libstdc++6: $depends" >&2; exit 1; }
dpkg-deb -e "$pydeb" "$root/control"
for script in postinst prerm; do
    trimmed() { sed 's/^[[:space:]]*//; s/[[:space:]]*$//' "$1"; }
    command=$(trimmed "$root/source/debian/python3-dots.$script.debhelper" | grep -E '^py3(compile|clean) ')
    if ! trimmed "$root/control/$script" | grep -qxF -- "$command"; then
        echo "the $script does not run dh_python3's '$command'" >&2
        exit 1
    fi
done
echo "  Depends holds dh_python3's $wanted; postinst and prerm run py3compile and py3clean"
deb_lintian "$pydeb"
dpkg -x "$pydeb" "$root/python"
.ci/elf_hardening.sh module PyInit__dots "$root/python/$site/_dots$suffix"

echo "checking $gimpdeb"
plugin=./usr/lib/gimp/2.0/plug-ins/file-bid/file-bid
deb_file_list "$gimpdeb" "$plugin" \
    ./usr/share/doc/gimp-plugin-bid/changelog.gz ./usr/share/doc/gimp-plugin-bid/copyright
deb_control_fields "$gimpdeb"
depends=$(dpkg-deb -f "$gimpdeb" Depends)
for needed in libgimp2.0 'gimp (>= 2.10)'; do
    grep -qF "$needed" <<<"$depends" || { echo "Depends does not name $needed: $depends" >&2; exit 1; }
done
deb_lintian "$gimpdeb"
dpkg -x "$gimpdeb" "$root/gimp"
.ci/elf_hardening.sh program "$root/gimp/$plugin"

# Installed for real, tried, purged; the system's packages as before, and
# those of the two that were installed before installed again at the end
# (from the packages built here), whether the checks passed or not.
names=(python3-dots gimp-plugin-bid)
status() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true; }
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ {print $2}' | sort; }
installed_before=()
[ "$(status python3-dots)" != "install ok installed" ] || installed_before+=("./$pydeb")
[ "$(status gimp-plugin-bid)" != "install ok installed" ] || installed_before+=("./$gimpdeb")
installed | grep -vxF -e python3-dots -e gimp-plugin-bid >"$root/before" || true
apt="apt-get -o DPkg::Lock::Timeout=1200 -y -q"
restore() {
    local left=()
    for name in "${names[@]}"; do
        [ -z "$(status "$name")" ] || left+=("$name")
    done
    [ ${#left[@]} -eq 0 ] || $apt purge "${left[@]}" >/dev/null || true
    if [ ${#installed_before[@]} -gt 0 ]; then
        $apt install --no-install-recommends "${installed_before[@]}" >/dev/null
        echo "installed again, as before: ${installed_before[*]#./}"
    fi
    rm -rf "$root"
}
trap restore EXIT
$apt install --no-install-recommends "./$pydeb" "./$gimpdeb" >/dev/null
cp samples/sample.bid "$root/scan.bid"
(cd "$root" && env -u PYTHONPATH "$python" - "$root/scan.bid" <<'EOF'
import pathlib, sys
import dots, dots.pillow
from PIL import Image
assert dots.__file__ == "/usr/lib/python3/dist-packages/dots/__init__.py", dots.__file__
sample = pathlib.Path(sys.argv[1])
bmp = dots.bid_to_bmp(sample.read_bytes())
assert dots.dotsout(str(sample)) == str(sample.with_suffix(".bmp"))
assert sample.with_suffix(".bmp").read_bytes() == bmp
assert dots.bmp_to_bid(bmp) == sample.read_bytes()
with Image.open(sample) as im:
    assert (im.format, im.mode, im.size) == ("BID", "1", (77, 41)), (im.format, im.mode, im.size)
print("installed: python3 imports dots from dist-packages; dotsout's BMP, back, Pillow reads 77 x 41")
EOF
)
[ -d /usr/lib/python3/dist-packages/dots/__pycache__ ] || { echo "postinst compiled nothing" >&2; exit 1; }
mkdir -p "$root/home"
HOME=$root/home gimp-console-2.10 -i -d -f --batch-interpreter plug-in-script-fu-eval \
    -b "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$root/scan.bid\" \"scan.bid\")))
               (d (car (gimp-image-get-active-drawable img))))
          (file-png-save RUN-NONINTERACTIVE img d \"$root/scan.png\" \"scan.png\" 0 9 0 0 0 0 0))" \
    -b '(gimp-quit 0)' >"$root/gimp.log" 2>&1 || { cat "$root/gimp.log" >&2; exit 1; }
size=$("$python" -c 'import sys; from PIL import Image; print(*Image.open(sys.argv[1]).size)' "$root/scan.png")
[ "$size" = "77 41" ] || { echo "GIMP loaded the sample as $size" >&2; exit 1; }
echo "installed: gimp-console loads the sample through the installed plug-in: $size"

$apt purge "${names[@]}" >/dev/null
installed >"$root/after"
added=$(comm -13 "$root/before" "$root/after")
if [ -n "$added" ]; then
    # What the install pulled in beyond the two packages.
    $apt purge $added >/dev/null
    installed >"$root/after"
fi
if ! cmp -s "$root/before" "$root/after"; then
    echo "the installed packages differ from before:" >&2
    diff "$root/before" "$root/after" >&2 || true
    exit 1
fi
for left in /usr/lib/python3/dist-packages/dots /usr/lib/gimp/2.0/plug-ins/file-bid; do
    [ ! -e "$left" ] || { echo "left behind: $(find "$left")" >&2; exit 1; }
done
if env -u PYTHONPATH "$python" -c 'import dots' 2>/dev/null; then
    echo "python3 still imports dots" >&2
    exit 1
fi
echo "purged python3-dots and gimp-plugin-bid: nothing left, the system's packages as before"

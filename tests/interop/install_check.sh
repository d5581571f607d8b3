#!/bin/sh
# Installs the build tree into a scratch prefix with cmake --install and runs
# the installed programs on the sample both ways (SAMPLE_ROUND_TRIP, the
# project's scripts/sample_round_trip.sh): the BID file must come back byte
# for byte.
# Usage: install_check.sh CMAKE BUILD_DIR CONFIG SAMPLE_ROUND_TRIP [FILE...]
# The FILEs (./share/..., relative to the prefix) are those of the desktop
# pieces, when the build has them.
set -eu
cmake=$1 build=$2 config=$3 round_trip=$4
shift 4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

"$cmake" --install "$build" --prefix "$prefix" ${config:+--config "$config"} >/dev/null

# With the desktop files, the install made the caches that the desktops
# read (desktop/update_caches.cmake), where their tools are installed: the
# MIME database of share/mime and share/applications/mimeinfo.cache.
case " $* " in
    *" ./share/applications/dots-eog.desktop "*)
        for cache in update-mime-database:share/mime/mime.cache \
            update-desktop-database:share/applications/mimeinfo.cache; do
            if command -v "${cache%%:*}" >/dev/null 2>&1 && [ ! -f "$prefix/${cache#*:}" ]; then
                echo "the install made no ${cache#*:}"
                exit 1
            fi
        done ;;
esac
# Exactly the two programs and their pages, and the desktop files, nothing
# else but those caches.
installed=$(cd "$prefix" && find . -type f ! -path './share/applications/mimeinfo.cache' \
    ! \( -path './share/mime/*' ! -path './share/mime/packages/*' \) | sort)
expected=$(printf '%s\n' ./bin/dotsin ./bin/dotsout \
    ./share/man/man1/dotsin.1 ./share/man/man1/dotsout.1 "$@" | sort)
if [ "$installed" != "$expected" ]; then
    echo "installed files:"
    echo "$installed"
    exit 1
fi
for program in dotsout dotsin; do
    if [ ! -x "$prefix/bin/$program" ]; then
        echo "not executable: bin/$program"
        exit 1
    fi
done

sh "$round_trip" "$prefix/bin" "$scratch/work" >/dev/null
# The page man finds for each program is the installed one.
if command -v man >/dev/null 2>&1; then
    for program in dotsout dotsin; do
        found=$(man -M "$prefix/share/man" -w "$program")
        if [ "$found" != "$prefix/share/man/man1/$program.1" ]; then
            echo "man finds $found for $program"
            exit 1
        fi
    done
fi
echo "installed and converted the sample both ways under $prefix"

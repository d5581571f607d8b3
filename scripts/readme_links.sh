#!/usr/bin/env bash
# The files that README.md links to, so that a download can hold them and
# its README's links work offline as in the repository: each relative link
# of FOLDER/README.md (its #anchor left out; addresses with a scheme, such
# as https:, and links within the page are not files), and the files that a
# linked manual page template pulls in (its `.\" @include NAME` lines, NAME
# beside it). Prints them relative to FOLDER, one a line, sorted; fails
# when one is not a file in FOLDER. cmake/download-archive.cmake installs
# the same files into every download; .ci/download.sh, .ci/cross.sh and
# .ci/web.sh compare the downloads' file lists with this one and run it on
# the unpacked folder.
# Usage: scripts/readme_links.sh FOLDER
set -euo pipefail
folder=$1
targets=$(grep -o '](\([^)]*\))' "$folder/README.md" | sed 's/^](//; s/)$//; s/#.*$//' |
    grep -v -e '^$' -e '^[A-Za-z][A-Za-z0-9+.-]*:' | sort -u || true)
status=0
found=""
for target in $targets; do
    if [ ! -f "$folder/$target" ]; then
        echo "README.md links to $target, which is not a file in $folder" >&2
        status=1
        continue
    fi
    found+="$target"$'\n'
    dir=$(dirname "$target")
    for include in $(sed -n 's/^\.\\" @include \([^[:space:]]*\)$/\1/p' "$folder/$target"); do
        if [ ! -f "$folder/$dir/$include" ]; then
            echo "$target includes $dir/$include, which is not a file in $folder" >&2
            status=1
        fi
        found+="$dir/$include"$'\n'
    done
done
printf '%s' "$found" | sort -u
exit "$status"

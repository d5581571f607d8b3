#!/usr/bin/env bash
# Runs the README's commands as a newcomer would, so that none goes stale.
#
# Every ```sh block of README.md carries a marker on the line before it:
#
#   <!-- runnable -->       run here, in a scratch folder, one block after
#                           another in one shell, as a reader types them;
#   <!-- run by .ci/run --> a command that .ci/run itself runs: each command
#                           line and each package it installs must appear in
#                           .ci/run.
#
# A ```sh block without a marker fails the check. The runnable blocks start
# in an empty scratch folder with DOTS_GIT set to this checkout (its
# committed state: the quick start clones it), a scratch HOME, Debian's
# default PATH and no standard input. apt-get runs for real as root; for anyone else it only
# says what it would install, and the packages must be there already. A
# Debian packages that the blocks install are removed again at the end.
# Usage: scripts/check_readme.sh [--list | --markers]
#   --list     prints the blocks and stops
#   --markers  checks the markers and the .ci/run blocks only, runs nothing
#              (a CTest test, so that an unmarked block fails at once)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
readme=$top/README.md

# Writes the runnable blocks to $1 and the .ci/run ones to $2, each block
# headed by a comment with its line number.
extract() {
    awk -v run="$1" -v ci="$2" '
        /^<!-- runnable -->$/ { mark = run; next }
        /^<!-- run by \.ci\/run -->$/ { mark = ci; next }
        /^```sh$/ {
            if (mark == "") { printf "README.md:%d: a sh block without a marker\n", NR > "/dev/stderr"; bad = 1 }
            out = mark; mark = ""; inside = 1
            if (out != "") printf "\n# README.md:%d\n", NR >> out
            next
        }
        inside && /^```$/ { inside = 0; next }
        inside { if (out != "") print >> out; next }
        { if ($0 != "") mark = "" }
        END { exit bad }
    ' "$readme"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dots-readme.XXXXXX")
# The project's packages that the blocks install: each is removed again
# unless it was installed before.
packages="dots-pixbuf-loader dots"
status() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true; }
installed_before=""
for package in $packages; do
    [ "$(status "$package")" = "install ok installed" ] && installed_before="$installed_before $package"
done
cleanup() {
    for package in $packages; do
        case " $installed_before " in *" $package "*) continue ;; esac
        if [ "$(id -u)" -eq 0 ] && [ "$(status "$package")" = "install ok installed" ]; then
            dpkg -r "$package" >/dev/null
        fi
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

: > "$scratch/runnable.sh"
: > "$scratch/ci.sh"
extract "$scratch/runnable.sh" "$scratch/ci.sh"

if [ "${1:-}" = --list ]; then
    echo "=== runnable"; cat "$scratch/runnable.sh"
    echo "=== run by .ci/run"; cat "$scratch/ci.sh"
    exit 0
fi

# The .ci/run blocks: each command, its comment left out, is in .ci/run,
# and so is each package that an apt-get line of the block names.
status=0
while IFS= read -r line; do
    command=$(printf '%s' "$line" | sed 's/[[:space:]]*#.*$//')
    case "$command" in
        '' | '#'*) continue ;;
        'apt-get install'*)
            for package in ${command#apt-get install}; do
                case "$package" in -*) continue ;; esac
                if ! tr -s ' \\\t' '\n\n' < "$top/.ci/run" | grep -Fxq -- "$package"; then
                    echo "README: $package is installed by a .ci/run block but not by .ci/run" >&2
                    status=1
                fi
            done ;;
        *)
            if ! grep -Fq -- "$command" "$top/.ci/run"; then
                echo "README: '$command' is marked as run by .ci/run, which does not run it" >&2
                status=1
            fi ;;
    esac
done < "$scratch/ci.sh"
[ "$status" -eq 0 ] || exit 1
echo "README: every command marked as run by .ci/run is in .ci/run"
if [ "${1:-}" = --markers ]; then
    echo "README: every sh block is marked"
    exit 0
fi

# The runnable blocks, in one shell, from an empty folder.
mkdir -p "$scratch/home" "$scratch/work"
{
    echo 'set -euo pipefail'
    echo 'set -x'
    if [ "$(id -u)" -ne 0 ]; then
        echo 'apt-get() { echo "not root: apt-get $* left out"; }'
    fi
    cat "$scratch/runnable.sh"
} > "$scratch/readme.sh"
echo "README: running its runnable blocks in a scratch folder"
(
    cd "$scratch/work"
    # The search path of a fresh Debian system: a python3 or cmake of the
    # machine's own, earlier on PATH, is not what a reader has.
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=$scratch/home DOTS_GIT=file://$top DEBIAN_FRONTEND=noninteractive \
        bash "$scratch/readme.sh" </dev/null
)
echo "README: every runnable block ran"

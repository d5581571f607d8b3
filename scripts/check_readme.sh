#!/usr/bin/env bash
# Checks the README's commands as a newcomer would meet them, so that none
# goes stale.
#
# Every ```sh block of README.md carries a marker on the line before it:
#
#   <!-- runnable -->       run here, one block after another in one shell,
#                           as a reader types them;
#   <!-- run by .ci/run --> commands that .ci/run runs as steps of its own
#                           (the quick start, the package and the download,
#                           the browser page): each command line and each
#                           package it installs must appear in .ci/run. A
#                           `git clone "$DOTS_GIT" DIR` and `cd DIR` stand for
#                           the clone that CI itself runs in.
#
# A ```sh block without a marker fails the check, and so does a block that
# runs a command which no earlier line installs on a fresh Debian 12 system
# (scripts/readme_order.py; every apt-get install of the README says
# --no-install-recommends, so that the packages that a reader gets are the
# ones named and what they depend on).
#
# The runnable blocks run in this checkout, after the steps of .ci/run that
# the other blocks stand for (build/dev, build/package/deb and
# build/download/tar must be there), as root, with a scratch HOME in which
# DIR of the quick start's clone is this checkout, Debian's default PATH and
# no standard input; they must leave no file in the checkout outside build/.
# apt-get runs for real as root; for anyone else it only says what it would
# install, and the packages must be there already. The project's Debian
# packages that the blocks install are removed again at the end.
# Usage: scripts/check_readme.sh [--list | --markers]
#   --list     prints the blocks and stops
#   --markers  checks the markers, the .ci/run blocks, the files that the
#              README links to and CONTRIBUTING.md's
#              table of the steps of .ci/run only, runs nothing (a CTest
#              test, so that an unmarked block or an unlisted step fails at
#              once)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
readme=$top/README.md

# Writes the runnable blocks to $1, the .ci/run ones to $2 and all of them,
# in order, to $3 (each line after its marker word, "runnable" or "ci"),
# each block headed by a comment with its line number.
extract() {
    awk -v run="$1" -v ci="$2" -v all="$3" '
        /^<!-- runnable -->$/ { mark = run; kind = "runnable"; next }
        /^<!-- run by \.ci\/run -->$/ { mark = ci; kind = "ci"; next }
        /^```sh$/ {
            if (mark == "") { printf "README.md:%d: a sh block without a marker\n", NR > "/dev/stderr"; bad = 1 }
            out = mark; mark = ""; inside = 1
            if (out != "") printf "\n# README.md:%d\n", NR >> out
            if (out != "") printf "%s # README.md:%d\n", kind, NR >> all
            next
        }
        inside && /^```$/ { inside = 0; next }
        inside { if (out != "") { print >> out; printf "%s %s\n", kind, $0 >> all }; next }
        { if ($0 != "") mark = "" }
        END { exit bad }
    ' "$readme"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dots-readme.XXXXXX")
# The project's packages that the blocks install: each is removed again
# unless it was installed before.
packages="dots-filters dots-pixbuf-loader dots"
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
: > "$scratch/all.txt"
extract "$scratch/runnable.sh" "$scratch/ci.sh" "$scratch/all.txt"

if [ "${1:-}" = --list ]; then
    echo "=== runnable"; cat "$scratch/runnable.sh"
    echo "=== run by .ci/run"; cat "$scratch/ci.sh"
    exit 0
fi

# The .ci/run blocks: each command, its comment left out, is in .ci/run,
# and so is each package that an apt-get line of the block names. Leading
# variable settings count when .ci/run sets the same (it exports them for
# every step).
# The words of .ci/run, one a line, for the package names. (Not piped into
# grep -q: under pipefail, grep leaving at the first match could fail the
# pipeline with the writer's SIGPIPE.)
ci_words=$(tr -s ' \\\t' '\n\n' < "$top/.ci/run")
status=0
while IFS= read -r line; do
    command=$(printf '%s' "$line" | sed 's/[[:space:]]*#.*$//')
    while [[ $command =~ ^([A-Z_]+=[^[:space:]]+)[[:space:]]+(.*)$ ]]; do
        if ! grep -Eq "^(export )?${BASH_REMATCH[1]//[\$()]/.}\$" "$top/.ci/run"; then
            echo "README: '${BASH_REMATCH[1]}' is marked as run by .ci/run, which does not set it" >&2
            status=1
        fi
        command=${BASH_REMATCH[2]}
    done
    case "$command" in
        '' | '#'*) continue ;;
        'git clone "$DOTS_GIT" '* | 'cd '*) continue ;;  # the clone CI runs in
        'apt-get install'*)
            for package in ${command#apt-get install}; do
                case "$package" in -*) continue ;; esac
                if ! grep -Fxq -- "$package" <<<"$ci_words"; then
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
# CONTRIBUTING.md shows the steps of .ci/run: a row for each step, and each
# command that a step runs (a script, a workflow) in the table.
contributing=$top/CONTRIBUTING.md
steps=$(grep -c '^step "' "$top/.ci/run")
rows=$(sed -n '/^| step | command |$/,/^$/p' "$contributing" | grep -c '^| [^-]' || true)
if [ "$rows" -ne $((steps + 1)) ]; then
    echo "CONTRIBUTING.md: $((rows - 1)) rows of steps, .ci/run has $steps steps" >&2
    status=1
fi
while IFS= read -r command; do
    command=${command#bash }
    if ! grep -Fq -- "\`$command\`" "$contributing" && ! grep -Fq -- " $command\`" "$contributing"; then
        echo "CONTRIBUTING.md: .ci/run runs '$command', which its table of steps does not show" >&2
        status=1
    fi
done < <(sed -n '/^step "/,$p' "$top/.ci/run" | grep -E '^(bash |cmake |\./)')
# Every file that the README links to is there (the downloads hold them
# too, scripts/readme_links.sh).
"$top/scripts/readme_links.sh" "$top" >/dev/null || status=1
[ "$status" -eq 0 ] || exit 1
echo "README: every command marked as run by .ci/run is in .ci/run"
echo "README: every file it links to is there"
echo "CONTRIBUTING.md: its table shows every step of .ci/run"
if [ "${1:-}" = --markers ]; then
    echo "README: every sh block is marked"
    exit 0
fi

# In the README's order, on a fresh system: each command comes from a
# package that an earlier line installs, or that every Debian system has.
/usr/bin/python3 "$top/scripts/readme_order.py" "$scratch/all.txt" "$top"

for needed in build/dev/dotsout build/package/deb build/download/tar; do
    if [ ! -e "$top/$needed" ]; then
        echo "README: $needed is missing: the runnable blocks run after the quick start," \
             "the package and the download (.ci/run runs them first)" >&2
        exit 1
    fi
done

# The runnable blocks, in one shell, in a scratch HOME; the .ci/run blocks
# give only their clone (this checkout, linked) and their cd.
mkdir -p "$scratch/home" "$scratch/work"
{
    echo 'set -euo pipefail'
    echo 'set -x'
    if [ "$(id -u)" -ne 0 ]; then
        echo 'apt-get() { echo "not root: apt-get $* left out"; }'
    fi
    while IFS= read -r entry; do
        kind=${entry%% *}
        line=${entry#* }
        if [ "$kind" = runnable ]; then
            printf '%s\n' "$line"
        elif [[ $line =~ ^git\ clone\ \"\$DOTS_GIT\"\ ([^[:space:]#]+) ]]; then
            printf 'ln -sfn "$DOTS_CHECKOUT" %s\n' "${BASH_REMATCH[1]}"
        elif [[ $line == 'cd '* || $line == '#'* ]]; then
            printf '%s\n' "$line"
        fi
    done < "$scratch/all.txt"
} > "$scratch/readme.sh"
untracked() { git -C "$top" status --porcelain --untracked-files=all | sort; }
untracked > "$scratch/before.txt"
echo "README: running its runnable blocks"
(
    cd "$scratch/work"
    # The search path of a fresh Debian system: a python3 or cmake of the
    # machine's own, earlier on PATH, is not what a reader has.
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=$scratch/home DOTS_GIT=file://$top DOTS_CHECKOUT=$top DEBIAN_FRONTEND=noninteractive \
        bash "$scratch/readme.sh" </dev/null
)
untracked > "$scratch/after.txt"
if ! cmp -s "$scratch/before.txt" "$scratch/after.txt"; then
    echo "README: the blocks left files in the checkout:" >&2
    comm -13 "$scratch/before.txt" "$scratch/after.txt" >&2
    exit 1
fi
echo "README: every runnable block ran, and left the checkout as it was"

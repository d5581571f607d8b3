#!/usr/bin/env bash
# Checks that every C++ file of the project is formatted as .clang-format
# says (clang-format 14, Debian package clang-format); prints each place that
# is not and fails. `clang-format -i FILE...` formats files in place.
# Usage: .ci/format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian 12's clang-format is version 14; another version may lay some
# lines out differently, so a versioned clang-format-14 goes first.
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
    echo "clang-format is needed: apt-get install clang-format" >&2
    exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ files found: run this in a git checkout of the project" >&2
    exit 1
fi
"$format" --dry-run -Werror "${files[@]}"
echo "$("$format" --version): ${#files[@]} files as .clang-format says"

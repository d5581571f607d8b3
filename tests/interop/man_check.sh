#!/bin/sh
# Renders each manual page named on the command line with every groff
# warning enabled, and as lintian has man render it; any warning, or a page
# that does not render, fails.
# Usage: man_check.sh PAGE...
set -u
here=$(dirname "$0")
for tool in groff man; do
    if ! command -v $tool >/dev/null 2>&1; then
        exec sh "$here/missing.sh" "$tool is not installed (man-db, groff-base)"
    fi
done
status=0
for page in "$@"; do
    if ! warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || [ -n "$warnings" ]; then
        echo "$page: groff:"
        echo "$warnings"
        status=1
    fi
    # lintian's check of a package's pages (its groff-message tag).
    if ! warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || [ -n "$warnings" ]; then
        echo "$page: man --warnings:"
        echo "$warnings"
        status=1
    fi
    # The page must say something: its name section and a synopsis.
    text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbu "$page" 2>/dev/null)
    for heading in NAME SYNOPSIS DESCRIPTION DIAGNOSTICS "EXIT STATUS"; do
        if ! printf '%s\n' "$text" | grep -qx "$heading"; then
            echo "$page: no $heading section"
            status=1
        fi
    done
done
exit $status

#!/bin/sh
# The front ends that other programs load or start (the GdkPixbuf loader,
# the Qt plugins, the GIMP plug-in) carry the formats library and nothing of
# the programs' run: none of the converter frame, the output layer, its
# signal hooks or the message that ends the process, and little static data.
# Their sources, and those of bidtopbm, do not reach the BID input rule
# through dotsout's profile.
#
#   front_end_links.sh NM SIZE SOURCE_DIR LIMIT MODULE...
#
# LIMIT is the most bytes of .data and .bss a module may have, 0 for no
# limit (a sanitizer's instrumentation adds its own).
#
# Each module's symbol table must hold the BID input rule, so that a module
# without symbols (stripped) fails instead of passing unseen.
set -u
nm=$1 size=$2 source_dir=$3 limit=$4
shift 4
status=0

includes=$(grep -rn --include='*.cpp' --include='*.h' 'dotsout_profile\.h' \
    "$source_dir/desktop" "$source_dir/qt" "$source_dir/tools/bidtopbm" "$source_dir/web/dots_preview.cpp" \
    "$source_dir/windows" "$source_dir/gimp")
if [ -n "$includes" ]; then
    echo "FAIL: sources of the front ends include dotsout_profile.h:"
    printf '%s\n' "$includes"
    status=1
fi
# Without a module the test has nothing to look at: skipped, and a failure
# where every peer must be there (CI).
if [ $# -eq 0 ]; then
    reason="no loaded module was built (GdkPixbuf, Qt or GIMP development files missing)"
    [ "$status" -eq 0 ] || exit 1
    if [ "${DOTS_REQUIRE_PEERS:-}" = 1 ]; then
        echo "FAIL: $reason"
        exit 1
    fi
    echo "skipped: $reason"
    if [ -n "${DOTS_SKIP_LOG:-}" ]; then
        echo "front-end links: $reason" >>"$DOTS_SKIP_LOG"
    fi
    exit 77
fi

for module in "$@"; do
    symbols=$("$nm" -C "$module") || { echo "FAIL: $nm cannot read $module"; status=1; continue; }
    if ! printf '%s\n' "$symbols" | grep -q 'dots::check_bid_input'; then
        echo "FAIL: $module: no dots::check_bid_input in its symbol table (stripped?)"
        status=1
    fi
    found=$(printf '%s\n' "$symbols" | grep -E \
        'dots::(run_conversion|convert|run_tool|open_output|commit_output|abandon_output|report_failure|transfer_rows_reversed)\(|interruption|remove_temporary_and_end| U (exit|_exit)$')
    if [ -n "$found" ]; then
        echo "FAIL: $module holds what the programs' run needs:"
        printf '%s\n' "$found"
        status=1
    fi
    data=$("$size" -A "$module" | awk '$1 == ".data" || $1 == ".bss" { sum += $2 } END { print sum + 0 }')
    if [ "$limit" -gt 0 ] && [ "$data" -ge "$limit" ]; then
        echo "FAIL: $module: $data bytes of .data and .bss, the limit is $limit"
        status=1
    fi
    echo "$module: $data bytes of .data and .bss"
done

exit $status

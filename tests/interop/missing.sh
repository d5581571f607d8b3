#!/bin/sh
# Stands in for a test whose tools are missing: skipped (77), or a failure
# when DOTS_REQUIRE_PEERS=1. The reason goes to DOTS_SKIP_LOG too, for the
# summary at the end of the run.
if [ "${DOTS_REQUIRE_PEERS:-}" = 1 ]; then
    echo "FAILED: $1, and DOTS_REQUIRE_PEERS=1"
    exit 1
fi
echo "SKIPPED: $1"
if [ -n "${DOTS_SKIP_LOG:-}" ]; then
    printf '%s\n' "$1" >>"$DOTS_SKIP_LOG"
fi
exit 77

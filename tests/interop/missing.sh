#!/bin/sh
# Stands in for a test whose tools are missing: skipped (77), or a failure
# when DOTS_REQUIRE_PEERS=1.
if [ "${DOTS_REQUIRE_PEERS:-}" = 1 ]; then
    echo "FAILED: $1, and DOTS_REQUIRE_PEERS=1"
    exit 1
fi
echo "SKIPPED: $1"
exit 77

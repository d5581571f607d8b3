#!/usr/bin/env bash
# Builds both tools and converts the bundled sample picture both ways, in a
# scratch folder inside the build tree so that the checkout stays clean.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset dev >/dev/null
cmake --build --preset dev --target dotsout dotsin >/dev/null
rm -rf build/dev/sample
scripts/sample_round_trip.sh build/dev build/dev/sample

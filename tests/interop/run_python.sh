#!/bin/sh
# Runs a Python test script with the python3 that PATH holds when the test
# runs, not when CMake configured: installing python3 later needs no new
# configure step. Without python3 the test is skipped (missing.sh).
# Usage: run_python.sh SCRIPT ARGUMENT...
here=$(dirname "$0")
if ! command -v python3 >/dev/null 2>&1; then
    exec sh "$here/missing.sh" "python3 is not installed (apt-get install python3)"
fi
exec python3 "$@"

#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan, UBSan) and runs every fuzz
# target for a fixed time, all at once, each from its committed seed corpus.
# Fails on any crash, failed check, leak, timeout or sanitizer report; the
# logs and the inputs that failed are then kept under build/fuzz/findings/.
#
#   FUZZ_SECONDS   seconds per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=(bid_header bmp_header dotsout_conversion dotsin_conversion names)
# Longest input each target is given: the header targets read at most 72
# bytes, the name target at most 600, and conversion inputs of a few KB
# hold headers and rows enough for every path of the row loop.
declare -A max_len=([bid_header]=128 [bmp_header]=128 [names]=700
                    [dotsout_conversion]=16384 [dotsin_conversion]=16384)

cmake --workflow --preset fuzz
findings=build/fuzz/findings
rm -rf "$findings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1

declare -A pid
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
    # New inputs go to the scratch corpus, never into the committed one. The
    # outer timeout only guards against a fuzzer that fails to stop itself.
    timeout --kill-after=30 $((seconds + 120)) \
        "build/fuzz/fuzz/fuzz_$t" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="${max_len[$t]}" -print_final_stats=1 \
        -artifact_prefix="$work/$t/artifacts/" \
        "$work/$t/corpus" "fuzz/corpus/$t" \
        </dev/null >"$work/$t/log" 2>&1 &
    pid[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
    status=0
    wait "${pid[$t]}" || status=$?
    final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t/log" | tail -n 1 || true)
    runs=$(grep -E '^stat::number_of_executed_units' "$work/$t/log" | awk '{print $2}' || true)
    printf '%-20s status %d, %s executions: %s\n' "$t" "$status" "${runs:-?}" "${final:-no final line}"
    if [[ $status -ne 0 || -z $final ]] ||
        [[ -n $(ls -A "$work/$t/artifacts") ]] ||
        grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|check failed' "$work/$t/log"; then
        failed+=("$t")
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    mkdir -p "$findings"
    for t in "${failed[@]}"; do
        mkdir -p "$findings/$t"
        cp "$work/$t/log" "$findings/$t/"
        cp -r "$work/$t/artifacts/." "$findings/$t/" 2>/dev/null || true
        echo "=== $t: last lines of its log (all of it in $findings/$t/log)"
        tail -n 40 "$work/$t/log"
    done
    echo "fuzzing failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzzing passed: ${targets[*]}, ${seconds} s each"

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
# The targets and the longest input each is given, from fuzz/targets.txt:
# lines "name max_len", comments starting with #, blank lines ignored.
targets=()
declare -A max_len
while read -r name length rest; do
    [[ -z $name || $name == \#* ]] && continue
    if [[ ! $length =~ ^[0-9]+$ || -n $rest ]]; then
        echo "fuzz/targets.txt: not 'name max_len': $name $length $rest" >&2
        exit 1
    fi
    targets+=("$name")
    max_len[$name]=$length
done <fuzz/targets.txt
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "fuzz/targets.txt lists no target" >&2
    exit 1
fi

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

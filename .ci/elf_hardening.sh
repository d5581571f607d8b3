#!/usr/bin/env bash
# The hardening of cmake/hardening.cmake and cmake/loadable-module.cmake,
# read from the built ELF files of a package: full RELRO (a GNU_RELRO
# segment and BIND_NOW), stripped (no .symtab, no .comment); a program is
# also PIE and calls the stack protector; a loadable module exports exactly
# the symbols named (the linker's own markers of the data's end aside).
# Calls that _FORTIFY_SOURCE could have checked and did not are lintian's
# hardening-no-fortify-functions, which the package checks run.
# Prints one line a file, or says what is wrong on standard error and
# exits 1.
# Usage: .ci/elf_hardening.sh program FILE...
#        .ci/elf_hardening.sh module "SYMBOL..." FILE...
set -euo pipefail

kind=${1:-}
case $kind in
    program) shift ;;
    module)
        exports=${2:?the symbols that the module exports}
        shift 2
        ;;
    *)
        echo "usage: $0 program FILE... | module \"SYMBOL...\" FILE..." >&2
        exit 2
        ;;
esac
if [ $# -eq 0 ]; then
    echo "$0: no file to check" >&2
    exit 2
fi
command -v readelf >/dev/null || { echo "readelf is needed: apt-get install binutils" >&2; exit 1; }

status=0
for file in "$@"; do
    dynamic=$(readelf -dW "$file")
    problems=()
    grep -q 'BIND_NOW\|FLAGS_1.*NOW' <<<"$dynamic" || problems+=("no BIND_NOW")
    readelf -lW "$file" | grep -q GNU_RELRO || problems+=("no RELRO segment")
    readelf -SW "$file" | grep -qE '\.symtab|\.comment' && problems+=("not stripped")
    symbols=$(readelf --dyn-syms -W "$file")
    if [ "$kind" = program ]; then
        grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || problems+=("not PIE")
        grep -q '__stack_chk_fail' <<<"$symbols" || problems+=("no stack protector")
        found="PIE, full RELRO, stack protector, stripped"
    else
        exported=$(awk '$7 != "UND" && $5 == "GLOBAL" {print $8}' <<<"$symbols" |
            grep -vxE '__bss_start|_edata|_end' | sort | paste -sd' ')
        wanted=$(tr ' ' '\n' <<<"$exports" | grep -v '^$' | sort | paste -sd' ')
        [ "$exported" = "$wanted" ] || problems+=("exports: $exported (not $wanted)")
        found="full RELRO, stripped, exports $exported only"
    fi
    if [ ${#problems[@]} -gt 0 ]; then
        echo "$file: ${problems[*]}" >&2
        status=1
    else
        echo "$(basename "$file"): $found"
    fi
done
exit "$status"

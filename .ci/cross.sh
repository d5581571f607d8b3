#!/usr/bin/env bash
# Builds and tests the programs for other systems, one function a platform:
#
#   .ci/cross.sh windows       x86-64 Windows (mingw-w64), run under wine;
#                              also the zip download and its file list, the
#                              MSI, and the imaging DLL (windows/) in use
#   .ci/cross.sh i686          32-bit x86 Linux, static, run directly
#   .ci/cross.sh s390x         64-bit big-endian Linux, static, under
#                              qemu-s390x-static
#   .ci/cross.sh strict-posix  the POSIX stream layer compiled against strict
#                              POSIX.1-2008 headers (no _GNU_SOURCE)
#
# Each build runs its own unit tests and fuzz corpus replays through CTest
# (CMAKE_CROSSCOMPILING_EMULATOR of its toolchain file), then the command-line
# tests of the native dev build (build/dev/tests/dots_cli_tests, built here
# when missing) against its programs, then .ci/compare_builds.py: the same
# pictures converted by the native build and by this one, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
native=build/dev

build() {  # folder toolchain
    cmake -S . -B "build/$1" -G Ninja --toolchain "cmake/toolchains/$2.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DDOTS_WARNINGS_AS_ERRORS=ON
    cmake --build "build/$1" -j "$jobs"
}

unit_tests() {  # folder
    if ctest --test-dir "build/$1" -j "$jobs" --output-on-failure --no-tests=error; then
        return 0
    fi
    [ "$1" = windows ] || return 1
    # Under wine a unit test has been seen (once, in a CI run on a fresh
    # prefix) to fail at once with no output at all, not a line of
    # GoogleTest's, and pass when run again. The tests that failed run once
    # more, one at a time, and must pass then; CTest's log names them.
    echo "=== under wine, once more: the unit tests that failed"
    ctest --test-dir "build/$1" --rerun-failed --output-on-failure
}

native_programs() {
    if [ ! -x "$native/tests/dots_cli_tests" ] || [ ! -x "$native/dotsout" ]; then
        cmake --preset dev
        cmake --build "$native" -j "$jobs" --target dots_cli_tests dotsout dotsin
    fi
}

# folder, suffix of the programs, runner words, platform [, gtest options]
run_cli_tests() {
    DOTS_DOTSOUT="$PWD/build/$1/dotsout$2" DOTS_DOTSIN="$PWD/build/$1/dotsin$2" \
        DOTS_TOOL_RUNNER="$3" DOTS_TOOL_PLATFORM="$4" "$native/tests/dots_cli_tests" "${@:5}"
}

# folder, suffix of the programs, runner words, platform
cli_tests() {
    native_programs
    if [ "$4" != windows ]; then
        run_cli_tests "$@"
        return
    fi
    # Under wine a run has been seen, once in some thousand, to end with its
    # status but without the standard error it wrote. The cases that fail
    # run once more, on their own, and must pass then; each is named here so
    # that the log shows it.
    local log status=0
    log=$(mktemp)
    run_cli_tests "$@" 2>&1 | tee "$log" || status=$?
    if [ "$status" -eq 0 ]; then
        rm -f "$log"
        return 0
    fi
    local failed
    failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sort -u | paste -sd: -)
    rm -f "$log"
    if [ -z "$failed" ]; then
        return "$status"
    fi
    echo "=== under wine, once more: $failed"
    run_cli_tests "$@" --gtest_filter="$failed"
}

compare() {  # folder, suffix, runner
    native_programs
    python3 .ci/compare_builds.py --reference "$native" --other "build/$1" \
        --suffix "$2" --runner "$3"
}

windows() {
    # Wine maps Windows names to Unix ones through the locale's character
    # set, so the tests of UTF-8 file names need a UTF-8 locale, whatever
    # the caller's is; C.UTF-8 is in every glibc system.
    export LC_ALL=C.UTF-8
    build windows x86_64-w64-mingw32

    # Only the system's DLLs: the C++ runtime and winpthreads are linked in.
    local program dll
    for program in dotsout.exe dotsin.exe dots_wic.dll; do
        while read -r dll; do
            case "${dll,,}" in
                kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll) ;;
                ole32.dll | gdi32.dll) [ "$program" = dots_wic.dll ] || { echo "$program needs $dll"; return 1; } ;;
                *) echo "$program needs $dll"; return 1 ;;
            esac
        done < <(x86_64-w64-mingw32-objdump -p "build/windows/$program" |
                 sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    # The imaging DLL links the formats and nothing of the programs' run.
    sh tests/front_end_links.sh x86_64-w64-mingw32-nm x86_64-w64-mingw32-size . 65536 \
        build/windows/dots_wic.dll

    # A prefix of its own, and one wine server for every run: the first start
    # takes seconds, later ones a fraction of one. Its services keep the
    # output of the first program open, so they are started with everything
    # going to /dev/null, or CTest waits on that pipe.
    export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wineserver -p
    trap 'wineserver -k || true' EXIT
    wine cmd /c exit </dev/null >/dev/null 2>&1
    # The new prefix finishes setting itself up in the background: the
    # tests start once a program prints its usage text as it should.
    local ready=0 attempt
    for attempt in $(seq 1 60); do
        if [ "$(wine "build/windows/dotsout.exe" 2>&1 </dev/null | tr -d '\r')" = \
             "$(printf '\n\tdotsout filename[.bid]')" ]; then
            ready=$((ready + 1))
            [ "$ready" -ge 3 ] && break
        else
            ready=0
            sleep 1
        fi
    done

    unit_tests windows
    cli_tests windows .exe wine windows
    compare windows .exe wine

    # The download: exactly the programs, the README and the licence, and
    # the files that the README links to (scripts/readme_links.sh); the
    # programs in it convert, and the README's links find their files.
    rm -rf build/windows/zip
    cpack --config build/windows/CPackConfig.cmake -B build/windows/zip
    python3 - build/windows/zip/dots-*-win64.zip $(scripts/readme_links.sh .) <<'EOF'
import sys, zipfile
names = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))
top = names[0].split("/")[0]
want = sorted(set(top + "/" + n for n in ["LICENSE", "README.md", "dots_wic.dll", "dotsin.exe",
                                         "dotsout.exe"] + sys.argv[2:]))
print("\n".join(names))
if not top.startswith("dots-") or names != want:
    sys.exit("the zip holds %s, not %s" % (names, want))
EOF
    local unpacked=build/windows/zip/unpacked
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
        build/windows/zip/dots-*-win64.zip "$unpacked"
    scripts/readme_links.sh "$unpacked/$(ls "$unpacked")" >/dev/null
    compare "windows/zip/unpacked/$(ls "$unpacked")" .exe wine

    # The installer, of the zip's files (windows/make_msi.py builds it with
    # wixl, mends and checks its tables); then, in a fresh prefix of its
    # own, the MSI installed, used as WIC programs use it and removed, and
    # the zip's DLL registered with regsvr32 (windows/tests/wic_test.py).
    local folder version
    folder=$(ls "$unpacked")
    version=${folder#dots-}
    version=${version%-win64}
    rm -rf build/windows/msi
    python3 windows/make_msi.py --files "$unpacked/$folder" --version "$version" \
        --out "build/windows/msi/$folder.msi"
    python3 windows/tests/wic_test.py --build build/windows --dotsout "$native/dotsout" \
        --msi "build/windows/msi/$folder.msi" --dll "$unpacked/$folder/dots_wic.dll" \
        --work build/windows/wic-test
}

i686() {
    build i686 i686-linux-gnu
    unit_tests i686
    cli_tests i686 "" "" ""
    compare i686 "" ""
}

s390x() {
    build s390x s390x-linux-gnu
    unit_tests s390x
    cli_tests s390x "" qemu-s390x-static ""
    compare s390x "" qemu-s390x-static
}

# The POSIX stream layer uses POSIX.1-2008 alone. Compiled by itself with
# _GNU_SOURCE taken away (g++ defines it for libstdc++) and _POSIX_C_SOURCE
# set, glibc declares nothing beyond POSIX; the probe shows that the headers
# really are strict then: pipe2(), a GNU extension, must not compile.
strict_posix() {
    local strict=(-std=c++20 -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -D_FILE_OFFSET_BITS=64
                  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Werror -fsyntax-only)
    local probe='#include <fcntl.h>\n#include <unistd.h>\nint f() { int p[2]; return pipe2(p, O_CLOEXEC); }\n'
    local compiler
    for compiler in g++ clang++; do
        # The probe compiles with the default headers, and must not with strict ones.
        printf "$probe" | "$compiler" -std=c++20 -fsyntax-only -x c++ -
        if printf "$probe" | "$compiler" "${strict[@]}" -x c++ - 2>/dev/null; then
            echo "$compiler: pipe2() compiles under ${strict[*]}: the headers are not strict"
            return 1
        fi
        local file
        for file in core/file_stream_posix.cpp core/output_place_posix.cpp; do
            "$compiler" "${strict[@]}" -Icore "$file"
            echo "$compiler: $file compiles against strict POSIX.1-2008 headers"
        done
    done
}

case "${1:-}" in
    windows) windows ;;
    i686) i686 ;;
    s390x) s390x ;;
    strict-posix) strict_posix ;;
    *) echo "usage: $0 windows|i686|s390x|strict-posix" >&2; exit 2 ;;
esac

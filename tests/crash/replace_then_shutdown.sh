#!/usr/bin/env bash
# A replaced output after a crash: on loop images of ext4 (journaled), XFS
# and btrfs, dotsout replaces an output that is safely on disk, the file
# system is shut down at once, as a power failure would stop it (its log
# flushed, nothing else written), and is mounted again. The output name must
# then hold the old picture or the complete new one: never an empty file,
# one cut short, or one with zeros where the picture was.
#
# Needs root, losetup and mount; a file system whose mkfs is missing, that
# cannot be mounted here, or whose kernel driver takes no shutdown request
# is skipped with the reason. Exits 77 (skipped) when none could be tried.
# Usage: replace_then_shutdown.sh DOTSOUT DOTSIN [ROUNDS]
set -euo pipefail
dotsout=$(realpath "$1")
dotsin=$(realpath "$2")
rounds=${3:-3}

# A skip says why, here and in the log of skipped tests when CTest gives one.
skip() {
    echo "skipped: $1"
    if [ -n "${DOTS_SKIP_LOG:-}" ]; then
        echo "crash test: $1" >>"$DOTS_SKIP_LOG"
    fi
    exit 77
}

if [ "$(id -u)" -ne 0 ]; then
    skip "needs root (loop devices, mount)"
fi
for tool in losetup mount umount python3 xfs_io; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (xfs_io: apt-get install xfsprogs)"
done

work=$(mktemp -d)
mnt=$work/mnt
mkdir "$mnt"
cleanup() {
    mountpoint -q "$mnt" && umount "$mnt"
    rm -rf "$work"
}
trap cleanup EXIT

# Two different pictures of 9999 x 9999 (12.5 MB each way), made as BMP
# files here and taken to BID by dotsin; the expected BMP outputs of both,
# converted outside the file systems under test.
python3 - "$work" "$(dirname "$(realpath "$0")")/.." <<'PY'
import os, random, sys
folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import picture_files
width = height = 9999
stride = picture_files.bmp_stride(width)
for name, seed in (("old", 1), ("new", 2)):
    rows = random.Random(seed).randbytes(stride * height)
    header = picture_files.bmp_header(width, height, resolution=(2835, 2835))
    with open(os.path.join(folder, name + ".bmp"), "wb") as f:
        f.write(header + rows)
PY
(
    cd "$work"
    for name in old new; do
        "$dotsin" "$name"
        mv "$name.bmp" "$name.source.bmp"
        "$dotsout" "$name"  # the BMP exactly as dotsout writes it
    done
)

# What the output name holds after the crash.
verdict() {
    local file=$1
    if [ ! -e "$file" ]; then
        echo "missing"
    elif cmp -s "$file" "$work/old.bmp"; then
        echo "old"
    elif cmp -s "$file" "$work/new.bmp"; then
        echo "new"
    elif [ ! -s "$file" ]; then
        echo "empty"
    elif [ -z "$(tr -d '\0' <"$file" | head -c 1)" ]; then
        echo "zero-filled"
    else
        echo "damaged ($(stat -c %s "$file") bytes)"
    fi
}

tried=0
failed=0
for fs in ext4 xfs btrfs; do
    case $fs in
        ext4) make=(mkfs.ext4 -q -F -O has_journal) ;;
        xfs) make=(mkfs.xfs -q -f) ;;
        btrfs) make=(mkfs.btrfs -q -f) ;;
    esac
    if ! command -v "${make[0]}" >/dev/null; then
        echo "$fs: skipped: ${make[0]} is not installed"
        continue
    fi
    image=$work/$fs.img
    truncate -s 400M "$image"
    if ! "${make[@]}" "$image" >/dev/null 2>&1 || ! mount -o loop "$image" "$mnt" 2>/dev/null; then
        echo "$fs: skipped: cannot make or mount a loop image of it here"
        rm -f "$image"
        continue
    fi
    if ! reason=$(xfs_io -x -c "shutdown -f" "$mnt" 2>&1 >/dev/null) || [ -n "$reason" ]; then
        umount "$mnt"
        echo "$fs: skipped: the kernel takes no shutdown request on it (${reason:-refused})"
        rm -f "$image"
        continue
    fi
    umount "$mnt"
    outcomes=()
    for ((round = 1; round <= rounds; ++round)); do
        mount -o loop "$image" "$mnt"
        rm -f "$mnt"/pic.*
        cp "$work/old.bid" "$mnt/pic.bid"
        (cd "$mnt" && "$dotsout" pic)
        cp "$work/new.bid" "$mnt/pic.bid"
        sync -f "$mnt"
        # The replacing run, and the crash right after it.
        (cd "$mnt" && "$dotsout" pic)
        xfs_io -x -c "shutdown -f" "$mnt"
        umount "$mnt"
        mount -o loop "$image" "$mnt"
        outcome=$(verdict "$mnt/pic.bmp")
        umount "$mnt"
        outcomes+=("$outcome")
        case $outcome in old | new) ;; *) failed=1 ;; esac
    done
    tried=1
    rm -f "$image"
    echo "$fs: after $rounds crashes right after a replacement: ${outcomes[*]}"
done

if [ "$tried" -eq 0 ]; then
    skip "no file system could be made, mounted and shut down here"
fi
exit "$failed"

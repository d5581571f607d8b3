#!/usr/bin/env bash
# Follows the README on a fresh Debian 12 system, as a newcomer would: every
# ```sh block, in the README's order (those that .ci/run runs as well), in
# one shell, as root, in root's home, no standard input, in a copy of ROOT,
# a fresh Debian 12 root made with debootstrap:
#
#   debootstrap --variant=minbase bookworm ROOT MIRROR
#   [MIRROR=... SECURITY_MIRROR=...] scripts/readme_fresh_root.sh ROOT [LOG]
#
# The quick start clones this checkout's committed state (DOTS_GIT is a
# bare copy of it inside the root). ROOT itself stays as it was: the run
# works in a copy (ROOT.run), removed at the end. Needs root, network
# access to Debian's mirrors (the blocks run apt-get), and some 4 GB of disk.
# scripts/check_readme.sh, which CI runs, checks the same order without a
# fresh root: that each command comes from a package installed before it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:?usage: $0 ROOT [LOG]}
root=$(cd "$root" && pwd)
log=${2:-/dev/stdout}
run=$root.run
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (it uses chroot and mount)" >&2; exit 1; }
[ -x "$root/usr/bin/apt-get" ] || { echo "$0: $root is not a Debian root" >&2; exit 1; }

rm -rf "$run"
cp -a "$root" "$run"
cleanup() {
    for mount in dev/pts dev sys proc; do
        umount -l "$run/$mount" 2>/dev/null || true
    done
    rm -rf "$run"
}
trap cleanup EXIT
mount -t proc proc "$run/proc"
mount -t sysfs sys "$run/sys"
mount --rbind /dev "$run/dev"
cp /etc/resolv.conf "$run/etc/resolv.conf"
# The certificate authorities that this machine adds to Debian's, which a
# network that intercepts TLS needs (npm reaches its registry by https);
# the root's ca-certificates takes them in when it is installed.
if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$run/usr/local/share/ca-certificates"
    cp -a /usr/local/share/ca-certificates/. "$run/usr/local/share/ca-certificates/"
fi
# Debian's own sources: the release, its updates and the security updates
# (debootstrap writes the release alone), from MIRROR and SECURITY_MIRROR
# (deb.debian.org unless set); none of the machine's, which may name
# archives from outside Debian.
mirror=${MIRROR:-http://deb.debian.org/debian}
security=${SECURITY_MIRROR:-http://deb.debian.org/debian-security}
rm -rf "$run/etc/apt/sources.list" "$run/etc/apt/sources.list.d"
mkdir "$run/etc/apt/sources.list.d"
cat >"$run/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
git clone -q --bare "$top" "$run/srv/dots.git"

# Every sh block, in order, each headed by its line in the README.
awk '
    /^```sh$/ { inside = 1; printf "\n# README.md:%d\n", NR; next }
    inside && /^```$/ { inside = 0; next }
    inside { print }
' "$top/README.md" >"$run/root/readme.sh"

# A command that fails is written down with its block, and the blocks go on,
# so that one run shows every failure.
{
    echo 'set -o pipefail -o errtrace -x'
    echo 'block=""'
    echo 'trap '"'"'echo "$block: status $?: $BASH_COMMAND" >>/root/failures'"'"' ERR'
    sed 's/^# \(README\.md:[0-9]*\)$/block=\1/' "$run/root/readme.sh"
} >"$run/root/follow.sh"
: >"$run/root/failures"
echo "following the README in a fresh root ($(wc -l <"$run/root/readme.sh") lines)"
chroot "$run" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DOTS_GIT=file:///srv/dots.git DEBIAN_FRONTEND=noninteractive TERM=dumb \
    /bin/bash -c 'cd /root && exec bash follow.sh' </dev/null >"$log" 2>&1 || true
if [ -s "$run/root/failures" ]; then
    echo "the README failed in a fresh root, at the block of each line:" >&2
    cat "$run/root/failures" >&2
    exit 1
fi
echo "the README ran in a fresh root: every command of every block passed"

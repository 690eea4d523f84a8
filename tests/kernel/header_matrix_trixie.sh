#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The header matrix's Debian 13 half: trixie's 6.12 and trixie-backports'
# 7.x headers name gcc-14, which Debian 12 lacks, so header_matrix_test.sh
# runs in a minimal trixie root of the cache's (made once with debootstrap),
# with this tree bind-mounted at its own path and /proc mounted for
# objtool. Needs root.
#
# Usage: tests/kernel/header_matrix_trixie.sh [RELEASE...]
#   RELEASE defaults to the newest 6.12 of trixie and the newest 7.x of
#   trixie-backports; the root: ${I2C_USB_TRIXIE_ROOT:-<repo>/out/trixie-root}.
# Exits 125 when the root or a header package cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
root=${I2C_USB_TRIXIE_ROOT:-$repo/out/trixie-root}
mirror=http://deb.debian.org/debian

skip() {
  echo "header matrix (trixie): $*" >&2
  exit 125
}

if [ ! -x "$root/usr/bin/gcc-14" ]; then
  command -v debootstrap >/dev/null || skip "debootstrap is missing (package debootstrap)"
  debootstrap --variant=minbase --include=gcc-14,make,libelf-dev,bc,bison,flex,libssl-dev,kmod,perl,python3,pahole,ca-certificates \
    trixie "$root" "$mirror" >/dev/null || skip "cannot make a trixie root in $root"
  echo "deb $mirror trixie-backports main" >"$root/etc/apt/sources.list.d/backports.list"
fi
chroot "$root" apt-get update -q >/dev/null || skip "apt-get update failed in $root"

# The newest release whose headers package matches the pattern.
newest() {
  chroot "$root" apt-cache search --names-only "$1" | sed 's/ .*//; s/^linux-headers-//' | sort -V | tail -n 1
}
releases=("$@")
if [ ${#releases[@]} -eq 0 ]; then
  releases=("$(newest '^linux-headers-6\.12[0-9.]*\+deb13-amd64$')" "$(newest '^linux-headers-7\.[0-9.]*\+deb13-amd64$')")
fi

mkdir -p "$root$repo"
mount --bind "$repo" "$root$repo"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc"; umount "$root$repo"' EXIT
chroot "$root" env I2C_USB_HEADER_CACHE="$repo/out/header-matrix" "$repo/tests/kernel/header_matrix_test.sh" \
  "${releases[@]}"

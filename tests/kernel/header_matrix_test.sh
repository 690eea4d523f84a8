#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module as DKMS builds it for Debian's kernels: built with W=1 against
# each set of headers that this machine's apt sources serve below, and
# warning-free against each. The headers, their common tree and kbuild are
# fetched once per version with apt-get download into a cache, as the VM
# tier fetches its kernel.
#
# Usage: tests/kernel/header_matrix_test.sh [RELEASE...]
#   RELEASE defaults to the list below; cache:
#   ${I2C_USB_HEADER_CACHE:-<repo>/out/header-matrix}.
# Exits 125 when a header package cannot be had.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
passed=0
check_report() {
  echo "$1"
  [[ $1 != ok:* ]] || passed=$((passed + 1))
}
# shellcheck source=../support/check.sh
. "$repo/tests/support/check.sh"
cache=${I2C_USB_HEADER_CACHE:-$repo/out/header-matrix}

# Debian 12's kernels (gcc-12): two ABIs of 6.1, and 6.12 of
# bookworm-security.
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(6.1.0-50-amd64 6.1.0-61-amd64 6.12.124+deb12-amd64)

skip() {
  echo "header matrix: $*" >&2
  exit 125
}

# The packages a headers package needs, as name=version: itself, its common
# tree and its kbuild, at the versions it names.
packages_of() {
  local package=linux-headers-$1 version depends
  version=$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
  [ -n "$version" ] || return 1
  depends=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Depends: //p' | head -n 1)
  echo "$package=$version"
  echo "$depends" | tr ',' '\n' | sed -n 's/^ *\(linux-headers-[^ ]*-common\) (= \([^)]*\)).*/\1=\2/p'
  echo "$depends" | tr ',' '\n' | sed -n "s/^ *\(linux-kbuild-[^ ]*\).*/\1=$version/p"
}

# Unpacks the headers of RELEASE into the cache once; prints the build tree.
headers_of() {
  local release=$1 dir=$cache/$1 packages
  if [ ! -e "$dir/ready" ]; then
    packages=$(packages_of "$release") || return 1
    rm -rf "$dir"
    mkdir -p "$dir/debs"
    # shellcheck disable=SC2086
    (cd "$dir/debs" && apt-get download -q $packages >/dev/null 2>&1) || return 1
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root" || return 1; done
    rm -rf "$dir/debs"
    # The headers' Makefile names the common tree, and from 7.x its own
    # build tree, by their installed paths.
    sed -i -e "s|^include /usr/src/|include $dir/root/usr/src/|" \
      -e "s|^KBUILD_OUTPUT=/usr/src/|KBUILD_OUTPUT=$dir/root/usr/src/|" "$dir/root/usr/src/linux-headers-$release/Makefile"
    touch "$dir/ready"
  fi
  echo "$dir/root/usr/src/linux-headers-$release"
}

for release in "${releases[@]}"; do
  tree=$(headers_of "$release") || skip "cannot fetch the headers of $release"
  work=$(mktemp -d)
  cp "$repo/kernel/linux/hid-mozavin.c" "$repo/kernel/linux/Kbuild" "$work/"
  # BTF for the module is pahole's (linux-kbuild-6.12 pulls it in for DKMS):
  # left out here, it is not the module's to warn about.
  make -C "$tree" M="$work" W=1 CONFIG_DEBUG_INFO_BTF_MODULES= modules >"$work/build.log" 2>&1
  check "$release: builds" 0 "$?"
  check "$release: with W=1, warning-free" "" "$(grep -E 'warning|error' "$work/build.log")"
  check "$release: the transfer callback has the headers' name" \
    "$(grep -q 'int (\*xfer)(struct i2c_adapter' "$tree"/../linux-headers-*-common/include/linux/i2c.h && echo xfer || echo master_xfer)" \
    "$(grep -q MOZAVIN_I2C_XFER "$work/.hid-mozavin.o.cmd" && echo xfer || echo master_xfer)"
  rm -rf "$work"
done
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver as an in-tree patch series (kernel/linux/patch-series) against
# Debian's linux-source-6.1: the series applies to a fresh tree, passes
# checkpatch --strict patch by patch, and the driver builds in the tree
# with W=1, warning-free, from a configuration that enables it.
#
# Usage: tests/debug-kernel/patch_series_test.sh
#   The source package is fetched once into
#   ${I2C_USB_DEBUG_KERNEL_CACHE:-~/.cache/i2c-usb-debug-kernel}/source-VERSION;
#   each run unpacks a tree of its own (about 1.4 GB) and removes it.
#   Jobs: ${I2C_USB_JOBS:-2}. Exits 125 when the source cannot be had.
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
cache=${I2C_USB_DEBUG_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/i2c-usb-debug-kernel}
jobs=${I2C_USB_JOBS:-2}
package=linux-source-6.1

skip() {
  echo "patch series: $*" >&2
  exit 125
}

version=$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
[ -n "$version" ] || skip "no package $package (apt-get update first)"
"$repo/scripts/install-deps.sh" optional/debug-kernel >&2 || skip "cannot install what the build needs"
source_dir=$cache/source-$version
if [ ! -e "$source_dir/ready" ]; then
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  (cd "$source_dir" && apt-get download -q "$package=$version" >/dev/null 2>&1) || skip "cannot download $package"
  dpkg-deb --fsys-tarfile "$source_dir"/*.deb | tar -x -C "$source_dir" --wildcards './usr/src/*.tar.xz' ||
    skip "cannot unpack $package"
  rm -f "$source_dir"/*.deb
  touch "$source_dir/ready"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xJf "$source_dir"/usr/src/*.tar.xz -C "$work" || skip "cannot unpack the source"
tree=$(echo "$work"/linux-source-*)

"$repo/kernel/linux/patch-series" "$tree" "$work/series" >/dev/null
check "the series has two patches" 2 "$(find "$work/series" -name '*.patch' | wc -l)"
for patch in "$work"/series/*.patch; do
  check "$(basename "$patch") applies" 0 "$(patch -s -p1 -d "$tree" <"$patch" >&2; echo $?)"
  # -ENOSYS for a missing low-level call is the HID core's own idiom
  # (hidraw_send_report does the same).
  check "$(basename "$patch") passes checkpatch --strict" "" \
    "$(perl "$tree/scripts/checkpatch.pl" --strict --no-tree --terse --no-summary --ignore ENOSYS "$patch" 2>&1)"
done

# The smallest x86-64 kernel with the driver built in.
make -s -C "$tree" allnoconfig >/dev/null
"$tree/scripts/config" --file "$tree/.config" -e 64BIT -e INPUT -e HID_SUPPORT -e HID -e USB_SUPPORT -e USB \
  -e USB_HID -e I2C -e HID_MOZAVIN
make -s -C "$tree" olddefconfig >/dev/null
check "the configuration keeps the driver" "CONFIG_HID_MOZAVIN=y" "$(grep '^CONFIG_HID_MOZAVIN=' "$tree/.config")"
build_log=$work/build.log
make -C "$tree" -j"$jobs" W=1 drivers/hid/hid-mozavin.o >"$build_log" 2>&1
check "it builds in the tree" 0 "$?"
check "with W=1, warning-free" "" "$(grep -E 'hid-mozavin.*(warning|error)' "$build_log")"
check "the object is there" 1 "$( [ -s "$tree/drivers/hid/hid-mozavin.o" ] && echo 1)"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The DKMS package: builds it (packaging/dkms/build-deb.sh), checks what it
# holds, then lets DKMS build the module from the package's own sources
# against the test VM's kernel headers, in trees of its own (nothing goes to
# /usr/src or /var/lib/dkms of this machine).
#
# Usage: dkms_package_test.sh WORK_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${1:?usage: dkms_package_test.sh WORK_DIR}
cache=${I2C_USB_VM_CACHE:-$repo/out/vm-cache}
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"

"$repo/tests/vm/prepare" "$cache" >/dev/null || exit 125
release=$(cat "$cache/kernel-release")
version=$(sed -n 's/^project(MOZAVIN_I2C_USB VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)

deb=$("$repo/packaging/dkms/build-deb.sh" "$work" "$version") || exit 1
check "the package's name" "mozavin-i2c-usb-dkms_${version}_all.deb" "$(basename "$deb")"
check "architecture" all "$(dpkg-deb -f "$deb" Architecture)"
check "it depends on dkms" 1 "$(dpkg-deb -f "$deb" Depends | grep -c '^dkms')"
# DKMS signs the module for Secure Boot only where openssl is installed.
check "and on openssl" 1 "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -cx ' *openssl')"
src=usr/src/hid-mozavin-$version
check "its files" "$(printf '%s\n' usr/lib/modules-load.d/mozavin-i2c-usb-dkms.conf \
  usr/share/doc/mozavin-i2c-usb-dkms/copyright usr/share/doc/mozavin-i2c-usb-dkms/hid-mozavin.rst "$src/Kbuild" "$src/Makefile" "$src/dkms.conf" "$src/hid-mozavin.c")" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
check "every file belongs to root" "" "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
check "the driver's source as it is in the tree" "" "$(cmp "$repo/kernel/linux/hid-mozavin.c" "$work/root/$src/hid-mozavin.c")"
check "dkms.conf names this version" "PACKAGE_VERSION=\"$version\"" "$(grep '^PACKAGE_VERSION=' "$work/root/$src/dkms.conf")"
check "modules-load.d loads i2c-dev" i2c-dev "$(grep -v '^#' "$work/root/usr/lib/modules-load.d/mozavin-i2c-usb-dkms.conf")"
for script in postinst prerm; do
  check "$script is a valid sh script with the module's name and version" "0 hid-mozavin $version" \
    "$(sh -n "$work/control/$script"; echo "$? $(sed -n 's/^NAME=//p' "$work/control/$script") $(sed -n 's/^VERSION=//p' "$work/control/$script")")"
done
check "postinst hands the build to DKMS's common script" 1 "$(grep -c '/usr/lib/dkms/common.postinst "$NAME" "$VERSION"' "$work/control/postinst")"

mkdir -p "$work/dkms"
dkms_args=(-m hid-mozavin -v "$version" --sourcetree "$work/root/usr/src" --dkmstree "$work/dkms")
if dkms build "${dkms_args[@]}" -k "$release" --kernelsourcedir "$cache/build" >"$work/dkms.log" 2>&1; then
  check "dkms build against the VM kernel's headers" ok ok
else
  cat "$work/dkms.log"
  check "dkms build against the VM kernel's headers" ok failed
fi
built=$work/dkms/hid-mozavin/$version/$release/x86_64/module/hid-mozavin.ko
check "the module DKMS built is for $release" "$release" "$(/sbin/modinfo -F vermagic "$built" 2>/dev/null | cut -d' ' -f1)"
check "it binds the adapter" "hid:b0003g*v00000451p00003411" "$(/sbin/modinfo -F alias "$built" 2>/dev/null)"
check "dkms status" "hid-mozavin/$version, $release, x86_64: built" "$(dkms status "${dkms_args[@]}" -k "$release" 2>/dev/null)"

echo "$failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the DKMS package of the kernel driver, mozavin-i2c-usb-dkms
# (architecture all): the sources of hid-mozavin in /usr/src/hid-mozavin-VERSION
# with their dkms.conf, a modules-load.d entry for i2c-dev, and maintainer
# scripts that let DKMS build the module for every kernel with headers.
#
# Usage: packaging/dkms/build-deb.sh OUT_DIR [VERSION]
#   VERSION defaults to the project's version (top CMakeLists.txt).
# Prints the path of the .deb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:?usage: build-deb.sh OUT_DIR [VERSION]}
version=${2:-$(sed -n 's/^project(MOZAVIN_I2C_USB VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")}
[ -n "$version" ] || { echo "build-deb.sh: no version" >&2; exit 1; }

package=mozavin-i2c-usb-dkms
module=hid-mozavin
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
stage=$(mktemp -d "$out/stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"

src=$stage/usr/src/$module-$version
install -d "$src" "$stage/usr/lib/modules-load.d" "$stage/usr/share/doc/$package" "$stage/DEBIAN"
install -m 644 "$repo/kernel/linux/hid-mozavin.c" "$repo/kernel/linux/Kbuild" "$repo/kernel/linux/Makefile" "$src/"
sed "s/#MODULE_VERSION#/$version/" "$repo/kernel/linux/dkms.conf" >"$src/dkms.conf"
chmod 644 "$src/dkms.conf"
install -m 644 "$here/i2c-dev.conf" "$stage/usr/lib/modules-load.d/$package.conf"
install -m 644 "$here/copyright" "$stage/usr/share/doc/$package/copyright"
install -m 644 "$repo/kernel/linux/Documentation/hid/hid-mozavin.rst" "$stage/usr/share/doc/$package/"

for script in postinst prerm; do
  sed -e "s/#MODULE_NAME#/$module/" -e "s/#MODULE_VERSION#/$version/" "$here/$script" >"$stage/DEBIAN/$script"
  chmod 755 "$stage/DEBIAN/$script"
done
cat >"$stage/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: all
Section: kernel
Priority: optional
Maintainer: MOZAVIN_I2C_USB developers <root@localhost>
Depends: dkms (>= 3.0), openssl
Recommends: i2c-tools
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Description: I2C bus driver for the USB-to-I2C adapter 0451:3411 (DKMS)
 The kernel module hid-mozavin makes each adapter a standard I2C bus
 (/dev/i2c-N with i2c-dev, usable by i2c-tools and by the kernel's own
 chip drivers). While it is bound, the adapter has no hidraw node: the
 user-space library finds it in sysfs and reaches it through that bus.
 DKMS builds the module for every installed kernel that has its headers,
 and signs it for Secure Boot with its own key (with openssl).
CONTROL

deb=$out/${package}_${version}_all.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"

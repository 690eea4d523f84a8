#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# i2c-usb, the Python module and the installation: builds the tree for the
# prefix /usr, makes the Debian packages, unpacks them into a scratch root and
# builds a program against them (find_package and pkg-config), then installs
# each alone in a minimal Debian 12 root made from the archive (with the
# kernel driver's DKMS package). The tool's and the module's host tests run
# with the other unit tests (10-unit.sh), their VM tests with the other VM
# tests (40-vm.sh).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
build=$root/build-pkg

build_preset package "$build"

packages=$build/packages
rm -rf "$packages"
(cd "$build" && cpack -G DEB -B "$packages")
extra=()
[ ! -x "$root/packaging/dkms/build-deb.sh" ] || extra+=("$("$root/packaging/dkms/build-deb.sh" "$packages")")
"$root/packaging/tests/install_test.sh" deb "$packages" "$build/install-test"
I2C_USB_APT_CACHE=$build/apt-cache \
  "$root/packaging/tests/deb_install_test.sh" "$build" "$packages" "$build/deb-install-test" "${extra[@]}"
"$root/packaging/tests/install_test.sh" prefix "$build" "$build/install-prefix-test"

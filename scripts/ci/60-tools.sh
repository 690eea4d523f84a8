#!/usr/bin/env bash
# i2c-usb, the Python module and the installation: builds the tree for the
# prefix /usr, makes the Debian package, installs it into a scratch root and
# builds a program against it (find_package and pkg-config). The tool's and
# the module's host tests run with the other unit tests (10-unit.sh), their
# VM tests with the other VM tests (40-vm.sh).
set -euo pipefail
root=${I2C_USB_ROOT:?}
jobs=${I2C_USB_JOBS:-2}
build=$root/build-pkg

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build" -j "$jobs"

rm -f "$build"/mozavin-i2c-usb_*.deb
(cd "$build" && cpack -G DEB)
package=$(ls "$build"/mozavin-i2c-usb_*.deb)
"$root/packaging/tests/install_test.sh" deb "$package" "$build/install-test"
"$root/packaging/tests/install_test.sh" prefix "$build" "$build/install-prefix-test"

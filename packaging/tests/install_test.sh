#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the project as a user would and uses it as a program of someone
# else's would: builds a small C program against the library with
# find_package and with pkg-config and runs it, runs i2c-usb, imports the
# Python module, and checks the udev rule.
#
# Usage: packaging/tests/install_test.sh deb PACKAGE_DIR WORK_DIR
#          the Debian packages (*.deb) in PACKAGE_DIR, all unpacked into one
#          scratch root (dpkg -x)
#        packaging/tests/install_test.sh prefix BUILD_DIR WORK_DIR
#          cmake --install BUILD_DIR --prefix WORK_DIR/prefix
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || { echo "usage: install_test.sh deb PACKAGE_DIR WORK_DIR | prefix BUILD_DIR WORK_DIR" >&2; exit 2; }
mode=$1 source=$2 work=$(realpath -m "$3")

fail() {
  echo "install test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
case $mode in
  deb)
    # The packages' paths start at /usr; pkg-config finds them under the
    # scratch root through its sysroot.
    debs=("$source"/*.deb)
    [ -f "${debs[0]}" ] || fail "no Debian packages in $source"
    for deb in "${debs[@]}"; do dpkg -x "$deb" "$work/root"; done
    sysroot=$work/root
    prefix=$work/root/usr
    ;;
  prefix)
    cmake --install "$source" --prefix "$work/prefix" >/dev/null
    sysroot=
    prefix=$work/prefix
    ;;
  *) fail "unknown mode $mode" ;;
esac
libdir=$(dirname "$(find "$prefix" -name libMOZAVIN_I2C_USB.so -print -quit)")
[ -f "$libdir/libMOZAVIN_I2C_USB.so" ] || fail "no library under $prefix"
[ -f "$prefix/include/MOZAVIN_I2C_USB.h" ] || fail "no header"
[ -f "$libdir/libMOZAVIN_I2C_USB_Handles.so" ] || fail "no handle library under $prefix"
[ -f "$prefix/include/MOZAVIN_I2C_USB_Handles.h" ] || fail "no header of the handle library"
gzip -t "$prefix/share/man/man1/i2c-usb.1.gz" || fail "no manual page for i2c-usb"
[ -f "$prefix/share/bash-completion/completions/i2c-usb" ] || fail "no bash completion for i2c-usb"
for program in i2c-usb i2c-usb-sim; do
  [ -x "$prefix/bin/$program" ] || fail "no $program in bin"
done

echo "--- find_package"
cmake -S "$here/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer"
LD_LIBRARY_PATH=$libdir "$work/cmake-build/handles_consumer"

echo "--- pkg-config"
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$sysroot pkg-config --cflags --libs MOZAVIN_I2C_USB)
echo "pkg-config --cflags --libs MOZAVIN_I2C_USB: $flags"
# shellcheck disable=SC2086  # the flags are words
gcc -Wall -Wextra -Werror -o "$work/pkg-config-consumer" "$here/consumer/consumer.c" $flags
LD_LIBRARY_PATH=$libdir "$work/pkg-config-consumer"

echo "--- i2c-usb finds its library without help"
"$prefix/bin/i2c-usb" --version
status=0
"$prefix/bin/i2c-usb" detect 2>"$work/detect.err" || status=$?
[ "$status" -eq 1 ] && grep -q "no adapter 0451:3411 found" "$work/detect.err" ||
  fail "i2c-usb detect without an adapter: exit $status, $(cat "$work/detect.err")"

echo "--- Python module"
module=$(find "$prefix" -path '*/mozavin_i2c_usb/__init__.py' -print -quit)
[ -n "$module" ] || fail "no Python module"
[ -f "$(dirname "$module")/py.typed" ] || fail "the Python module is installed without py.typed"
PYTHONPATH=$(dirname "$(dirname "$module")") MOZAVIN_I2C_USB_LIBRARY=$libdir/libMOZAVIN_I2C_USB.so \
  python3 -B -c 'import mozavin_i2c_usb as m; print("present", m.present())'

echo "--- udev rule"
rule=$prefix/lib/udev/rules.d/70-mozavin-i2c-usb.rules
[ -f "$rule" ] || fail "no udev rule"
# Every rule is for the adapter's hidraw nodes alone, and grants access only
# through the seat (no MODE, GROUP or OWNER for everyone).
rules=$(grep -v '^[[:space:]]*#' "$rule" | sed '/^[[:space:]]*$/d')
[ -n "$rules" ] || fail "the udev rule file holds no rule"
while IFS= read -r line; do
  for match in 'SUBSYSTEM=="hidraw"' 'KERNEL=="hidraw\*"' 'ATTRS{idVendor}=="0451"' 'ATTRS{idProduct}=="3411"' 'TAG+="uaccess"'; do
    grep -q "$match" <<<"$line" || fail "udev rule without $match: $line"
  done
  if grep -Eq 'MODE|GROUP|OWNER' <<<"$line"; then fail "udev rule grants more than the seat's access: $line"; fi
done <<<"$rules"
echo "install test passed ($mode)"

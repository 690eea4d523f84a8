#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole stack on a real Linux HID stack with no hardware: boots the test
# VM, starts a simulated adapter in it (EEPROM at 0x50, I/O expander at 0x27,
# temperature sensor at 0x48), and runs i2c-usb detect, a set and a dump of
# the EEPROM there, then the examples (examples/) in C, Python and with
# i2c-usb. Installs what is missing and builds i2c-usb, the simulator and the
# C examples first. I2C_USB_BUILD names the build directory (default
# build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${I2C_USB_BUILD:-$root/build}
"$root/scripts/install-deps.sh" core desktop vm
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target i2c-usb i2c-usb-sim MOZAVIN_I2C_USB \
  example-eeprom example-temperature example-expander

export I2C_USB_SIM=$build/bin/i2c-usb-sim
echo "Booting the VM ..."
exec "$root/tests/vm/vm-run" --timeout 300 -- "$root/tests/vm/with-sim" -- bash -c '
set -e
tool=$1 build=$2 root=$3
node=$(cut -d" " -f4 "$I2C_USB_SIM_DEVICES")
echo "Simulated adapter 0451:3411 on $node (kernel $(uname -r))"
echo
echo "\$ i2c-usb detect"
"$tool" detect
echo
echo "\$ i2c-usb set 0x50 0x00 0x48 0x65 0x6c 0x6c 0x6f 0x2c 0x20 0x49 0x32 0x43 0x21"
"$tool" set 0x50 0x00 0x48 0x65 0x6c 0x6c 0x6f 0x2c 0x20 0x49 0x32 0x43 0x21
echo "\$ i2c-usb dump 0x50"
"$tool" dump 0x50
echo
echo "\$ i2c-usb get 0x48 0x00 2"
"$tool" get 0x48 0x00 2

export PYTHONPATH=$root/bindings/python PYTHONDONTWRITEBYTECODE=1
export MOZAVIN_I2C_USB_LIBRARY=$build/lib/libMOZAVIN_I2C_USB.so I2C_USB=$tool
for example in temperature expander eeprom; do
  echo
  echo "\$ examples/c/$example.c"
  "$build/bin/example-$example"
  echo "\$ examples/python/$example.py"
  /usr/bin/python3 "$root/examples/python/$example.py"
  echo "\$ examples/cli/$example.sh"
  sh "$root/examples/cli/$example.sh"
done
' demo "$build/bin/i2c-usb" "$build" "$root"

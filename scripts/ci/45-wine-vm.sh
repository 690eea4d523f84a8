#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLLs over Wine's own HID stack (HID.dll, SetupApi.dll,
# hidclass, winebus) on the real hidraw nodes of simulated adapters, in one
# boot of the test VM. A failure of the harness fails this step too.
set -euo pipefail
root=${I2C_USB_ROOT:?}
jobs=${I2C_USB_JOBS:-2}

# What the tier runs, from the builds of the steps before (nothing to do
# when they ran): the simulator, and the DLL, tool, panel and probe of each
# width.
cmake -S "$root" --preset plain
cmake --build "$root/build" -j "$jobs" --target i2c-usb-sim
cmake -S "$root" --preset win32
cmake --build "$root/build-win32" -j "$jobs" --target MOZAVIN_I2C_USB i2c-usb I2CPanel hid-stack-probe
cmake -S "$root" --preset win64
cmake --build "$root/build-win64" -j "$jobs" --target MOZAVIN_I2C_USB hid-stack-probe

"$root/tests/vm/prepare" >/dev/null
"$root/tests/wine-vm/run-tier" "$root/build" "$root/build-win32" "$root/build-win64"

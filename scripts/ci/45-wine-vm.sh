#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLLs over Wine's own HID stack (HID.dll, SetupApi.dll,
# hidclass, winebus) on the real hidraw nodes of simulated adapters, in one
# boot of the test VM. A failure of the harness fails this step too.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

# What the tier runs, from the builds of the steps before (nothing to do
# when they ran): the simulator, and the DLL, tool, panel and probe of each
# width.
build_preset plain "$root/build" --target i2c-usb-sim
build_preset win32 "$root/build-win32" --target MOZAVIN_I2C_USB i2c-usb I2CPanel hid-stack-probe
build_preset win64 "$root/build-win64" --target MOZAVIN_I2C_USB hid-stack-probe

"$root/tests/vm/prepare" >/dev/null
"$root/tests/wine-vm/run-tier" "$root/build" "$root/build-win32" "$root/build-win64"

#!/usr/bin/env bash
# Builds and runs the VM benchmark (build-vm/, benchmarks on): one report
# exchange through the library against bare hidraw system calls and hidapi,
# and a discovery against hid_enumerate with 1, 8 and 32 HID devices, all
# inside the test VM on the kernel's real HID stack. Prints the table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-vm

cmake -S "$root" --preset vm-bench >/dev/null
cmake --build "$build" -j "$(nproc)" --target i2c_usb_vm_bench i2c-usb-sim >/dev/null

echo "Host: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); guest: QEMU TCG, 1 CPU, $(cat "${I2C_USB_VM_CACHE:-$root/out/vm-cache}/kernel-package" 2>/dev/null || echo 'Debian kernel')"
I2C_USB_SIM=$build/bin/i2c-usb-sim "$root/tests/vm/vm-run" --timeout 900 -- "$build/bin/i2c_usb_vm_bench"

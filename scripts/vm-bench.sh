#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the VM benchmark (build-vm/, benchmarks on, or
# I2C_USB_BENCH_BUILD): one report exchange through the library against bare
# hidraw system calls and hidapi, on uhid, on a USB gadget and over USB/IP,
# each timed three ways (stock; the simulator's scheduling class fixed; the
# simulator answering on 1 ms frames); and a discovery against hid_enumerate
# with 1, 8 and 32 HID devices; and a register read as one transaction
# against the write and the read it replaces, on uhid, on a USB gadget and
# through the kernel driver's bus; all inside the test VM on the kernel's
# real HID stack. Prints the tables.
# I2C_USB_BENCH_PATHS chooses the paths (default "uhid gadget usbip").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${I2C_USB_BENCH_BUILD:-$root/build-vm}

cmake -S "$root" -B "$build" --preset vm-bench >/dev/null
cmake --build "$build" -j "${I2C_USB_JOBS:-$(nproc)}" --target i2c_usb_vm_bench i2c_usb_register_bench i2c-usb-sim \
  MOZAVIN_I2C_USB_Handles >/dev/null
# The kernel driver, for the register read through its bus; without the
# VM kernel's headers that row is left out.
module_dir=$build/kernel-module
"$root/tests/kernel/build-module" "$module_dir" >/dev/null 2>&1 || rm -rf "$module_dir"

cat >"$build/vm-bench-guest.sh" <<GUEST
set -euo pipefail
printf '%-34s %10s %10s %10s %13s %15s\n' "Report exchange, median us" library bare hidapi library/bare library/hidapi
for path in ${I2C_USB_BENCH_PATHS:-uhid gadget usbip}; do
  for timing in stock fixed frames; do
    options=(--transport \${path/usbip/gadget})
    [ "\$timing" != frames ] || options+=(--frames)
    "$root/tests/vm/with-sim" "\${options[@]}" -- "$root/bench/vm/on-adapter" "\$path" "\$timing" -- \
      sh -c 'exec "$build/bin/i2c_usb_vm_bench" exchanges "\$ADAPTER_NODE" "\$1 \$0"' "\$timing" "\$path"
  done
done
echo
"$build/bin/i2c_usb_vm_bench" discovery
echo
printf '%-34s %12s %12s %12s\n' "Register read, median us" transaction "write+read" ratio
for path in uhid gadget; do
  "$root/tests/vm/with-sim" --transport \$path -- "$build/bin/i2c_usb_register_bench" "\$path"
done
if [ -f "$module_dir/hid-mozavin.ko" ]; then
  insmod "$module_dir/hid-mozavin.ko"
  "$root/tests/vm/with-sim" -- sh -c 'sleep 1; exec "$build/bin/i2c_usb_register_bench" "kernel driver (uhid)"'
  rmmod hid_mozavin
fi
GUEST

echo "Host: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); guest: QEMU TCG, 1 CPU, $(cat "${I2C_USB_VM_CACHE:-$root/out/vm-cache}/kernel-package" 2>/dev/null || echo 'Debian kernel')"
I2C_USB_SIM=$build/bin/i2c-usb-sim I2C_USB_VM_MODULES="gadget usbip" "$root/tests/vm/vm-run" --timeout 1800 -- \
  bash "$build/vm-bench-guest.sh"

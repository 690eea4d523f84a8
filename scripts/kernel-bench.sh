#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmark of the kernel driver (not a test): one 6-byte read and one
# 6-byte write through the driver's /dev/i2c-N against the same through the
# library on the adapter's hidraw node, on uhid, on a USB gadget and over
# USB/IP, each timed three ways (stock; the simulator's scheduling class
# fixed; the simulator answering on 1 ms frames), in one run of the test VM.
# Builds what it needs (library, simulator, the module for the VM's kernel,
# the benchmark program) in I2C_USB_KBENCH_BUILD (default build-kbench/),
# with I2C_USB_JOBS jobs (default all CPUs); prints a table.
# I2C_USB_BENCH_PATHS chooses the paths (default "uhid gadget usbip").
#
# Usage: scripts/kernel-bench.sh [COUNT]   (default 200 of each a block, 10 blocks each way)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${I2C_USB_KBENCH_BUILD:-$root/build-kbench}
count=${1:-200}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${I2C_USB_JOBS:-$(nproc)}" --target MOZAVIN_I2C_USB i2c-usb-sim >/dev/null
"$root/tests/kernel/build-module" "$build/kernel-module" >/dev/null
gcc -O2 -Wall -Wextra -o "$build/bin/kernel_read_bench" "$root/bench/kernel/kernel_read_bench.c" \
  -I"$root/library" -L"$build/lib" -Wl,-rpath,"$build/lib" -lMOZAVIN_I2C_USB

cat >"$build/kernel-bench-guest.sh" <<GUEST
set -euo pipefail
printf '%-34s %10s %10s %15s\n' "One exchange, median us" driver library driver/library
for path in ${I2C_USB_BENCH_PATHS:-uhid gadget usbip}; do
  for timing in stock fixed frames; do
    options=(--transport \${path/usbip/gadget})
    [ "\$timing" != frames ] || options+=(--frames)
    "$root/tests/vm/with-sim" "\${options[@]}" -- "$root/bench/vm/on-adapter" "\$path" "\$timing" -- \
      sh -c 'exec "$build/bin/kernel_read_bench" "\$ADAPTER_NODE" "$count" "\$1 \$0" "$build/kernel-module/hid-mozavin.ko"' \
      "\$timing" "\$path"
    ! grep -q '^hid_mozavin ' /proc/modules || rmmod hid_mozavin
  done
done
GUEST

cache=${I2C_USB_VM_CACHE:-$root/out/vm-cache}
echo "Host: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); guest: QEMU TCG, 1 CPU, $(cat "$cache/kernel-package")"
I2C_USB_SIM=$build/bin/i2c-usb-sim I2C_USB_VM_MODULES="gadget usbip" "$root/tests/vm/vm-run" --timeout 1800 -- \
  bash "$build/kernel-bench-guest.sh"

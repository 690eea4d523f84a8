#!/usr/bin/env bash
# Benchmark of the kernel driver (not a test): one 6-byte read through the
# driver's /dev/i2c-N against the same read through the library on the
# adapter's hidraw node, in one run of the test VM beside one simulated
# adapter. Builds what it needs (library, simulator, the module for the VM's
# kernel, the benchmark program) in I2C_USB_KBENCH_BUILD (default
# build-kbench/), with I2C_USB_JOBS jobs (default all CPUs); prints a table
# and the ratio.
#
# Usage: scripts/kernel-bench.sh [COUNT]   (default 1000 reads a round, 5 rounds each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${I2C_USB_KBENCH_BUILD:-$root/build-kbench}
count=${1:-1000}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${I2C_USB_JOBS:-$(nproc)}" --target MOZAVIN_I2C_USB i2c-usb-sim >/dev/null
"$root/tests/kernel/build-module" "$build/kernel-module" >/dev/null
gcc -O2 -Wall -Wextra -o "$build/bin/kernel_read_bench" "$root/bench/kernel/kernel_read_bench.c" \
  -I"$root/library" -L"$build/lib" -Wl,-rpath,"$build/lib" -lMOZAVIN_I2C_USB

cat >"$build/kernel-bench-guest.sh" <<GUEST
set -euo pipefail
insmod "$build/kernel-module/hid-mozavin.ko"
node=\$(awk '\$1 == "device" { print \$4; exit }' "\$I2C_USB_SIM_DEVICES")
for _ in \$(seq 500); do
  bus=\$(grep -l "mozavin \${node#/dev/} " /sys/bus/i2c/devices/i2c-*/name 2>/dev/null | head -n 1 || true)
  [ -n "\$bus" ] && break
  sleep 0.01
done
bus=\${bus%/name}
"$build/bin/kernel_read_bench" "\${bus##*/i2c-}" "$count"
GUEST

cache=${I2C_USB_VM_CACHE:-$root/out/vm-cache}
echo "Host: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); guest: QEMU TCG, 1 CPU, $(cat "$cache/kernel-package")"
I2C_USB_SIM=$build/bin/i2c-usb-sim "$root/tests/vm/vm-run" --timeout 900 -- \
  "$root/tests/vm/with-sim" -- bash "$build/kernel-bench-guest.sh"

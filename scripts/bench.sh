#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks (Release, build-bench/) and prints their table: the
# library's own cost per report exchange of a transfer, per interface of a
# discovery, and the heap allocations per transfer (a benchmark reports an
# error, and this script fails, when a transfer allocates). Extra arguments
# go to the benchmark program, e.g. --benchmark_filter=Read.
#
# Then the CLI table, in the test VM (tests/vm/vm-run, bench/cli): one call
# of `i2c-usb get` against one of `i2cget` through the kernel driver, and
# `-V` of each, on uhid and on the USB gadget, with the system calls of one
# call. It needs QEMU, i2c-tools, strace and the VM kernel's headers (for
# the driver); without them it is left out with a note, and
# I2C_USB_BENCH_CLI=0 leaves it out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DI2C_USB_BENCHMARKS=ON > /dev/null
cmake --build "$build" -j "$(nproc)" --target i2c_bench > /dev/null

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs, $(uname -sr)"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$build/bin/i2c_bench" --benchmark_counters_tabular=true "$@" | tee "$output"
! grep -q 'ERROR OCCURRED' "$output" || exit 1

[ "${I2C_USB_BENCH_CLI:-1}" != 0 ] || exit 0
for program in qemu-system-x86_64 i2cget strace bc; do
  if ! command -v "$program" >/dev/null; then
    echo "CLI table left out: $program is not installed"
    exit 0
  fi
done
cmake --build "$build" -j "$(nproc)" --target i2c-usb i2c-usb-sim > /dev/null
if ! "$root/tests/kernel/build-module" "$build/kernel-module" > /dev/null; then
  echo "CLI table left out: the kernel driver cannot be built for the VM's kernel"
  exit 0
fi
i2c_dev=${I2C_USB_VM_CACHE:-$root/out/vm-cache}/modules/i2c-dev.ko
echo
echo "CLI, one call in the test VM (median ms; system calls; walks of the HID device lists; opens of the node or bus):"
for transport in uhid gadget; do
  (cd "$build" && I2C_USB_TRANSPORT=$transport I2C_USB_SIM=$build/bin/i2c-usb-sim "$root/tests/vm/vm-run" --timeout 600 -- \
    "$root/tests/vm/with-sim" -- "$root/bench/cli/cli_bench.sh" "$build/bin/i2c-usb" \
    "$build/kernel-module/hid-mozavin.ko" "$i2c_dev" 30)
done

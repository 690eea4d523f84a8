#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The CLI table: one call of `i2c-usb get` (hidraw) against one of `i2cget`
# through the kernel driver's /dev/i2c-N, and `-V` of each, as the median of
# N calls, with the system calls of one call and how often it walks
# /sys/bus/hid/devices and opens the adapter's node. For the test VM, beside
# one simulated adapter (tests/vm/with-sim; uhid or the USB gadget, as
# I2C_USB_TRANSPORT says); scripts/bench.sh runs it there.
#
# Usage: cli_bench.sh I2C_USB HID_MOZAVIN_KO I2C_DEV_KO [N]   (N default 30)
# Prints one table row per program: its median in ms, its system calls,
# walks and opens.
set -euo pipefail
tool=${1:?usage: cli_bench.sh I2C_USB HID_MOZAVIN_KO I2C_DEV_KO [N]}
driver=${2:?}
i2c_dev=${3:?}
count=${4:-30}
node=$(awk '$1 == "device" { print $4; exit }' "${I2C_USB_SIM_DEVICES:?run under tests/vm/with-sim}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median wall time of count runs of the command, in ms with one decimal.
median_ms() {
  local times=() start end
  for _ in $(seq "$count"); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "cli_bench: $* failed" >&2; exit 1; }
    end=$EPOCHREALTIME
    times+=("$(echo "($end - $start) * 1000" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { printf "%.1f", (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}

# System calls of one run, the walks of /sys/bus/hid/devices and
# /sys/class/hidraw, and the opens of the adapter's node or bus.
calls() {
  local target=$1
  shift
  strace -f -qq -o "$work/trace" "$@" >/dev/null 2>&1
  local total walks opens
  total=$(grep -cv -e '^[0-9]* *+++ ' -e '^[0-9]* *--- ' "$work/trace")
  walks=$(grep -cE 'open(at)?\(.*"/sys/(bus/hid/devices|class/hidraw)", O_RDONLY\|O_NONBLOCK.*O_DIRECTORY' "$work/trace" || true)
  opens=$(grep -cE "open(at)?\(.*\"$target\"" "$work/trace" || true)
  echo "$total $walks $opens"
}

row() {
  local name=$1 target=$2
  shift 2
  local ms total walks opens
  ms=$(median_ms "$@")
  read -r total walks opens <<<"$(calls "$target" "$@")"
  printf '%-22s %9s %9s %6s %6s\n' "$name" "$ms" "$total" "$walks" "$opens"
}

echo "transport ${I2C_USB_TRANSPORT:-uhid}, median of $count calls each"
printf '%-22s %9s %9s %6s %6s\n' program ms syscalls walks opens
row "i2c-usb -V" "$node" "$tool" -V
row "i2cget -V" "$node" i2cget -V
row "i2c-usb get" "$node" "$tool" get 0x50 0x00

insmod "$i2c_dev" 2>/dev/null || true
insmod "$driver"
for _ in $(seq 100); do
  bus=
  for entry in /sys/bus/hid/devices/*/i2c-*; do
    [ -e "$entry" ] && bus=${entry##*/i2c-} && break
  done
  [ -n "$bus" ] && [ -e "/dev/i2c-$bus" ] && break
  sleep 0.1
done
[ -n "$bus" ] || { echo "cli_bench: the driver made no bus" >&2; exit 1; }
row "i2cget (driver)" "/dev/i2c-$bus" i2cget -y "$bus" 0x50 0x00
row "i2c-usb get (driver)" "/dev/i2c-$bus" "$tool" get 0x50 0x00
rmmod hid_mozavin

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library while the kernel driver holds the adapter: discovery still
# finds it by its hidraw node, the connection is the driver's /dev/i2c-N,
# and every export gives the results and causes it gives on hidraw; list
# shows the way; without i2c-dev the open says so. (An unplug while the bus
# is open blocks the unplugging task until the file is closed, as for every
# I2C bus: the driver's own fault tests cover it.) Runs as root in the test
# VM beside simulated adapters, with the driver built for the VM's kernel.
#
# Usage: driver_path_test.sh HID_MOZAVIN_KO   (I2C_USB_SIM names the simulator)
set -uo pipefail
# shellcheck source=../kernel/kernel_test_lib.sh
. "$(dirname "$0")/../kernel/kernel_test_lib.sh"
bin=$(dirname "${I2C_USB_SIM:?}")
tool=$bin/i2c-usb
caller=$bin/errno_caller
i2c_dev_module=${I2C_USB_VM_CACHE:-$repo/out/vm-cache}/modules/i2c-dev.ko
export MOZAVIN_I2C_USB_MESSAGES=stderr MOZAVIN_I2C_USB_TIMEOUT_MS=200
expander=0x27
eeprom=0x50

# Runs errno_caller with STEPS, holding it at its first "pause" until
# resume; its output goes to $work/caller.
work=$(mktemp -d)
start_paused_caller() {
  rm -f "$work/go"
  mkfifo "$work/go"
  "$caller" "$@" <"$work/go" >"$work/caller" 2>&1 &
  caller_pid=$!
  exec 7>"$work/go"
  wait_for 5 grep -q '^open ' "$work/caller"
}
resume_caller() {
  echo >&7
  exec 7>&-
  wait "$caller_pid"
}

case_library_takes_the_bus() {
  local bus node
  node=$(sim_node 0)
  bus=$(sim_bus 0) || return
  check_match "list shows the driver's bus as the library's way" \
    "^\* $node .*  via /dev/i2c-$bus \(kernel driver\)$" "$("$tool" list | head -n 1)"

  start_paused_caller open pause read:4F:1
  check "the connection is the bus, not the node" "/dev/i2c-$bus" \
    "$(for fd in /proc/"$caller_pid"/fd/*; do readlink "$fd"; done | grep -E '^/dev/(i2c|hidraw)')"
  resume_caller
  check "open through the bus" "open 1 -" "$(sed -n 1p "$work/caller")"

  "$tool" set "$expander" 0x3c >/dev/null 2>&1
  check "a write through the library reaches the chip" 0x3c "$(i2cget -y "$bus" "$expander")"
  i2cset -y "$bus" "$expander" 0xc3
  check "a read through the library" 0xc3 "$("$tool" get "$expander" 2>&1)"
  "$tool" set "$eeprom" 0x40 1 2 3 4 5 6 7 8 9 10 11 12 13 >/dev/null 2>&1
  check "13 bytes in pieces, written and read back" \
    "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d" "$("$tool" get "$eeprom" 0x40 13 2>&1)"
  check "an absent chip: ENXIO, as on hidraw" "open 1 -
read:E0:1 0 ENXIO
write:E0:1:0 0 ENXIO
read:4F:1 1 -" "$("$caller" open read:E0:1 write:E0:1:0 read:4F:1 2>&1)"
}

case_silent_then_answering() {
  sim_bus 0 >/dev/null || return
  start_paused_caller open pause read:4F:1 pause read:4F:1
  "$sim_signal" "$I2C_USB_SIM_PID" USR2 silent
  echo >&7
  wait_for 5 grep -q '^read:4F:1 ' "$work/caller"
  "$sim_signal" "$I2C_USB_SIM_PID" USR2 answering
  resume_caller
  check "silent: ETIMEDOUT; answering again: the next read works" "open 1 -
pause 1 -
read:4F:1 0 ETIMEDOUT
pause 1 -
read:4F:1 1 -" "$(cat "$work/caller")"
}

case_without_i2c_dev() {
  local bus out
  bus=$(sim_bus 0) || return
  rmmod i2c_dev || { record "FAILED: rmmod i2c_dev"; return; }
  check_match "list says that i2c-dev is missing" \
    "  via /dev/i2c-$bus \(kernel driver; i2c-dev is not loaded\)$" "$("$tool" list | head -n 1)"
  out=$("$tool" get "$expander" 2>&1)
  check_match "the open names the missing module" "i2c-dev is not loaded" "$out"
  insmod "$i2c_dev_module" || record "FAILED: insmod $i2c_dev_module"
  wait_for 5 test -c "/dev/i2c-$bus"
  i2cset -y "$bus" "$expander" 0x5a
  check "with i2c-dev back, the library works again" 0x5a "$("$tool" get "$expander" 2>&1)"
}

cases=(
  "library_takes_the_bus||before"
  "silent_then_answering||before"
  "without_i2c_dev||before"
)
main "$@"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library while the kernel driver holds the adapter, which then has no
# hidraw node: discovery finds it in sysfs by its bus, the connection is the
# driver's /dev/i2c-N, and every export gives the results and causes it
# gives on hidraw; a register read as one transaction is one turn on the
# bus, which a program moving the chip's pointer cannot enter; list shows
# the way and what hidraw programs see; without i2c-dev the open says so. (An unplug while the bus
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
  check "the adapter is listed by its bus" "/dev/i2c-$bus" "$node"
  check_match "list shows the driver's bus as the library's way" \
    "^\* $node .*  via /dev/i2c-$bus \(kernel driver; no hidraw node: programs that use hidraw, Wine programs among them, see no adapter\)$" \
    "$("$tool" list | head -n 1)"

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
    "  via /dev/i2c-$bus \(kernel driver; i2c-dev is not loaded; no hidraw node" "$("$tool" list | head -n 1)"
  out=$("$tool" get "$expander" 2>&1)
  check_match "the open names the missing module" "i2c-dev is not loaded" "$out"
  insmod "$i2c_dev_module" || record "FAILED: insmod $i2c_dev_module"
  wait_for 5 test -c "/dev/i2c-$bus"
  i2cset -y "$bus" "$expander" 0x5a
  check "with i2c-dev back, the library works again" 0x5a "$("$tool" get "$expander" 2>&1)"
}

# A register read as one transaction of the handle library, beside a
# program that keeps moving the EEPROM's pointer to 0 through i2c-dev: the
# library hands the bus the whole turn (the register write and the read)
# in one I2C_RDWR call, which the driver runs under the bus lock, so no
# pointer write comes between them. The same reads as two transfers are
# counted too, for the record: nothing keeps the pointer writer out there.
case_register_read_is_one_turn() {
  local bus writer
  bus=$(sim_bus 0) || return
  for register in $(seq 160 175); do i2cset -y "$bus" "$eeprom" "$register" "$register"; done
  /usr/bin/python3 -c '
import sys
from smbus2 import SMBus
with SMBus(int(sys.argv[1])) as bus:
    while True:
        bus.write_byte(int(sys.argv[2], 0), 0)' "$bus" "$eeprom" &
  writer=$!
  local counts
  counts=$(/usr/bin/python3 - "$bin/../lib/libMOZAVIN_I2C_USB_Handles.so" <<'PY_END'
import ctypes, sys, time
lib = ctypes.CDLL(sys.argv[1])
class Message(ctypes.Structure):
    _fields_ = [("address", ctypes.c_ubyte), ("read", ctypes.c_ubyte), ("count", ctypes.c_uint16),
                ("data", ctypes.POINTER(ctypes.c_ubyte))]
handle = ctypes.c_int32()
assert lib.I2C_USBH_Open(None, ctypes.byref(handle), None) == 0
register = (ctypes.c_ubyte * 1)(0xA5)
value = (ctypes.c_ubyte * 1)()
messages = (Message * 2)(Message(0xA0, 0, 1, register), Message(0xA1, 1, 1, value))
turn_wrong = split_wrong = 0
reads = 1000
start = time.monotonic()
for _ in range(reads):
    value[0] = 0
    assert lib.I2C_USBH_Transaction(handle, messages, 2, None, None) == 0
    turn_wrong += value[0] != 0xA5
turn_ms = (time.monotonic() - start) * 1000 / reads
start = time.monotonic()
for _ in range(reads):
    value[0] = 0
    assert lib.I2C_USBH_Write(handle, 0xA0, 1, register) == 0
    assert lib.I2C_USBH_Read(handle, 0xA1, 1, value) == 0
    split_wrong += value[0] != 0xA5
split_ms = (time.monotonic() - start) * 1000 / reads
lib.I2C_USBH_Close(handle)
print(reads, turn_wrong, split_wrong, f"{turn_ms:.2f}", f"{split_ms:.2f}")
PY_END
)
  kill "$writer"
  wait "$writer" 2>/dev/null
  local reads turn_wrong split_wrong turn_ms split_ms
  read -r reads turn_wrong split_wrong turn_ms split_ms <<<"$counts"
  check "1,000 register reads as one transaction each beside the pointer writer: none wrong" "1000 0" \
    "$reads $turn_wrong"
  echo "one transaction: $turn_ms ms a read; as two transfers: $split_ms ms a read, $split_wrong of $reads wrong"
}

cases=(
  "library_takes_the_bus||before"
  "register_read_is_one_turn||before"
  "silent_then_answering||before"
  "without_i2c_dev||before"
)
main "$@"

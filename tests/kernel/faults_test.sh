#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver when things go wrong: reports too short, an adapter that stops
# answering or answers late, an unplug while a program holds the bus or
# waits on it, rmmod while the bus is in use. Runs as root in the test VM
# with the real HID core and simulated adapters (uhid).
#
# Usage: faults_test.sh HID_MOZAVIN_KO   (I2C_USB_SIM names the simulator)
set -uo pipefail
# shellcheck source=kernel_test_lib.sh
. "$(dirname "$0")/kernel_test_lib.sh"

expander=0x27
sensor=0x48

# Pieces shrink to what the reports hold: one byte read per message.
case_short_input() {
  local bus
  bus=$(sim_bus 0)
  check_match "the kernel log gives the limits" "at most 6 bytes written and 1 read per message" "$(dmesg | grep -o 'I2C bus .*')"
  i2c_batch "$bus" <<END
write-byte $expander 0x66
read-byte $expander
read-word-data $sensor 0
funcs
END
  check "a one-byte read" 66 "${results[1]}"
  check "a two-byte read is refused" "errno EOPNOTSUPP" "${results[2]}"
  # As before, less word reads and the process call, which read two bytes.
  check "functionality" 0c5e0001 "${results[3]}"
}

# An input report with no room for a read's byte: no bus, a clear log line,
# and the probe refuses the device (hid-generic cannot take a device the
# module's table matches).
case_input_too_short() {
  load_module
  wait_for 5 sh -c 'dmesg | grep -q refused'
  check_match "the kernel log tells why" \
    "^hid-mozavin .*: refused: input report 3 bytes, output report 65 bytes; a piece needs at least 4 each$" \
    "$(dmesg | grep -o 'hid-mozavin .*refused.*')"
  check "no bus" "" "$(bus_of 0)"
  check "no driver holds the device" "" "$(sim_driver 0)"
}

# Silent, then answering again: each transfer while silent times out within
# its time-out, the first one after is answered correctly.
case_silent_adapter() {
  local bus
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
timeout 300
write-byte $expander 0x3c
shell "$sim_signal $I2C_USB_SIM_PID USR2 silent"
timed read-byte $expander
timed read-byte $expander
shell "$sim_signal $I2C_USB_SIM_PID USR2 answering"
read-byte $expander
write-byte $expander 0xc3
read-byte $expander
timeout 1000
END
  check "the simulator goes silent" "rc=0" "${results[2]}"
  check_match "no answer: ETIMEDOUT after the 300 ms time-out" "^errno ETIMEDOUT ([3-9][0-9]{2})ms$" "${results[3]}"
  # The next one first waits until the adapter has been quiet for a
  # time-out since the last one timed out, then its own time-out.
  check_match "again: ETIMEDOUT after the quiet time and its own" "^errno ETIMEDOUT ([4-9][0-9]{2}|1[0-9]{3})ms$" "${results[4]}"
  check "the simulator answers again" "rc=0" "${results[5]}"
  check "the first transfer after it is answered" 3c "${results[6]}"
  check "and the next ones" "done c3" "${results[7]} ${results[8]}"
}

# Answers 400 ms late against a 100 ms time-out: the late answer of the
# timed-out piece (an EEPROM pointer write, no data) must not pass for the
# answer of the next piece (the expander's byte).
case_late_answers() {
  local bus
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
write-byte $expander 0x5a
timeout 100
timed read-i2c-block 0x50 0 6
timeout 1000
read-byte $expander
read-byte $expander
END
  check "a slow answer within the time-out" "done" "${results[0]}"
  check_match "a late one times out" "^errno ETIMEDOUT [1-3][0-9]{2}ms$" "${results[2]}"
  check "the next read gets its own answer, not the late one" 5a "${results[4]}"
  check "and so does the one after" 5a "${results[5]}"
}

# Unplugged while a program holds /dev/i2c-N open: its next transfer fails
# with ENODEV; the HID device and its parent (on a gadget the USB
# interface) stay while the bus is open, and all go once the program closes
# it.
case_unplug_while_open() {
  local bus hid device
  bus=$(sim_bus 0)
  hid=$(sim_hid 0)
  device=$(dirname "$hid")
  i2c_batch "$bus" <<END
hold "kill -USR1 $I2C_USB_SIM_PID"
shell "sleep 1; test -e $hid && echo hid; test -e $device && echo device"
END
  check "before the unplug, then after it" "ff errno ENODEV" "${results[0]}"
  check "while the bus is open the HID device and its parent stay" "hid device rc=0" "${results[1]}"
  check "the bus goes when the program closes it" 1 "$(wait_for 10 sh -c "! [ -e /sys/bus/i2c/devices/i2c-$bus ]" && echo 1)"
  check "the HID device too" 1 "$(wait_for 10 sh -c "! [ -e $hid ]" && echo 1)"
}

# Unplugged while a transfer waits for an answer that does not come: the
# transfer ends at once with ENODEV, long before its 5 s time-out.
case_unplug_while_waiting() {
  local bus
  bus=$(sim_bus 0)
  "$sim_signal" "$I2C_USB_SIM_PID" USR2 silent
  i2c_batch "$bus" <<END
timeout 5000
during "sleep 0.5; kill -USR1 $I2C_USB_SIM_PID" read-byte $expander
END
  check_match "the waiting transfer ends with ENODEV" "^errno ENODEV ([5-9][0-9]{2}|[1-3][0-9]{3})ms$" "${results[1]}"
  check "the bus goes" 1 "$(wait_for 10 sh -c "! [ -e /sys/bus/i2c/devices/i2c-$bus ]" && echo 1)"
}

# rmmod while a program holds the bus is refused; once it is closed rmmod
# works, also with the kernel's lm75 bound to a chip on the bus.
case_rmmod_in_use() {
  local bus client
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
shell "rmmod hid_mozavin"
read-byte $expander
END
  check_match "rmmod is refused while /dev/i2c-$bus is open" "(in use|Resource temporarily unavailable).* rc=1$" "${results[0]}"
  check "the bus still works" ff "${results[1]}"
  echo lm75 "$sensor" >"/sys/bus/i2c/devices/i2c-$bus/new_device"
  client=/sys/bus/i2c/devices/$bus-00${sensor#0x}
  wait_for 5 test -d "$client"/hwmon/hwmon*
  check "lm75 is bound" lm75 "$(basename "$(readlink "$client/driver")")"
  rmmod hid_mozavin
  check "rmmod with lm75 bound" 0 "$?"
  check "the client went with the bus" 0 "$( [ -e "$client" ] && echo 1 || echo 0)"
  wait_for 5 has_driver 0 hid-generic
  check "the device is back with hid-generic" hid-generic "$(sim_driver 0)"
}

# An autosuspended adapter is woken for a transfer (USB gadget only: uhid
# has no power management). usbhid lets an opened device autosuspend only
# if it can wake the host, so the gadget's configuration is given remote
# wakeup while it is unplugged.
case_autosuspend() {
  local bus usb
  "$sim_signal" "$I2C_USB_SIM_PID" USR1 removed
  echo 0xa0 >"$(echo /sys/kernel/config/usb_gadget/*/configs/*/bmAttributes)"
  "$sim_signal" "$I2C_USB_SIM_PID" USR1 plugged
  bus=$(sim_bus 0)
  usb=$(readlink -f "/sys/bus/i2c/devices/i2c-$bus/../../..")
  echo 0 >"$usb/power/autosuspend_delay_ms"
  echo auto >"$usb/power/control"
  wait_for 5 grep -qx suspended "$usb/power/runtime_status"
  check "the adapter autosuspends" suspended "$(cat "$usb/power/runtime_status")"
  i2c_batch "$bus" <<END
write-byte $expander 0x5a
read-byte $expander
END
  check "transfers wake it and work" "done 5a" "${results[0]} ${results[1]}"
  wait_for 5 grep -qx suspended "$usb/power/runtime_status"
  check "then it suspends again" suspended "$(cat "$usb/power/runtime_status")"
}

cases=(
  "short_input|--input-length 4|before"
  "input_too_short|--input-length 3|after"
  "silent_adapter||before"
  "late_answers|--delay 400|before"
  "unplug_while_open||before"
  "unplug_while_waiting||before"
  "rmmod_in_use||before"
)
[ "${I2C_USB_TRANSPORT:-uhid}" != gadget ] || cases+=("autosuspend||before")
main "$@"

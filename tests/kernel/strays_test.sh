#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver beside an adapter that sends reports nobody asked for and
# answers late (the fuzzing adapter, i2c-usb-fuzz, which sends them itself:
# the bound adapter has no hidraw node to write to): such reports are
# dropped and counted, the next piece waits until the adapter is quiet, one
# that never goes quiet fails the piece unsent, and a report long after a
# time-out is no late answer. Runs as root in the test VM with the real HID
# core (uhid).
#
# Usage: strays_test.sh HID_MOZAVIN_KO   (I2C_USB_FUZZ names i2c-usb-fuzz)
set -uo pipefail
# shellcheck source=kernel_test_lib.sh
. "$(dirname "$0")/kernel_test_lib.sh"
export I2C_USB_SIM=${I2C_USB_FUZZ:?I2C_USB_FUZZ names i2c-usb-fuzz}

expander=0x27
sensor=0x48

dropped_on() {
  cat "$(readlink -f "/sys/bus/i2c/devices/i2c-$1/..")/dropped_reports"
}

# Twenty unasked reports between two transfers: dropped, counted, and the
# next transfer gets its own answer.
case_strays_between() {
  local bus
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
write-byte $expander 0x5a
shell "$sim_signal $I2C_USB_SIM_PID USR2 burst"
read-byte $expander
END
  check "the burst is sent" "rc=0" "${results[1]}"
  check "the next read gets its own answer" 5a "${results[2]}"
  check "the driver counts the twenty" 20 "$(dropped_on "$bus")"
}

# A read times out; an unasked report and the read's late answer come.
# Both are dropped before the next piece goes: the late answer of the
# sensor (0x19) must not pass for the expander's (0x5a). Answers are
# 600 ms late, within the 3 s time-out, except for the read given 100 ms,
# and within the quiet time the next piece waits (the protocol cannot tell
# an answer later than that from the next one's).
case_late_after_stray() {
  local bus
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
timeout 3000
write-byte $expander 0x5a
timeout 100
timed read-byte $sensor
shell "$sim_signal $I2C_USB_SIM_PID USR2 burst"
timeout 3000
read-byte $expander
END
  # It waited for its answer (the kernel's 100 ms, a jiffy either way), not
  # failed at once.
  check_match "the sensor's read times out" "^errno ETIMEDOUT ([5-9][0-9]|[1-9][0-9]{2})ms$" "${results[3]}"
  check "the next read gets its own answer, not the late one" 5a "${results[6]}"
  check "the stray and the late answer were dropped" 2 "$(dropped_on "$bus")"
}

# An adapter that never goes quiet: the piece fails unsent within two
# quiet times (here 2 x 50 ms, well under a second), and the kernel log
# does not blame the adapter for what may be late answers.
case_never_quiet() {
  local bus
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
timeout 50
timed read-byte $expander
timed read-byte $expander
END
  check_match "the first piece fails" "^errno ETIMEDOUT [1-9][0-9]{1,2}ms$" "${results[1]}"
  check_match "and so does the next" "^errno ETIMEDOUT [1-9][0-9]{1,2}ms$" "${results[2]}"
  check_match "every report was dropped" "^[1-9][0-9]{2,}$" "$(dropped_on "$bus")"
  check_match "the log says why the piece was not sent" \
    "piece not sent: reports that no piece waited for \(late answers or unasked ones\) kept coming for [0-9]+ ms$" \
    "$(dmesg | grep 'piece not sent' | head -n 1)"
}

# A piece that never gets its answer, then, long after, one unasked report:
# that report is no late answer of the piece (only one within eight quiet
# times could be), so the next piece waits one quiet time for the adapter,
# not eight. Every answer is missing here: each read times out, and how
# long it took is the wait before it went plus its own time-out (100 ms
# each, against 800 ms and 100 ms if the stray had counted as the answer).
case_stray_long_after_a_time_out() {
  local bus
  bus=$(sim_bus 0)
  i2c_batch "$bus" <<END
timeout 100
timed read-byte $expander
shell "sleep 1.5"
shell "$sim_signal $I2C_USB_SIM_PID USR2 burst"
timed read-byte $expander
END
  check_match "the piece times out" "^errno ETIMEDOUT [1-3][0-9]{2}ms$" "${results[1]}"
  check "the stray is sent" "rc=0" "${results[3]}"
  check_match "the next piece waits one quiet time, then its own time-out" \
    "^errno ETIMEDOUT [1-4][0-9]{2}ms$" "${results[4]}"
  check "the stray was dropped" 1 "$(dropped_on "$bus")"
}

cases=(
  "strays_between|--burst 20|before"
  "late_after_stray|--delay 600 --burst 1|before"
  "never_quiet|--strays-per-second 2000|before"
  "stray_long_after_a_time_out|--missing 100 --burst 1|before"
)
main "$@"

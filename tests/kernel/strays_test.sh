#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver beside an adapter that sends reports nobody asked for and
# answers late (the fuzzing adapter, i2c-usb-fuzz): such reports are
# dropped and counted and reach no hidraw reader, the next piece waits
# until the adapter is quiet, and one that never goes quiet fails the piece
# unsent. Runs as root in the test VM with the real HID core (uhid).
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

# Reports waiting on hidraw NODE within half a second (0 or 1).
hidraw_readable() {
  /usr/bin/python3 -c '
import os, select, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
print(len(select.select([fd], [], [], 0.5)[0]))' "$1"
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
# quiet times (here 2 x 50 ms, well under a second), and no hidraw reader
# sees any of the reports meanwhile.
case_never_quiet() {
  local node bus
  node=$(sim_node 0)
  bus=$(sim_bus 0)
  check "no report reaches a hidraw reader" 0 "$(hidraw_readable "$node")"
  i2c_batch "$bus" <<END
timeout 50
timed read-byte $expander
timed read-byte $expander
END
  check_match "the first piece fails" "^errno ETIMEDOUT [1-9][0-9]{1,2}ms$" "${results[1]}"
  check_match "and so does the next" "^errno ETIMEDOUT [1-9][0-9]{1,2}ms$" "${results[2]}"
  check_match "every report was dropped" "^[1-9][0-9]{2,}$" "$(dropped_on "$bus")"
}

cases=(
  "strays_between|--burst 20|before"
  "late_after_stray|--delay 600 --burst 1|before"
  "never_quiet|--strays-per-second 2000|before"
)
main "$@"

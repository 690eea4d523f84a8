# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers of the driver's tests (sourced; bash, as root inside the test VM).
#
# A test script sets `module` (the path of hid-mozavin.ko), defines one
# function case_NAME per case and calls run_cases with a table of
# "NAME|SIM OPTIONS|when the module loads (before|after)". Each case runs
# in a process of its own beside its simulated adapters (tests/vm/with-sim,
# which gives I2C_USB_SIM_PID and I2C_USB_SIM_DEVICES); after it the module
# must unload and the kernel log must hold no sign of a kernel fault.
kernel_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$kernel_tests/../.." && pwd)
i2c_client=$kernel_tests/i2c_client.py
sim_signal=$kernel_tests/sim-signal
export KERNEL_TEST_RESULTS=${KERNEL_TEST_RESULTS:-/tmp/kernel-test-results}

# Lines of the kernel log that tell of a fault in the kernel.
kernel_faults='\bBUG\b|WARNING|Oops|general protection|Call Trace|blocked for more than'

record() {
  echo "$1" | tee -a "$KERNEL_TEST_RESULTS"
}

# The cases run in processes of their own: their results are counted from
# the file, not from check's count.
check_report() { record "$1"; }
# shellcheck source=../support/check.sh
. "$kernel_tests/../support/check.sh"

# check_match WHAT REGEX ACTUAL
check_match() {
  local what=$1 pattern=$2 actual=$3
  if [[ $actual =~ $pattern ]]; then
    record "ok: $what [$actual]"
  else
    record "FAILED: $what: expected /$pattern/, got [$actual]"
  fi
}

# The node that the simulator listed for device INDEX (0 first): its hidraw
# node, or /dev/i2c-N when the driver held it from the start (the driver
# gives it no hidraw node).
sim_node() {
  awk -v index_="$1" '$1 == "device" && $2 == index_ { print $4 }' "$I2C_USB_SIM_DEVICES"
}

# The sysfs directory of simulated device INDEX's HID device, found by its
# USB path, which stays whichever driver holds it.
sim_hid() {
  local phys uevent
  phys=$(awk -v index_="$1" '$1 == "device" && $2 == index_ { print $10 }' "$I2C_USB_SIM_DEVICES")
  for uevent in /sys/bus/hid/devices/*/uevent; do
    if grep -qxF "HID_PHYS=$phys" "$uevent"; then
      readlink -f "$(dirname "$uevent")"
      return 0
    fi
  done
  return 1
}

# The HID driver bound to simulated device INDEX; empty when none is.
sim_driver() {
  local hid
  hid=$(sim_hid "$1") && [ -e "$hid/driver" ] && basename "$(readlink "$hid/driver")"
}

# has_driver INDEX DRIVER: whether DRIVER is bound to simulated device INDEX.
has_driver() {
  [ "$(sim_driver "$1")" = "$2" ]
}

# The hidraw node of simulated device INDEX now, if it has one.
sim_hidraw() {
  local hid
  hid=$(sim_hid "$1") && [ -d "$hid/hidraw" ] && echo "/dev/$(ls "$hid/hidraw")"
}

# The number N of the I2C bus /dev/i2c-N of simulated device INDEX, if any.
bus_of() {
  local hid bus
  hid=$(sim_hid "$1") || return 1
  for bus in "$hid"/i2c-*; do
    [ -e "$bus" ] || return 1
    echo "${bus##*/i2c-}"
    return 0
  done
}

# The bus of simulated device INDEX, waiting up to 5 s for it and its
# /dev/i2c-N; a failed check when there is none.
sim_bus() {
  local bus
  if wait_for 5 bus_of "${1:-0}" && bus=$(bus_of "${1:-0}") && wait_for 5 test -c "/dev/i2c-$bus"; then
    echo "$bus"
  else
    record "FAILED: no I2C bus with its /dev/i2c-N on simulated device ${1:-0}" >&2
    return 1
  fi
}

# i2c_batch BUS: runs the operations on standard input (i2c_client.py) in
# one client process on /dev/i2c-BUS; their results, one per operation, go
# to the array `results`. (The guest's /dev has no /dev/fd for <(...).)
i2c_batch() {
  local out
  out=$(/usr/bin/python3 "$i2c_client" "$1")
  mapfile -t results <<<"$out"
}

module_loaded() {
  grep -q '^hid_mozavin ' /proc/modules
}

load_module() {
  insmod "$module" || record "FAILED: insmod $module"
}

unload_module() {
  ! module_loaded || rmmod hid_mozavin
}

# Runs each case of the table (see above); prints "N passed, N failed" and
# exits non-zero if any check failed.
run_cases() {
  local line name options when status
  : >"$KERNEL_TEST_RESULTS"
  dmesg -C
  for line in "$@"; do
    IFS='|' read -r name options when <<<"$line"
    echo "=== $name"
    [ "$when" = after ] || load_module
    status=0
    # shellcheck disable=SC2086
    "$repo/tests/vm/with-sim" $options -- "$0" "$module" --case "$name" || status=$?
    check "$name: the case ran to its end" 0 "$status"
    unload_module
    check "$name: the module unloads" "" "$(grep '^hid_mozavin ' /proc/modules)"
    check "$name: no kernel fault in the log" "" "$(dmesg | grep -E "$kernel_faults")"
    dmesg | grep -E "$kernel_faults" >&2 || true
    dmesg -C
  done
  local passed failed
  passed=$(grep -c '^ok:' "$KERNEL_TEST_RESULTS" || true)
  failed=$(grep -c '^FAILED:' "$KERNEL_TEST_RESULTS" || true)
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The entry of a test script: "MODULE" runs every case (or those named in
# KERNEL_TEST_ONLY, separated by spaces), "MODULE --case NAME" runs one
# (beside its simulator).
main() {
  module=$1
  if [ "${2:-}" = --case ]; then
    "case_$3"
    return 0
  fi
  local chosen=() line
  for line in "${cases[@]}"; do
    if [ -z "${KERNEL_TEST_ONLY:-}" ] || [[ " $KERNEL_TEST_ONLY " == *" ${line%%|*} "* ]]; then
      chosen+=("$line")
    fi
  done
  run_cases "${chosen[@]}"
}

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Rounds of misbehaving adapters against the driver until the time is up
# (I2C_USB_FUZZ_MINUTES, default 20), for the debug kernel: each round
# picks, from its number, a misbehaviour of the fuzzing adapter, report
# lengths (some the driver refuses), whether the module comes before or
# after the device, and what happens meanwhile: two programs reading with
# their own time-outs, an unplug in the middle, rmmod while in use, or
# allocations failed one by one while the driver binds. The round fails
# when the module does not unload after it; the kernel's own reports are
# guest-check's to find.
#
# Usage: fuzz_test.sh HID_MOZAVIN_KO   (I2C_USB_FUZZ names i2c-usb-fuzz)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
module=${1:?usage: fuzz_test.sh HID_MOZAVIN_KO}
fuzz=${I2C_USB_FUZZ:?I2C_USB_FUZZ names i2c-usb-fuzz}
client=$repo/tests/kernel/i2c_client.py
deadline=$(($(date +%s) + ${I2C_USB_FUZZ_MINUTES:-20} * 60))

misbehaviours=(
  ""
  "--strays-per-second 500"
  "--strays-after 3"
  "--strays-after 1 --strays-per-second 50"
  "--delay 30"
  "--delay 120 --strays-after 2"
  "--missing 20"
  "--missing 5 --strays-per-second 100"
  "--flood 200 --flood-every 300"
  "--delay 10 --missing 10 --flood 20 --flood-every 100"
)
lengths=("" "" "" "--input-length 4" "--input-length 3" "--output-length 4" "--input-length 9 --output-length 9")
events=(readers readers unplug rmmod faults)

# The HID device of the fuzzing adapter, found by its USB path PHYS.
find_hid() {
  local uevent
  for uevent in /sys/bus/hid/devices/*/uevent; do
    grep -qxF "HID_PHYS=$1" "$uevent" && { basename "$(dirname "$uevent")"; return 0; }
  done
  return 1
}

# The bus of the fuzzing adapter (USB path PHYS), if the driver made one
# (2 s at most).
find_bus() {
  local hid bus
  for _ in $(seq 200); do
    hid=$(find_hid "$1") && for bus in /sys/bus/hid/devices/"$hid"/i2c-*; do
      [ -e "$bus" ] && { echo "${bus##*/i2c-}"; return 0; }
    done
    sleep 0.01
  done
  return 1
}

# Two programs reading for a few seconds, each with its own time-out.
readers() {
  local bus=$1 seed=$2
  printf 'timeout %d\ntally 0x50 100000 3\n' $((10 + seed % 7 * 30)) | /usr/bin/python3 "$client" "$bus" >/dev/null &
  printf 'timeout %d\ntally 0x50 100000 3\nfuncs\n' $((10 + seed % 5 * 50)) | /usr/bin/python3 "$client" "$bus" >/dev/null &
  wait
}

round() {
  local seed=$1 event=$2 phys bus hid
  phys=$(awk '$1 == "device" { print $10 }' "$I2C_USB_SIM_DEVICES")
  [ "$3" = after ] && insmod "$module"
  bus=$(find_bus "$phys") || bus=
  case $event in
    readers)
      [ -z "$bus" ] || readers "$bus" "$seed" ;;
    unplug)
      if [ -n "$bus" ]; then
        readers "$bus" "$seed" &
        sleep 0.$((seed % 9 + 1))
        kill -USR1 "$I2C_USB_SIM_PID"
        wait
      fi ;;
    rmmod)
      if [ -n "$bus" ]; then
        readers "$bus" "$seed" &
        sleep 0.5
        rmmod hid_mozavin 2>/dev/null
        wait
      fi ;;
    faults)
      # Each allocation of the bind in turn fails, then the bind works;
      # allocations that may sleep too, and without a trace each.
      echo N >/sys/kernel/debug/failslab/ignore-gfp-wait
      echo 0 >/sys/kernel/debug/failslab/verbose
      hid=$(find_hid "$phys")
      for nth in $(seq 1 12); do
        [ -e "/sys/bus/hid/drivers/hid-mozavin/$hid" ] && echo "$hid" >/sys/bus/hid/drivers/hid-mozavin/unbind
        bash -c "echo $nth >/proc/self/fail-nth; echo $hid >/sys/bus/hid/drivers/hid-mozavin/bind" 2>/dev/null
      done
      bus=$(find_bus "$phys") && readers "$bus" "$seed" ;;
  esac
  return 0
}

if [ "${2:-}" = --round ]; then
  round "$3" "$4" "$5"
  exit 0
fi

rounds=0 failed=0
while [ "$(date +%s)" -lt "$deadline" ]; do
  seed=$rounds
  misbehaviour=${misbehaviours[seed % ${#misbehaviours[@]}]}
  length=${lengths[seed / 3 % ${#lengths[@]}]}
  event=${events[seed / 2 % ${#events[@]}]}
  when=before
  [ $((seed % 4)) -ne 3 ] || when=after
  [ "$when" = after ] || insmod "$module"
  # shellcheck disable=SC2086
  I2C_USB_SIM=$fuzz "$repo/tests/vm/with-sim" --seed "$seed" $misbehaviour $length -- \
    "$0" "$module" --round "$seed" "$event" "$when" >/dev/null 2>&1
  if grep -q '^hid_mozavin ' /proc/modules && ! rmmod hid_mozavin; then
    echo "round $seed ($misbehaviour $length, $event, module $when): the module does not unload"
    failed=$((failed + 1))
    sleep 5
    rmmod hid_mozavin 2>/dev/null
  fi
  rounds=$((rounds + 1))
done
echo "$rounds rounds, $failed failed"
[ "$failed" -eq 0 ] && [ "$rounds" -gt 0 ]

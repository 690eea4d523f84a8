#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver against clients that nobody here wrote: i2c-tools, smbus2, the
# kernel's lm75 and at24 drivers; the library beside the driver; two
# adapters; both load orders; two programs sharing one bus; a program on
# hidraw, which cannot reach a bound adapter. Runs as root
# in the test VM with the real HID core and simulated adapters (uhid).
#
# Usage: clients_test.sh HID_MOZAVIN_KO   (I2C_USB_SIM names the simulator)
set -uo pipefail
# shellcheck source=kernel_test_lib.sh
. "$(dirname "$0")/kernel_test_lib.sh"
bin=$(dirname "${I2C_USB_SIM:?}")

# The chips' 7-bit addresses on the simulated bus.
eeprom=0x50
expander=0x27
sensor=0x48

case_identity() {
  local bus hid path
  bus=$(sim_bus 0)
  # The USB path the simulator gave (uhid) or the controller's port (gadget).
  path=$(awk '$1 == "device" && $2 == 0 { print $10 }' "$I2C_USB_SIM_DEVICES")
  check "the simulator lists the bus in place of a node" "/dev/i2c-$bus" "$(sim_node 0)"
  check_match "i2cdetect -l names the bus by its USB path" \
    "^i2c-${bus}[[:space:]]+i2c[[:space:]]+mozavin ${path//./\\.}[[:space:]]+I2C adapter" \
    "$(i2cdetect -l | grep "^i2c-${bus}[[:space:]]")"
  hid=$(readlink -f "/sys/bus/i2c/devices/i2c-$bus/..")
  check "the bus hangs under the HID device" hid-mozavin "$(basename "$(readlink "$hid/driver")")"
  check "the device has no hidraw node" "" "$(sim_hidraw 0)"
  # The library beside the driver (it goes through the bus).
  "$bin/i2c-usb" set "$expander" 0x3c >/dev/null 2>&1
  check "the library sets the expander beside the driver" 0 "$?"
  i2c_batch "$bus" <<END
funcs
read-byte $expander
write-byte $expander 0xc3
END
  # I2C, and SMBus byte, byte data, word data, process call and I2C block;
  # no quick command, PEC, 10-bit addresses, nor SMBus block transfers.
  check "functionality" 0cfe0001 "${results[0]}"
  check "the driver reads what the library wrote" 3c "${results[1]}"
  check_match "the library reads what the driver wrote" "c3" "$("$bin/i2c-usb" get "$expander" 2>&1)"
}

case_i2c_tools() {
  local bus
  bus=$(sim_bus 0)
  check "i2cdetect -r finds the three chips" "27 48 50" \
    "$(i2cdetect -y -r "$bus" | sed 1d | cut -c5- | tr -s ' ' '\n' | grep -v -e '^--$' -e '^$' | tr '\n' ' ' | sed 's/ $//')"
  check_match "i2cdetect without -r wants the quick command" "Quick" "$(i2cdetect -y "$bus" 2>&1)"
  # I2C block mode: in pieces, the register ahead of each piece written.
  i2cset -y "$bus" "$eeprom" 0x60 1 2 3 4 5 6 7 8 9 10 11 12 13 i
  check "i2cset of a 13-byte I2C block, i2cget of it back" \
    "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d" "$(i2cget -y "$bus" "$eeprom" 0x60 i 13)"
  check "i2cget of a 3-byte I2C block" "0x01 0x02 0x03" "$(i2cget -y "$bus" "$eeprom" 0x60 i 3)"
  i2cset -y "$bus" "$expander" 0xa5
  check "i2cset then i2cget on the expander" 0xa5 "$(i2cget -y "$bus" "$expander")"
  # 25.5 degrees: register 0x1980, an SMBus word is low byte first.
  check "i2cget word of the sensor's temperature" 0x8019 "$(i2cget -y "$bus" "$sensor" 0 w)"
  i2cset -y "$bus" "$eeprom" 0x20 0x11
  i2cset -y "$bus" "$eeprom" 0x21 0x22
  check "i2cdump of the EEPROM's bytes" "20: 11 22 00" "$(i2cdump -y -r 0x20-0x22 "$bus" "$eeprom" b 2>/dev/null | grep '^20:' | cut -c1-12)"
  check "i2ctransfer: write the pointer, then read six bytes" "0x11 0x22 0x00 0x00 0x00 0x00" \
    "$(i2ctransfer -y "$bus" w1@"$eeprom" 0x20 r6)"
  check_match "i2ctransfer of seven bytes is refused" "Error: Sending messages failed" \
    "$(i2ctransfer -y "$bus" r7@"$eeprom" 2>&1)"
  check_match "i2cget from an address nobody answers fails" "Error: Read failed" "$(i2cget -y "$bus" 0x33 2>&1)"
}

case_smbus2() {
  local bus
  bus=$(sim_bus 0)
  # The sensor's limit register takes the word low byte first.
  i2c_batch "$bus" <<END
write-byte-data $eeprom 0x40 0x5e
read-byte-data $eeprom 0x40
write-word-data $sensor 3 0x1234
read-word-data $sensor 3
write-i2c-block $eeprom 0x48 1 2 3 4 5
read-i2c-block $eeprom 0x48 5
write-block $eeprom 0x50 9 8 7 6
read-i2c-block $eeprom 0x50 5
rdwr $eeprom w0x48 r6 w0x48 r2
read-i2c-block $eeprom 0x48 7
write-i2c-block $eeprom 0x48 1 2 3 4 5 6
read-block $eeprom 0x48
write-quick $eeprom
read-byte 0x33
write-word-data $sensor 0 0x1234
END
  check "byte data written" "done" "${results[0]}"
  check "byte data read" 5e "${results[1]}"
  check "word data written" "done" "${results[2]}"
  check "word data read" 1234 "${results[3]}"
  check "i2c block data, 5 bytes written" "done" "${results[4]}"
  check "i2c block data, 5 bytes read" "01 02 03 04 05" "${results[5]}"
  check "SMBus block write of 4 bytes" "done" "${results[6]}"
  check "its count byte and data land in the EEPROM" "04 09 08 07 06" "${results[7]}"
  check "i2c_rdwr: four messages, each a piece of its own" "01 02 03 04 05 00 | 01 02" "${results[8]}"
  # I2C blocks beyond one piece go in pieces.
  check "i2c block read of 7 bytes" "01 02 03 04 05 00 00" "${results[9]}"
  check "i2c block write of 6 bytes" "done" "${results[10]}"
  # What the adapter lacks.
  check "SMBus block read (length from the chip)" "errno EOPNOTSUPP" "${results[11]}"
  check "quick command (no data)" "errno EOPNOTSUPP" "${results[12]}"
  check "a read nobody acknowledges" "errno ENXIO" "${results[13]}"
  check "a write the chip refuses (the sensor's temperature)" "errno ENXIO" "${results[14]}"
}

case_lm75() {
  local bus client hwmon
  bus=$(sim_bus 0)
  echo lm75 "$sensor" >"/sys/bus/i2c/devices/i2c-$bus/new_device"
  client=/sys/bus/i2c/devices/$bus-00${sensor#0x}
  wait_for 5 test -d "$client"/hwmon/hwmon*
  hwmon=$(echo "$client"/hwmon/hwmon*)
  check "lm75 binds" lm75 "$(basename "$(readlink "$client/driver")")"
  check "temp1_input is the simulated 25.5 degrees" 25500 "$(cat "$hwmon/temp1_input")"
  check "temp1_max from the limit register" 80000 "$(cat "$hwmon/temp1_max")"
  check "temp1_max_hyst from the hysteresis register" 75000 "$(cat "$hwmon/temp1_max_hyst")"
  echo 70000 >"$hwmon/temp1_max"
  check "lm75 writes the limit register" 0x0046 "$(i2cget -f -y "$bus" "$sensor" 3 w)"
  echo "$sensor" >"/sys/bus/i2c/devices/i2c-$bus/delete_device"
  check "the client goes" 0 "$( [ -e "$client" ] && echo 1 || echo 0)"
}

case_at24() {
  local bus client scratch
  bus=$(sim_bus 0)
  echo 24c02 "$eeprom" >"/sys/bus/i2c/devices/i2c-$bus/new_device"
  client=/sys/bus/i2c/devices/$bus-00${eeprom#0x}
  wait_for 5 test -e "$client/eeprom"
  check "at24 binds" at24 "$(basename "$(readlink "$client/driver")")"
  check "the eeprom file has the chip's 256 bytes" 256 "$(stat -c %s "$client/eeprom")"
  scratch=$(mktemp -d)
  head -c 100 /dev/urandom >"$scratch/written"
  dd if="$scratch/written" of="$client/eeprom" bs=100 seek=100 oflag=seek_bytes conv=notrunc status=none
  dd if="$client/eeprom" of="$scratch/read" bs=100 skip=100 count=1 iflag=skip_bytes status=none
  check "100 bytes written at offset 100 read back" "$(od -An -tx1 "$scratch/written")" "$(od -An -tx1 "$scratch/read")"
  check "the chip holds them (read past at24)" \
    "$(printf '0x%02x' "$(od -An -tu1 -j 5 -N 1 "$scratch/written" | tr -d ' ')")" "$(i2cget -f -y "$bus" "$eeprom" 105)"
  echo "$eeprom" >"/sys/bus/i2c/devices/i2c-$bus/delete_device"
  rm -rf "$scratch"
}

case_two_adapters() {
  local first second
  first=$(sim_bus 0)
  second=$(sim_bus 1)
  check "two adapters give two buses" 1 "$( [ -n "$first" ] && [ -n "$second" ] && [ "$first" != "$second" ] && echo 1)"
  i2cset -y "$first" "$expander" 0x11
  i2cset -y "$second" "$expander" 0x22
  check "each bus reaches its own adapter" "0x11 0x22" \
    "$(i2cget -y "$first" "$expander") $(i2cget -y "$second" "$expander")"
}

case_driver_after_device() {
  local node bus
  node=$(sim_node 0)
  check "before the module, hid-generic has the device" hid-generic "$(sim_driver 0)"
  load_module
  bus=$(sim_bus 0)
  check "loaded later, the module takes the device" hid-mozavin "$(sim_driver 0)"
  check "and its hidraw node goes" 1 "$(wait_for 5 sh -c "! [ -e $node ]" && echo 1)"
  i2cset -y "$bus" "$expander" 0x5a
  check "its bus works" 0x5a "$(i2cget -y "$bus" "$expander")"
  rmmod hid_mozavin
  wait_for 5 has_driver 0 hid-generic
  check "unloaded, the device goes back to hid-generic" hid-generic "$(sim_driver 0)"
  check "no bus is left" "" "$(bus_of 0)"
  check "a hidraw node is back" 1 "$(wait_for 5 sim_hidraw 0 && [ -c "$(sim_hidraw 0)" ] && echo 1)"
  check_match "the library still reaches the adapter" "5a" "$("$bin/i2c-usb" get "$expander" 2>&1)"
}

# The EEPROM's first 65 cells, cell N holding N ^ 0x5A, written through bus $1.
fill_eeprom() {
  local offset
  for offset in $(seq 0 5 60); do
    # shellcheck disable=SC2046
    i2ctransfer -y "$1" w6@"$eeprom" "$offset" $(for k in 0 1 2 3 4; do
      printf '%d ' $(((offset + k) ^ 0x5A))
    done)
  done
}

# Two programs, 1,000 transfers each, on one bus: every register read (a
# write of the pointer, then the read) runs whole before the other's next.
case_shared_bus() {
  local bus a b
  bus=$(sim_bus 0)
  fill_eeprom "$bus"
  /usr/bin/python3 "$i2c_client" "$bus" <<<"hammer $eeprom 0 1000" >/tmp/hammer-a &
  a=$!
  /usr/bin/python3 "$i2c_client" "$bus" <<<"hammer $eeprom 32 1000" >/tmp/hammer-b &
  b=$!
  wait "$a" "$b"
  check "first program: 1,000 reads, none wrong" 0 "$(cat /tmp/hammer-a)"
  check "second program: 1,000 reads, none wrong" 0 "$(cat /tmp/hammer-b)"
}

# The library and an i2c-dev program on one adapter at once, 2,000
# transfers each: the library writes and reads back the expander, the other
# program reads EEPROM registers; no answer may reach the wrong one.
case_two_users() {
  local bus library i2c_dev
  bus=$(sim_bus 0)
  fill_eeprom "$bus"
  PYTHONPATH=$repo/bindings/python MOZAVIN_I2C_USB_LIBRARY=$bin/../lib/libMOZAVIN_I2C_USB.so \
    /usr/bin/python3 -c '
import sys
import mozavin_i2c_usb as i2c
wrong = 0
with i2c.Adapter() as adapter:
    for i in range(2000):
        adapter.write(0x27, bytes([i & 0xFF]))
        wrong += adapter.read(0x27, 1) != bytes([i & 0xFF])
print(wrong)' >/tmp/two-users-library 2>&1 &
  library=$!
  /usr/bin/python3 "$i2c_client" "$bus" <<<"hammer $eeprom 0 2000" >/tmp/two-users-i2c-dev &
  i2c_dev=$!
  wait "$library" "$i2c_dev"
  check "the library: 2,000 expander writes read back, none wrong" 0 "$(cat /tmp/two-users-library)"
  check "the i2c-dev program: 2,000 EEPROM reads, none wrong" 0 "$(cat /tmp/two-users-i2c-dev)"
}

# A program that writes raw reports to every hidraw node (as a Wine
# program, a browser or a hidraw tool would) while the driver holds the
# adapter: the adapter has no node, so the program reaches only the other
# device, and the driver's users get every result right. Each raw report
# would set the EEPROM's pointer to 0 between a user's pointer write and
# its read.
case_no_way_in_through_hidraw() {
  local bus writer reached
  bus=$(sim_bus 0)
  check "the decoy keeps its hidraw node" 1 "$( [ -c "$(sim_hidraw 1)" ] && echo 1)"
  check "no hidraw node belongs to the adapter" "" "$(sim_hidraw 0)"
  check_match "i2c-usb list says what hidraw programs see" \
    "^\* /dev/i2c-$bus .*via /dev/i2c-$bus \(kernel driver; no hidraw node: programs that use hidraw, Wine programs among them, see no adapter\)$" \
    "$("$bin/i2c-usb" list 2>/dev/null | grep "/dev/i2c-$bus")"
  fill_eeprom "$bus"
  /usr/bin/python3 -c '
import glob, os, select, signal, sys, time
reached = 0
def stop(*_):
    print(reached)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    for node in glob.glob("/dev/hidraw*"):
        try:
            fd = os.open(node, os.O_RDWR | os.O_NONBLOCK)
        except OSError:
            continue
        try:
            os.write(fd, bytes([0, 0xA0, 1, 0]) + bytes(61))
            if select.select([fd], [], [], 0.2)[0]:
                os.read(fd, 64)
                reached += 1
        except OSError:
            pass
        os.close(fd)
    time.sleep(0.02)' >/tmp/hidraw-writer &
  writer=$!
  /usr/bin/python3 "$i2c_client" "$bus" <<<"hammer $eeprom 0 2000" >/tmp/hidraw-hammer
  kill -TERM "$writer"
  wait "$writer"
  reached=$(cat /tmp/hidraw-writer)
  check "the hidraw program reached the decoy" 1 "$( [ "${reached:-0}" -gt 0 ] && echo 1)"
  check "the driver's user: 2,000 EEPROM reads, none wrong" 0 "$(cat /tmp/hidraw-hammer)"
  check "no report came that nobody asked for" 0 "$(cat "$(sim_hid 0)/dropped_reports")"
}

cases=(
  "identity||before"
  "i2c_tools||before"
  "smbus2||before"
  "lm75||before"
  "at24||before"
  "two_adapters|--adapters 2|before"
  "driver_after_device||after"
  "shared_bus||before"
  "two_users||before"
  "no_way_in_through_hidraw|--adapters 1 --decoy 1234:5678|before"
)
main "$@"

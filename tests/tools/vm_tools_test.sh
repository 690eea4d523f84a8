#!/usr/bin/env bash
# i2c-usb and the Python module against the real library and a simulated
# adapter on the kernel's HID stack (EEPROM at 0x50, I/O expander at 0x27,
# temperature sensor at 0x48).
#
# Usage: vm_tools_test.sh cli|python BIN_DIR LIB_DIR
#   On the host it boots the test VM (tests/vm/vm-run) and runs itself there
#   beside a simulated adapter (tests/vm/with-sim). Fails when the programs
#   it needs are not built in BIN_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: vm_tools_test.sh cli|python BIN_DIR LIB_DIR" >&2; exit 2; }
suite=$1 bin=$2 lib=$3

if [ -z "${I2C_USB_SIM_PID:-}" ]; then
  for program in "$bin/i2c-usb" "$bin/i2c-usb-sim" "$lib/libMOZAVIN_I2C_USB.so"; do
    [ -e "$program" ] || { echo "$program is not built" >&2; exit 1; }
  done
  export I2C_USB_SIM=$bin/i2c-usb-sim
  exec "$repo/tests/vm/vm-run" --timeout 300 -- "$repo/tests/vm/with-sim" --log /tmp/tools-sim.log -- "$0" "$@"
fi

tool=$bin/i2c-usb
if [ "$suite" = python ]; then
  export PYTHONPATH=$repo/bindings/python PYTHONDONTWRITEBYTECODE=1
  export MOZAVIN_I2C_USB_LIBRARY=$lib/libMOZAVIN_I2C_USB.so I2C_USB_TOOL=$tool
  exec pytest-3 -q -p no:cacheprovider "$here/test_python_vm.py"
fi

failures=0
work=$(mktemp -d)

# expect NAME STATUS STDOUT STDERR -- COMMAND...: runs COMMAND and compares.
expect() {
  local name=$1 status=$2 out=$3 err=$4 got=0
  shift 5
  "$@" >"$work/out" 2>"$work/err" || got=$?
  printf '%s' "$out" >"$work/want-out"
  printf '%s' "$err" >"$work/want-err"
  if [ "$got" -ne "$status" ] || ! cmp -s "$work/out" "$work/want-out" || ! cmp -s "$work/err" "$work/want-err"; then
    echo "FAIL $name: exit $got (wanted $status)"
    diff -u "$work/want-out" "$work/out" | sed 's/^/  out /' || true
    diff -u "$work/want-err" "$work/err" | sed 's/^/  err /' || true
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

reports_sent() { wc -l <"$I2C_USB_SIM_LOG"; }

expect "detect shows exactly the simulated chips" 0 "\
     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f
00:          -- -- -- -- -- -- -- -- -- -- -- -- --
10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
20: -- -- -- -- -- -- -- 27 -- -- -- -- -- -- -- --
30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- --
50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
70: -- -- -- -- -- -- -- --
" "" -- "$tool" detect

# "Hello, I2C bus!" and three more bytes, from register 0x08 on.
expect "set of 18 registers" 0 "" "" -- "$tool" set 0x50 0x08 \
  0x48 0x65 0x6c 0x6c 0x6f 0x2c 0x20 0x49 0x32 0x43 0x20 0x62 0x75 0x73 0x21 0x00 0xff 0x7f
"$tool" dump 0x50 >"$work/dump"
expect "dump after set shows the bytes written" 0 "\
     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef
00: 00 00 00 00 00 00 00 00 48 65 6c 6c 6f 2c 20 49    ........Hello, I
10: 32 43 20 62 75 73 21 00 ff 7f 00 00 00 00 00 00    2C bus!..?......
20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................
" "" -- head -4 "$work/dump"
expect "dump has 16 rows of 16" 0 "17
" "" -- sh -c "wc -l <'$work/dump'"

expect "transfer round-trips" 0 "0xca 0xfe 0xba 0xbe
0xff
" "" -- "$tool" transfer w5@0x50 0x80 0xca 0xfe 0xba 0xbe w1@0x50 0x80 r4@0x50 r1@0x27
expect "get reads a register after a separate write" 0 "0x19 0x80
" "" -- "$tool" get 0x48 0 2
expect "set and get of the expander" 0 "0x5a
" "" -- sh -c "'$tool' set 39 0x5a && '$tool' get 39"

expect "read of a missing chip" 1 "" "i2c-usb get: read of 1 byte from 0x51 failed
" -- "$tool" get 0x51
expect "register write to a missing chip" 1 "" "i2c-usb get: write of register 0x00 to 0x51 failed
" -- "$tool" get 0x51 0x00
expect "register the sensor refuses" 1 "" "i2c-usb set: write of register 0x04 to 0x48 failed
" -- "$tool" set 0x48 0x04 1
expect "transfer names the failing message" 1 "0x5a
" "i2c-usb transfer: message 2 of 3 (w1@0x51) failed after message 1 (r1@0x27)
" -- "$tool" transfer r1@0x27 w1@0x51 0x00 r1@0x50
expect "dump of a missing chip" 1 "" "i2c-usb dump: no register of 0x51 answered
" -- "$tool" dump 0x51

before=$(reports_sent)
expect "bad usage" 2 "" "i2c-usb set: value \"0x100\" is out of range 0x00 to 0xff
" -- "$tool" set 0x50 0x00 0x01 0x100
expect "bad usage sends nothing" 0 "$before
" "" -- reports_sent

expect "no access to the hidraw node" 1 "" "i2c-usb detect: no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node
" -- setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" detect

node=$(awk '{print $4}' "$I2C_USB_SIM_DEVICES")
kill -USR1 "$I2C_USB_SIM_PID"
for _ in $(seq 500); do [ -e "$node" ] || break; sleep 0.01; done
expect "adapter unplugged" 1 "" "i2c-usb get: no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node
" -- "$tool" get 0x50

rm -rf "$work"
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# i2c-usb and the Python module against the real library and a simulated
# adapter on the kernel's HID stack (EEPROM at 0x50, I/O expander at 0x27,
# temperature sensor at 0x48).
#
# Usage: vm_tools_test.sh cli|python BIN_DIR LIB_DIR
#   On the host it boots the test VM (tests/vm/vm-run) and runs itself there
#   beside a simulated adapter (tests/vm/with-sim), serial number SIM0. Fails
#   when the programs it needs are not built in BIN_DIR. The cli suite runs
#   itself once more as "cli-second" beside a second adapter, LATE, that
#   stops answering after 20 reports, and, when I2C_USB_KERNEL_MODULE names
#   the kernel driver hid-mozavin.ko, as "cli-driver" beside an adapter the
#   driver has bound.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: vm_tools_test.sh cli|python BIN_DIR LIB_DIR" >&2; exit 2; }
# Every simulated adapter has these chips and these strings: on uhid the
# HID device's name, on a USB gadget the USB device's manufacturer and
# product strings, which the tool shows in its place. A gadget's USB path
# is its controller's port, not the --phys given (each adapter's is the
# last word of its listing line).
if [ "${I2C_USB_TRANSPORT:-uhid}" = gadget ]; then
  sim_strings='manufacturer "Simulated"  product "I2C adapter 0451:3411"'
else
  sim_strings='name "Simulated I2C adapter 0451:3411"'
fi
suite=$1 bin=$2 lib=$3

if [ -z "${I2C_USB_SIM_PID:-}" ]; then
  for program in "$bin/i2c-usb" "$bin/i2c-usb-sim" "$lib/libMOZAVIN_I2C_USB.so"; do
    [ -e "$program" ] || { echo "$program is not built" >&2; exit 1; }
  done
  export I2C_USB_SIM=$bin/i2c-usb-sim
  exec "$repo/tests/vm/vm-run" --timeout 300 -- "$repo/tests/vm/with-sim" --log /tmp/tools-sim.log \
    --adapters 1 --serial SIM0 --phys usb-sim-0/input0 -- "$0" "$@"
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
node=$(awk '{print $4}' "$I2C_USB_SIM_DEVICES")
path=$(awk '{print $10}' "$I2C_USB_SIM_DEVICES")
finish() {
  rm -rf "$work"
  [ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
  echo "all cases passed"
  exit 0
}

# Beside an adapter that answers each report 10 ms late and is unplugged
# once UNPLUG_COMMAND has sent 20 reports: the command stops with exit
# status 1 and says so, and prints no grid of absent cells.
if [ "$suite" = cli-unplug ]; then
  read -r -a words <<<"$UNPLUG_COMMAND"
  "$tool" "${words[@]}" >"$work/unplug-out" 2>"$work/unplug-err" &
  running=$!
  for _ in $(seq 1000); do [ "$(reports_sent)" -ge 20 ] && break; sleep 0.01; done
  kill -USR1 "$I2C_USB_SIM_PID"
  status=0
  wait "$running" || status=$?
  expect "$UNPLUG_COMMAND stops when the adapter is unplugged" 0 "1
0
yes
" "" -- sh -c "echo $status; wc -c <'$work/unplug-out'; grep -qxE '$UNPLUG_FAILURE: adapter unplugged' '$work/unplug-err' && echo yes"
  finish
fi

# Beside an adapter DRV that the kernel driver has bound: list shows that
# the library takes its I2C bus, and the tool works through it.
if [ "$suite" = cli-driver ]; then
  # The driver gives the adapter no hidraw node: the simulator lists its bus.
  bound=$node
  expect "list shows the bus of the kernel driver" 0 "\
* $node  serial \"DRV\"  usb-path \"$path\"  $sim_strings  via /dev/${bound##*/} (kernel driver; no hidraw node: \
programs that use hidraw, Wine programs among them, see no adapter)
" "* the adapter used when none is chosen
" -- "$tool" list
  expect "the tool works beside the kernel driver" 0 "0x19 0x80
" "" -- "$tool" get 0x48 0 2
  # Side by side with i2c-tools on the driver's bus: the same output.
  number=${bound##*/i2c-}
  # i2cdetect ends its lines in blanks, which the tool leaves out.
  i2cdetect -y -r "$number" | sed "s/ *$//" >"$work/i2cdetect"
  expect "detect prints what i2cdetect -r prints" 0 "$(cat "$work/i2cdetect")
" "" -- "$tool" detect
  i2cset -y -r "$number" 0x50 0x10 0x11 >"$work/i2cset"
  expect "set -r says what i2cset -r says" 0 "$(cat "$work/i2cset")
" "" -- "$tool" set -r 0x50 0x10 0x11
  i2cset -y -r "$number" 0x48 0x03 0x4b80 w >"$work/i2cset-word"
  expect "set -r of a word says what i2cset -r says" 0 "$(cat "$work/i2cset-word")
" "" -- "$tool" set -r 0x48 0x03 0x4b80 w
  expect "watch w reads the word i2cget w reads" 0 "$(i2cget -y "$number" 0x48 0x00 w)
" "" -- sh -c "'$tool' watch 0x48 0x00 w 1 | cut -d' ' -f2"
  finish
fi

# Beside the second adapter LATE (silent after 20 reports), started by the
# cli suite below; the first adapter's node and USB path are in FIRST_NODE
# and FIRST_PATH.
if [ "$suite" = cli-second ]; then
  late=$(awk '{print $4}' "$I2C_USB_SIM_DEVICES")
  expect "list shows both adapters and marks the last" 0 "\
  $FIRST_NODE  serial \"SIM0\"  usb-path \"$FIRST_PATH\"  $sim_strings  via hidraw
* $late  serial \"LATE\"  usb-path \"$path\"  $sim_strings  via hidraw
" "* the adapter used when none is chosen
" -- "$tool" list
  expect "dump stops when the adapter stops answering" 1 "" \
    "i2c-usb dump: write of register 0x0a to 0x50 failed: no answer within 200 ms
" -- "$tool" --timeout 200 -d LATE dump 0x50
  expect "with two adapters one line says which is taken" 1 "" "\
i2c-usb: 2 adapters found; using $late (serial \"LATE\"), the last one; -d chooses another (see i2c-usb list)
i2c-usb get: read of 1 byte from 0x48 failed: no answer within 200 ms
" -- "$tool" --timeout 200 get 0x48
  expect "-d chooses the other one" 0 "0x19
" "" -- "$tool" -d "$FIRST_PATH" get 0x48 0
  finish
fi

grid="\
     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f
00:                         -- -- -- -- -- -- -- --
10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
20: -- -- -- -- -- -- -- 27 -- -- -- -- -- -- -- --
30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- --
50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
70: -- -- -- -- -- -- -- --
"
expect "detect shows exactly the simulated chips" 0 "$grid" "" -- "$tool" detect
expect "i2cdetect -y -r with the bus number dropped" 0 "$grid" "" -- "$tool" detect -y -r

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
before=$(reports_sent)
expect "dump c shows the same" 0 "" "" -- sh -c "'$tool' dump -y 0x50 c | cmp - '$work/dump'"
expect "dump c takes 44 exchanges" 0 "44
" "" -- sh -c "echo \$((\$(wc -l <'$I2C_USB_SIM_LOG') - $before))"

expect "transfer round-trips" 0 "0xca 0xfe 0xba 0xbe
0xff
" "" -- "$tool" transfer w5@0x50 0x80 0xca 0xfe 0xba 0xbe w1@0x50 0x80 r4@0x50 r1@0x27
expect "a write longer than a piece is warned of" 0 "" "\
i2c-usb transfer: warning: message 1 of 1 (w7@0x50) goes as 2 separate bus transactions of at most 6 bytes, and a \
chip takes the first byte of each as a new register; to write registers use i2c-usb set 0x50 REG VALUE..., which puts \
the register ahead of each piece
" -- "$tool" transfer -y w7@0x50 0xa0 1 2 3 4 5 6
expect "get reads a register: its write, then the read" 0 "0x19 0x80
" "" -- "$tool" get 0x48 0 2
expect "i2cget in word mode" 0 "0x8019
" "" -- "$tool" get -y 0x48 0x00 w
expect "set and get of the expander" 0 "0x5a
" "" -- sh -c "'$tool' set 39 0x5a && '$tool' get 39"
expect "watch prints a timed line per reading" 0 "3
" "" -- sh -c "'$tool' watch --interval 0.01 0x48 0 3 | grep -cE '^20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z 0x19\$'"
expect "-v prints the library's trace" 0 "0x5a
yes
" "" -- sh -c "'$tool' -v get 0x27 2>'$work/trace' && grep -q '^MOZAVIN_I2C_USB: ' '$work/trace' && echo yes"

expect "list shows the adapter" 0 "\
* $node  serial \"SIM0\"  usb-path \"$path\"  $sim_strings  via hidraw
" "* the adapter used when none is chosen
" -- "$tool" list
expect "list with the trace shows the discovery" 0 "yes
" "" -- sh -c "MOZAVIN_I2C_USB_TRACE=1 '$tool' list 2>'$work/list-trace' >/dev/null &&
  grep -q '^MOZAVIN_I2C_USB: discovery: $node is an adapter' '$work/list-trace' && echo yes"

# A register read is one turn on the adapter: beside two other programs that
# keep setting the EEPROM's pointer to 0x00 (each reading of watch writes
# it, every 10 ms), every read of register 0xa5 gets 0xa5's byte, never
# another's. With the write and the read in two turns, about 5 reads of a
# hundred got 0x00's byte.
"$tool" set 0x50 0xa0 0xa0 0xa1 0xa2 0xa3 0xa4 0xa5 0xa6 0xa7
writers=()
for _ in 1 2; do
  "$tool" watch --interval 0.01 0x50 0x00 >/dev/null 2>&1 &
  writers+=($!)
done
for _ in $(seq 100); do "$tool" get 0x50 0xa5 || true; done >"$work/race" 2>&1
kill "${writers[@]}"
wait "${writers[@]}" 2>/dev/null || true
expect "register reads beside pointer writers" 0 "100 0xa5
" "" -- sh -c "sort '$work/race' | uniq -c | sed 's/^ *//'"
expect "bash completion offers the adapters for -d" 0 "$node SIM0 $path
" "" -- bash -c "PATH='$bin':\$PATH; source '$repo/tools/i2c-usb/i2c-usb.bash'
  COMP_WORDS=(i2c-usb -d ''); COMP_CWORD=2; _i2c_usb; echo \"\${COMPREPLY[*]}\""
for name in SIM0 "$path" "$node"; do
  expect "-d $name" 0 "0x19
" "" -- "$tool" -d "$name" get 0x48 0
done
expect "-d naming no adapter" 1 "" "i2c-usb get: no adapter 0451:3411 matches \"SIM9\" (i2c-usb list shows them)
" -- "$tool" -d SIM9 get 0x48

expect "read of a missing chip" 1 "" "i2c-usb get: read of 1 byte from 0x51 failed: the chip did not acknowledge
" -- "$tool" get 0x51
expect "register write to a missing chip" 1 "" \
  "i2c-usb get: write of register 0x00 to 0x51 failed: the chip did not acknowledge
" -- "$tool" get 0x51 0x00
expect "register the sensor refuses" 1 "" "i2c-usb set: write of register 0x04 to 0x48 failed: the chip did not acknowledge
" -- "$tool" set 0x48 0x04 1
expect "transfer names the failing message" 1 "0x5a
" "i2c-usb transfer: message 2 of 3 (w1@0x51) failed after message 1 (r1@0x27): the chip did not acknowledge
" -- "$tool" transfer r1@0x27 w1@0x51 0x00 r1@0x50
expect "dump of a missing chip" 1 "" "i2c-usb dump: no register of 0x51 answered
" -- "$tool" dump 0x51

before=$(reports_sent)
expect "bad usage" 2 "" "i2c-usb set: value \"0x100\" is out of range 0x00 to 0xff
" -- "$tool" set 0x50 0x00 0x01 0x100
expect "bad usage sends nothing" 0 "$before
" "" -- reports_sent

expect "no access to the hidraw node" 1 "" "i2c-usb detect: no read and write access to $node (adapter \
0451:3411): the udev rule 70-mozavin-i2c-usb.rules (package libmozavin-i2c-usb) gives it to the user logged in at the seat (uaccess); without a seat (over ssh), add GROUP=\"plugdev\", MODE=\"0660\" to the rule in /etc/udev/rules.d and join the group plugdev; then plug the adapter in again
" -- setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" detect

# SIGUSR2: the adapter stops answering, then answers again.
kill -USR2 "$I2C_USB_SIM_PID"
sleep 0.3
expect "an adapter that does not answer" 1 "" "i2c-usb get: read of 1 byte from 0x27 failed: no answer within 200 ms
" -- "$tool" --timeout 200 get 0x27
kill -USR2 "$I2C_USB_SIM_PID"
sleep 0.3
expect "it answers again" 0 "0x5a
" "" -- "$tool" get 0x27

second=0
FIRST_NODE=$node FIRST_PATH=$path "$repo/tests/vm/with-sim" --adapters 1 --serial LATE --phys usb-sim-1/input0 --silent-after 20 -- \
  "$0" cli-second "$bin" "$lib" || second=$?
[ "$second" -eq 0 ] || { echo "FAIL the cases beside a second adapter"; failures=$((failures + 1)); }

for unplugged in "dump 0x50|i2c-usb dump: (write of register 0x[0-9a-f]{2} to|read of register 0x[0-9a-f]{2} from) 0x50 failed" \
  "detect|i2c-usb detect: probe of 0x[0-9a-f]{2} failed"; do
  status=0
  UNPLUG_COMMAND=${unplugged%%|*} UNPLUG_FAILURE=${unplugged#*|} "$repo/tests/vm/with-sim" \
    --log "/tmp/unplug-${unplugged%% *}.log" \
    --adapters 1 --delay 10 -- "$0" cli-unplug "$bin" "$lib" || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL ${unplugged%%|*} unplugged"; failures=$((failures + 1)); }
done

# Unplugged while watch reads: it stops with exit status 1.
"$tool" watch --interval 0.02 0x48 0 >"$work/watch-out" 2>"$work/watch-err" &
watcher=$!
# Once it has read at least once.
for _ in $(seq 1000); do [ -s "$work/watch-out" ] && break; sleep 0.01; done
kill -USR1 "$I2C_USB_SIM_PID"
watched=0
wait "$watcher" || watched=$?
expect "watch stops when the adapter is unplugged" 0 "1
yes
" "" -- sh -c "echo $watched; grep -qxE 'i2c-usb watch: (write of register 0x00 to|read of register 0x00 from) 0x48 failed: adapter unplugged' '$work/watch-err' && echo yes || cat '$work/watch-err'"
for _ in $(seq 500); do [ -e "$node" ] || break; sleep 0.01; done
expect "adapter unplugged" 1 "" "i2c-usb get: no adapter 0451:3411 found
" -- "$tool" get 0x50

if [ -n "${I2C_USB_KERNEL_MODULE:-}" ]; then
  driver=0
  insmod "$I2C_USB_KERNEL_MODULE"
  "$repo/tests/vm/with-sim" --adapters 1 --serial DRV --phys usb-sim-2/input0 -- "$0" cli-driver "$bin" "$lib" ||
    driver=$?
  rmmod hid_mozavin
  [ "$driver" -eq 0 ] || { echo "FAIL the cases beside the kernel driver"; failures=$((failures + 1)); }
fi

finish

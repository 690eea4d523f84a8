#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every example, in C, Python and with i2c-usb, against the real library and a
# simulated adapter on the kernel's HID stack (EEPROM at 0x50, I/O expander
# at 0x27, temperature sensor at 0x48): each prints what tests/expected/
# says, and the simulator's log shows every EEPROM write inside one 8-byte
# page and led by its word address.
#
# Usage: vm_examples_test.sh BIN_DIR LIB_DIR
#   On the host it boots the test VM (tests/vm/vm-run) and runs itself there
#   beside a simulated adapter (tests/vm/with-sim). With I2C_USB_TRANSPORT=
#   builtin it runs on the host instead, against the library's built-in
#   simulated adapter (MOZAVIN_I2C_USB_DEVICE=simulated), which keeps no log
#   of its pieces (the pages are not checked then) and lives in each process
#   (the CLI's EEPROM example, one i2c-usb per step, cannot run on it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$(dirname "$here")
repo=$(dirname "$examples")
[ $# -eq 2 ] || { echo "usage: vm_examples_test.sh BIN_DIR LIB_DIR" >&2; exit 2; }
bin=$1 lib=$2
names=(eeprom temperature expander)

builtin=false
[ "${I2C_USB_TRANSPORT:-}" = builtin ] && builtin=true
if ! $builtin && [ -z "${I2C_USB_SIM_PID:-}" ]; then
  for file in "$bin/i2c-usb" "$bin/i2c-usb-sim" "$lib/libMOZAVIN_I2C_USB.so" "${names[@]/#/$bin/example-}"; do
    [ -e "$file" ] || { echo "$file is not built" >&2; exit 1; }
  done
  export I2C_USB_SIM=$bin/i2c-usb-sim
  exec "$repo/tests/vm/vm-run" --timeout 300 -- "$repo/tests/vm/with-sim" --log /tmp/examples-sim.log -- "$0" "$@"
fi

if $builtin; then
  export MOZAVIN_I2C_USB_DEVICE=simulated
  # Each example starts from a fresh simulated adapter, in its own process.
  I2C_USB_SIM_LOG=/dev/null
fi
export PYTHONPATH=$repo/bindings/python PYTHONDONTWRITEBYTECODE=1
export MOZAVIN_I2C_USB_LIBRARY=$lib/libMOZAVIN_I2C_USB.so I2C_USB=$bin/i2c-usb
# Debian's own: a wrapper such as pyenv's takes many seconds to start in the VM.
python=/usr/bin/python3
failures=0
pieces=$(mktemp)
trap 'rm -f "$pieces"' EXIT

# run NAME COMMAND...: the example prints its expected text.
run() {
  local name=$1 example=$2
  shift 2
  local start
  start=$(wc -l <"$I2C_USB_SIM_LOG")
  if "$here/check_output.sh" "$here/expected/$example.txt" -- "$@" >/dev/null; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
  if [ "$example" = eeprom ] && ! $builtin; then check_pages "$name" "$start"; fi
  return 0
}

# The EEPROM writes of one run (log lines after START): "NODE LENGTH A0 ack
# WORD DATA...". A write with data must end inside the page its word address
# is in; one without data (a poll, or the pointer for a read) has none.
check_pages() {
  local name=$1 start=$2 writes=0 across=0 address status word data
  local -a bytes
  tail -n +"$((start + 1))" "$I2C_USB_SIM_LOG" >"$pieces"
  while read -r _ _ address status word data; do
    if [ "$address" != A0 ] || [ "$status" != ack ] || [ -z "$data" ]; then continue; fi
    read -r -a bytes <<<"$data"
    writes=$((writes + 1))
    [ $((0x$word % 8 + ${#bytes[@]})) -le 8 ] || across=$((across + 1))
  done <"$pieces"
  if [ "$writes" -gt 0 ] && [ "$across" -eq 0 ]; then
    echo "ok   $name: $writes page writes, none across a page end"
  else
    echo "FAIL $name: $writes page writes, $across of them across a page end"
    failures=$((failures + 1))
  fi
}

for example in "${names[@]}"; do
  run "c $example" "$example" "$bin/example-$example"
  run "python $example" "$example" "$python" "$examples/python/$example.py"
  # The built-in adapter lives in each process: what one i2c-usb writes to
  # the EEPROM, the next one does not find.
  if $builtin && [ "$example" = eeprom ]; then continue; fi
  run "cli $example" "$example" sh "$examples/cli/$example.sh"
done

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"

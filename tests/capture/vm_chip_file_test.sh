#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# In the test VM: a dump of the simulated EEPROM, loaded into a second
# simulator as a chip of its own (--chip-file) at another address, dumps to
# the same grid through the kernel's HID stack; a file that is no dump is
# refused before any device is made.
#
# Usage: vm_chip_file_test.sh I2C_USB SCRATCH (run through tests/vm/vm-run)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
i2c_usb=$1 scratch=$2
# shellcheck source=../support/check.sh
. "$repo/tests/support/check.sh"
mkdir -p "$scratch"

# Cells that tell one register from another: 0x10 to 0x1f hold 0xA0 to 0xAF.
fill_and_dump() {
  local reg
  for reg in 0x10 0x15 0x1a 0x1f; do
    "$i2c_usb" set -y 0x50 "$reg" "$((reg + 0x90))" "$((reg + 0x91))" "$((reg + 0x92))" "$((reg + 0x93))" \
      "$((reg + 0x94))" >/dev/null
  done
  "$i2c_usb" dump -y -r 0x00-0x3f 0x50
}
export -f fill_and_dump
export i2c_usb

"$repo/tests/vm/with-sim" -- bash -c fill_and_dump >"$scratch/original.txt"
"$repo/tests/vm/with-sim" --chips none --chip-file "$scratch/original.txt@51" -- \
  "$i2c_usb" dump -y -r 0x00-0x3f 0x51 >"$scratch/copy.txt"
check "the copy dumps the original's grid" "$(cat "$scratch/original.txt")" "$(cat "$scratch/copy.txt")"
check "the grid holds what was written" "a0 a1 a2" "$(awk '$1 == "10:" { print $2, $3, $4 }' "$scratch/copy.txt")"

echo "not a dump" >"$scratch/bogus.txt"
status=0
"$repo/tests/vm/with-sim" --chip-file "$scratch/bogus.txt@51" -- true 2>/dev/null || status=$?
check "a file that is no dump is refused" 125 "$status"

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all checks passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Figures, not a test: how many 6-byte EEPROM reads come back wrong but as
# a success, from the kernel driver's /dev/i2c-N beside the fuzzing adapter,
# for each misbehaviour of the table below. One run of the test VM; each
# row loads the module, starts i2c-usb-fuzz, reads for a while, unloads.
#
# Usage: sim/fuzz/figures.sh BUILD_DIR MODULE.ko [SECONDS [ROW...]]
#   BUILD_DIR holds bin/i2c-usb-fuzz; SECONDS per row (default 30); ROWs
#   (i2c-usb-fuzz options, one quoted word each) replace the table. The
#   reads use an I2C time-out of 100 ms. Prints one line a row:
#   "OPTIONS | right N wrong N [ERRNO N]... | dropped N".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
usage="usage: figures.sh BUILD_DIR MODULE.ko [SECONDS [ROW...]]"
build=$(cd "${1:?$usage}" && pwd)
module=$(readlink -f "${2:?$usage}")
seconds=${3:-30}
shift $(($# < 3 ? $# : 3))

rows=("$@")
if [ ${#rows[@]} -eq 0 ]; then
  rows=(
    ""
    "--strays-per-second 1000"
    "--strays-per-second 20"
    "--strays-after 50"
    "--strays-after 3 --strays-per-second 200"
    "--strays-after 1"
    "--delay 150"
    "--delay 250"
    "--delay 450"
    "--missing 10"
    "--flood 100 --flood-every 500"
  )
fi

mkdir -p "$repo/out"
guest=$(mktemp "$repo/out/fuzz-figures.XXXXXX")
trap 'rm -f "$guest"' EXIT
for row in "${rows[@]}"; do
  printf '%q ' "$here/figures-row" "$build" "$module" "$seconds" "$row"
  echo
done >"$guest"
"$repo/tests/vm/vm-run" --timeout $(((seconds + 30) * ${#rows[@]} + 120)) -- bash "$guest"

#!/bin/sh
# SPDX-License-Identifier: MIT
# An I2C EEPROM (24Cxx) at 0x50 with i2c-usb: writes a text across page
# boundaries and reads it back.
#
#   eeprom.sh [ADDRESS_BYTES [PAGE_SIZE [START]]]
#
# 1-byte word addresses and 8-byte pages (the defaults) fit a 24C01 or 24C02;
# 24C32 and larger take 2-byte word addresses and have pages of 32 bytes or
# more. Each write ends at a page boundary at the latest (a page write wraps
# inside its page) and carries the word address and at most 6 - ADDRESS_BYTES
# data bytes (every piece of a longer write would be a transaction of its
# own). "transfer" sends each write as it is. After a write the chip does not
# acknowledge until its write cycle is over, and refuses the next message
# whole: so each message is tried again while i2c-usb says "the chip did not
# acknowledge"; any other failure (the adapter unplugged, no answer in time)
# ends the script at once.
# I2C_USB names the tool (default: i2c-usb on the PATH).
set -eu
tool=${I2C_USB:-i2c-usb}
chip=0x50
address_bytes=${1:-1} page_size=${2:-8} start=$((${3:-0x0b}))
case $address_bytes in 1 | 2) ;; *) echo "usage: eeprom.sh [ADDRESS_BYTES (1 or 2) [PAGE_SIZE [START]]]" >&2; exit 2 ;; esac

# The word address as i2c-usb arguments, most significant byte first.
word() {
  if [ "$address_bytes" -eq 2 ]; then printf '0x%02x 0x%02x' $(($1 >> 8 & 0xff)) $(($1 & 0xff)); else printf '0x%02x' $(($1 & 0xff)); fi
}

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# transfer MESSAGE...: i2c-usb transfer, tried again while the chip is busy.
transfer() {
  for _ in $(seq 100); do
    "$tool" transfer "$@" 2>"$errors" && return
    grep -q 'did not acknowledge' "$errors" || { cat "$errors" >&2; exit 1; }
  done
  echo "eeprom.sh: the EEPROM at $chip stayed busy" >&2
  exit 1
}

text="Hello from the EEPROM example, written page by page!"
# The text's bytes as 0xNN words.
# shellcheck disable=SC2046  # one word a byte
set -- $(printf '%s' "$text" | od -An -v -tx1 | sed 's/\([0-9a-f][0-9a-f]\)/0x\1/g')
length=$#
echo "EEPROM at $chip: $address_bytes-byte word addresses, $page_size-byte pages"
location=$start writes=0
most=$((6 - address_bytes))
while [ $# -gt 0 ]; do
  count=$((page_size - location % page_size))
  [ "$count" -le "$most" ] || count=$most
  [ "$count" -le $# ] || count=$#
  piece=
  for _ in $(seq "$count"); do piece="$piece $1"; shift; done
  # shellcheck disable=SC2046,SC2086  # one argument a byte
  transfer "w$((address_bytes + count))@$chip" $(word "$location") $piece
  location=$((location + count)) writes=$((writes + 1))
done
printf 'wrote %d bytes at 0x%04x in %d writes\n' "$length" "$start" "$writes"

# shellcheck disable=SC2046  # one argument a byte
back=$(transfer "w$address_bytes@$chip" $(word "$start") "r$length@$chip")
# The bytes read as text: 0x48 becomes \0110 for printf's %b.
decoded=$(printf '%b' "$(for byte in $back; do printf '\\0%03o' $((byte)); done)")
printf 'read back: "%s"\n' "$decoded"
[ "$decoded" = "$text" ] || {
  echo "eeprom.sh: the bytes read back differ from those written" >&2
  exit 1
}

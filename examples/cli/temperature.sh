#!/bin/sh
# SPDX-License-Identifier: MIT
# A temperature sensor (LM75 type) at 0x48 with i2c-usb: reads the
# temperature in degrees Celsius.
#
# Register 0 holds the temperature in two bytes, most significant first: a
# two's complement number of half degrees in the top 9 bits. "get" writes the
# register number and then reads, as two transfers (the adapter has no
# repeated start). I2C_USB names the tool (default: i2c-usb on the PATH).
set -eu
tool=${I2C_USB:-i2c-usb}
# shellcheck disable=SC2046  # the two bytes, one word each
set -- $("$tool" get 0x48 0x00 2)
half=$((($1 << 1) | ($2 >> 7)))
[ $((half & 0x100)) -eq 0 ] || half=$((half - 0x200))
sign=
if [ "$half" -lt 0 ]; then sign=- half=$((-half)); fi
printf 'temperature: %s%d.%d degrees Celsius (register 0x%02x 0x%02x)\n' "$sign" $((half / 2)) $((half % 2 * 5)) "$1" "$2"

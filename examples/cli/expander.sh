#!/bin/sh
# SPDX-License-Identifier: MIT
# An 8-bit I/O expander (PCF8574 type) at 0x27 with i2c-usb: drives the low
# four pins as outputs and reads the high four as inputs.
#
# The port is quasi-bidirectional: a pin written 0 is pulled low, a pin
# written 1 is weakly high, so a device outside can pull it low and a read
# sees that. Pins meant as inputs are therefore always written 1. Each
# "transfer" writes the port and reads it back. I2C_USB names the tool
# (default: i2c-usb on the PATH).
set -eu
tool=${I2C_USB:-i2c-usb}
# One output low at a time (an LED to the supply lights), inputs high.
for pin in 0 1 2 3; do
  out=$((0xf0 | (0x0f & ~(1 << pin))))
  port=$("$tool" transfer w1@0x27 "$out" r1@0x27)
  printf 'P%d low: wrote 0x%02x, port reads 0x%02x, inputs P7-P4 0x%x\n' "$pin" "$out" "$port" $((port >> 4))
done
"$tool" set 0x27 0xff # every pin high again: all of them inputs

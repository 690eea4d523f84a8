#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An 8-bit I/O expander (PCF8574 type) at 0x27: drives the low four pins, reads the high four.

The port is quasi-bidirectional: a pin written 0 is pulled low, a pin written
1 is weakly high, so a device outside can pull it low and a read sees that.
Pins meant as inputs are therefore always written 1. Writing a byte sets all
eight pins; reading a byte gives their levels.
"""

import mozavin_i2c_usb as i2c

EXPANDER = 0x27
INPUT_PINS = 0xF0


def main():
    with i2c.Adapter() as adapter:
        # One output low at a time (an LED to the supply lights), inputs high.
        for pin in range(4):
            out = INPUT_PINS | (0x0F & ~(1 << pin))
            adapter.write(EXPANDER, [out])
            port = adapter.read(EXPANDER, 1)[0]
            print(f"P{pin} low: wrote {out:#04x}, port reads {port:#04x}, inputs P7-P4 {port >> 4:#x}")
        adapter.write(EXPANDER, [0xFF])  # every pin high again: all of them inputs


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A temperature sensor (LM75 type) at 0x48: reads the temperature in degrees Celsius.

Register 0 holds the temperature in two bytes, most significant first: a two's
complement number of half degrees in the top 9 bits. The adapter has no
repeated start, so write_read sets the register pointer with a write of its
own, and the read that follows starts from it.
"""

import mozavin_i2c_usb as i2c

SENSOR = 0x48
TEMPERATURE_REGISTER = 0x00


def celsius(register):
    """The register's two bytes as degrees Celsius."""
    return (int.from_bytes(register, "big", signed=True) >> 7) / 2


def main():
    with i2c.Adapter() as adapter:
        register = adapter.write_read(SENSOR, [TEMPERATURE_REGISTER], 2)
    print(f"temperature: {celsius(register):.1f} degrees Celsius (register {register[0]:#04x} {register[1]:#04x})")


if __name__ == "__main__":
    main()

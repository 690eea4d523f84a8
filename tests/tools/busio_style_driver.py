# SPDX-License-Identifier: MIT
"""A chip driver written the way drivers for busio's I2C object are: a device
helper that waits for the bus lock in a loop, probes the chip by an empty
write and then a one-byte read, and register fields read-modified-written
inside one locked block with one buffer for both directions. It knows
nothing of mozavin_i2c_usb: the tests hand it an Adapter as its i2c.

The chip is a temperature sensor with a register pointer: 0 temperature
(two bytes, high first, 1/256 degrees), 1 configuration (bit 0 shutdown,
bits 3-4 fault queue).
"""
import time


class I2CDevice:
    """One chip on a shared bus; `with device as i2c:` holds the bus lock."""

    def __init__(self, i2c, device_address, probe=True):
        self.i2c = i2c
        self.device_address = device_address
        if probe:
            self._probe()

    def write(self, buf, *, start=0, end=None):
        self.i2c.writeto(self.device_address, buf, start=start, end=end)

    def write_then_readinto(self, out_buffer, in_buffer, *, out_start=0, out_end=None, in_start=0, in_end=None):
        self.i2c.writeto_then_readfrom(self.device_address, out_buffer, in_buffer, out_start=out_start,
                                       out_end=out_end, in_start=in_start, in_end=in_end)

    def __enter__(self):
        while not self.i2c.try_lock():
            time.sleep(0)
        return self

    def __exit__(self, *exception):
        self.i2c.unlock()
        return False

    def _probe(self):
        while not self.i2c.try_lock():
            time.sleep(0)
        try:
            self.i2c.writeto(self.device_address, b"")
        except OSError:
            # Some buses cannot write nothing: a one-byte read tells instead.
            try:
                self.i2c.readfrom_into(self.device_address, bytearray(1))
            except OSError:
                raise ValueError("No I2C device at address: 0x%x" % self.device_address) from None
        finally:
            self.i2c.unlock()


class RWBits:
    """A bit field of an 8-bit register, as a descriptor on a driver with i2c_device."""

    def __init__(self, width, register, shift):
        self.mask = ((1 << width) - 1) << shift
        self.register = register
        self.shift = shift

    def __get__(self, driver, owner=None):
        buf = bytearray(2)
        buf[0] = self.register
        with driver.i2c_device as i2c:
            i2c.write_then_readinto(buf, buf, out_end=1, in_start=1)
        return (buf[1] & self.mask) >> self.shift

    def __set__(self, driver, value):
        buf = bytearray(2)
        buf[0] = self.register
        with driver.i2c_device as i2c:
            i2c.write_then_readinto(buf, buf, out_end=1, in_start=1)
            buf[1] = (buf[1] & ~self.mask) | ((value << self.shift) & self.mask)
            i2c.write(buf)


class Sensor:
    shutdown = RWBits(1, 0x01, 0)
    fault_queue = RWBits(2, 0x01, 3)

    def __init__(self, i2c, address=0x48):
        self.i2c_device = I2CDevice(i2c, address)

    @property
    def temperature(self):
        buf = bytearray(3)
        with self.i2c_device as i2c:
            i2c.write_then_readinto(buf, buf, out_end=1, in_start=1)
        return int.from_bytes(buf[1:], "big", signed=True) / 256

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An I2C EEPROM (24Cxx) at 0x50: writes a text across page boundaries and reads it back.

    eeprom.py [--address-bytes 1|2] [--page-size N] [--start ADDRESS]

1-byte word addresses and 8-byte pages (the defaults) fit a 24C01 or 24C02;
24C32 and larger take 2-byte word addresses and have pages of 32 bytes or more.

What a write has to respect:
- A page write stays inside one page: bytes past the page's end wrap to its
  start. So each write ends at a page boundary at the latest.
- The adapter carries at most 6 bytes per bus transaction, and each piece of a
  longer write is a transaction of its own, which the chip would take for a
  new word address. So each write is the word address and at most
  6 - address_bytes data bytes.
- After a page write the chip programs its cells for a few milliseconds and
  does not acknowledge meanwhile: poll it until it does. Only a missing
  acknowledge (NoAcknowledge) means busy; any other error (the adapter
  unplugged, no answer in time) ends the program at once.
Reads have no such limits: the chip goes on from its address counter across
transactions.
"""

import argparse
import sys

import mozavin_i2c_usb as i2c

EEPROM = 0x50
MAX_PIECE = 6
READY_POLLS = 100


class Eeprom:
    def __init__(self, adapter, address=EEPROM, address_bytes=1, page_size=8):
        if address_bytes not in (1, 2):
            raise ValueError("address_bytes must be 1 or 2")
        self.adapter, self.address = adapter, address
        self.address_bytes, self.page_size = address_bytes, page_size

    def _word(self, location):
        return location.to_bytes(self.address_bytes, "big") if self.address_bytes == 2 else bytes([location & 0xFF])

    def _wait_ready(self, location):
        """Polls until the chip acknowledges again, at the end of its write cycle."""
        for _ in range(READY_POLLS):
            try:
                self.adapter.write(self.address, self._word(location))
                return
            except i2c.NoAcknowledge:
                pass
        raise i2c.TransferError(f"the EEPROM at {self.address:#04x} stayed busy")

    def write(self, location, data):
        """Writes data from location on, page by page; returns the number of writes."""
        most = MAX_PIECE - self.address_bytes
        writes = 0
        while data:
            count = min(self.page_size - location % self.page_size, most, len(data))
            self.adapter.write(self.address, self._word(location) + bytes(data[:count]))
            self._wait_ready(location)
            location, data, writes = location + count, data[count:], writes + 1
        return writes

    def read(self, location, count):
        return self.adapter.write_read(self.address, self._word(location), count)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address-bytes", type=int, choices=(1, 2), default=1)
    parser.add_argument("--page-size", type=lambda text: int(text, 0), default=8)
    parser.add_argument("--start", type=lambda text: int(text, 0), default=0x0B)
    options = parser.parse_args()

    text = b"Hello from the EEPROM example, written page by page!"
    try:
        with i2c.Adapter() as adapter:
            chip = Eeprom(adapter, address_bytes=options.address_bytes, page_size=options.page_size)
            print(f"EEPROM at {EEPROM:#04x}: {chip.address_bytes}-byte word addresses, {chip.page_size}-byte pages")
            writes = chip.write(options.start, text)
            print(f"wrote {len(text)} bytes at {options.start:#06x} in {writes} writes")
            back = chip.read(options.start, len(text))
    except i2c.I2CError as error:
        sys.exit(f"eeprom.py: {error}")
    print(f'read back: "{back.decode(errors="replace")}"')
    if back != text:
        sys.exit("eeprom.py: the bytes read back differ from those written")


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: MIT
"""I2C through the USB HID adapter 0451:3411, over the MOZAVIN_I2C_USB library.

    import mozavin_i2c_usb as i2c

    with i2c.Adapter() as adapter:
        print([hex(a) for a in adapter.scan()])              # ['0x27', '0x48', '0x50']
        adapter.write_register(0x50, 0x00, b"\\x12\\x34")      # EEPROM: two bytes from 0x00 on
        data = adapter.read_register(0x50, 0x00, 2)          # b'\\x12\\x34'

    with i2c.SMBus(device="/dev/hidraw3") as bus:            # smbus2's calls
        bus.read_byte_data(0x48, 0x00)

Chip addresses are 7-bit (0x03 to 0x77; scan() starts at 0x08), as
i2c-tools and most Python I2C modules take them; the module shifts them
into the address byte that the library sends. The adapter has no repeated start: a write then a read are
two transfers with a stop between. The library cuts every transfer into
pieces of at most 6 bytes, and each piece is a bus transaction of its own.

Through the handle library (MOZAVIN_I2C_USB_Handles, which an install and
a wheel put beside the library), adapters() lists the adapters and each
Adapter has a connection of its own: several adapters open at once, each
with its own lock, and threads on different adapters run in parallel.
Where only the one-connection library is found (an older install), the
process has one connection: Adapter objects opened with the same settings
share it (see Adapter), and one lock serialises the calls.

    for info in i2c.adapters():                           # AdapterInfo(path='/dev/hidraw3', serial_number=...)
        with i2c.Adapter(info) as adapter:
            print(info.serial_number, [hex(a) for a in adapter.scan()])

The library is found, in this order: the ``library`` argument, the library
the package carries (a wheel's), the path in the environment variable
``MOZAVIN_I2C_USB_LIBRARY``, on Windows the installed package's DLL of the
interpreter's width, then the installed library by name through the
system's loader. Its messages go to standard error unless
``MOZAVIN_I2C_USB_MESSAGES`` is set.

Code written for busio's I2C object runs on Adapter: it opens at its first
transfer, try_lock and unlock are the callers' lock of the adapter, deinit
closes it, and an empty writeto raises OSError (EOPNOTSUPP). The adapter
runs its bus at its own clock: Adapter(frequency=...) is accepted and warns
with ClockWarning that the rate is not applied.
"""
from ._adapter import Adapter, present
from ._data import FIRST_ADDRESS, LAST_ADDRESS, MAX_COUNT, SCAN_FIRST
from ._errors import (
    AdapterBusy,
    AdapterNotFound,
    AdapterTimeout,
    AdapterUnplugged,
    ClockWarning,
    EmptyWrite,
    I2CError,
    LibraryError,
    NoAcknowledge,
    TransferError,
)
from ._backend import AdapterInfo
from ._handles import adapters
from ._library import LIBRARY_ENVIRONMENT, load_library
from .smbus import I2cFunc, SMBus, i2c_msg

__all__ = [
    "FIRST_ADDRESS",
    "LAST_ADDRESS",
    "LIBRARY_ENVIRONMENT",
    "MAX_COUNT",
    "SCAN_FIRST",
    "Adapter",
    "AdapterInfo",
    "AdapterBusy",
    "AdapterNotFound",
    "AdapterTimeout",
    "AdapterUnplugged",
    "ClockWarning",
    "EmptyWrite",
    "I2CError",
    "I2cFunc",
    "LibraryError",
    "NoAcknowledge",
    "SMBus",
    "TransferError",
    "adapters",
    "i2c_msg",
    "load_library",
    "present",
]
__version__ = "1.0.0"

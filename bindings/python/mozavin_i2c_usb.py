"""I2C through the USB HID adapter 0451:3411, over the MOZAVIN_I2C_USB library.

    import mozavin_i2c_usb as i2c

    with i2c.Adapter() as adapter:
        adapter.write(0x50, [0x00, 0x12, 0x34])       # EEPROM: pointer 0x00, two bytes
        data = adapter.write_read(0x50, [0x00], 2)    # b'\\x12\\x34'

Chip addresses are 7-bit (0x03 to 0x77), as i2c-tools and most Python I2C
modules take them; the module shifts them into the address byte that the
library sends. The adapter has no repeated start: ``write_read`` is a write
and then a separate read. The library cuts every transfer into pieces of at
most 6 bytes, and each piece is a bus transaction of its own.

The library keeps one connection per process, so an ``Adapter`` stands for
that one connection; calls are serialised by a lock, since the library must
be called from one thread at a time.

The library is found, in this order: the ``library`` argument, the path in
the environment variable ``MOZAVIN_I2C_USB_LIBRARY``, then the installed
library by name through the system's loader.
"""

import ctypes
import os
import threading

__all__ = ["Adapter", "AdapterNotFound", "I2CError", "TransferError", "load_library", "present"]
__version__ = "1.0.0"

LIBRARY_ENVIRONMENT = "MOZAVIN_I2C_USB_LIBRARY"
FIRST_ADDRESS = 0x03
LAST_ADDRESS = 0x77
MAX_COUNT = 255

_LIBRARY_NAMES = {"nt": "MOZAVIN_I2C_USB.dll"}
_DEFAULT_NAME = "libMOZAVIN_I2C_USB.so"

_lock = threading.Lock()
_loaded = {}


class I2CError(Exception):
    """Base class of this module's errors."""


class AdapterNotFound(I2CError):
    """No adapter could be opened: none attached, no access to it, or the library is missing."""


class TransferError(I2CError):
    """The adapter is open but a transfer failed (a chip did not answer, or an exchange failed)."""


def load_library(library=None):
    """Loads the library and declares its exports; returns the ctypes handle.

    library: a path to the shared library, or None for the environment
    variable MOZAVIN_I2C_USB_LIBRARY, else the installed library. Each path is
    loaded once per process. Raises AdapterNotFound when it cannot be loaded.
    """
    path = library or os.environ.get(LIBRARY_ENVIRONMENT) or _LIBRARY_NAMES.get(os.name, _DEFAULT_NAME)
    path = os.fspath(path)
    with _lock:
        if path in _loaded:
            return _loaded[path]
        # 32-bit Windows exports are stdcall; WinDLL is right for 64-bit too.
        loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
        try:
            handle = loader(path)
        except OSError as error:
            raise AdapterNotFound(f"cannot load the MOZAVIN_I2C_USB library {path!r}: {error}") from error
        _declare(handle)
        _loaded[path] = handle
        return handle


def _declare(handle):
    byte, data, index = ctypes.c_ubyte, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_int32
    signatures = {
        "I2C_USB_Present": (byte, []),
        "I2C_USB_Open": (byte, []),
        "I2C_USB_Close": (None, []),
        "I2C_USB_Opened": (byte, []),
        "I2C_USB_Write": (byte, [byte, byte, data, index]),
        "I2C_USB_Read": (byte, [byte, byte, data, index]),
        "I2C_USB_FillBuffer": (None, [byte]),
        "I2C_USB_WriteWithBuffer": (byte, [byte]),
        "I2C_USB_ReadWithBuffer": (byte, [byte, byte]),
        "I2C_USB_GetBuffer": (byte, []),
        "I2C_USB_ClearWriteBuffer": (None, []),
        "I2C_USB_ClearReadPointer": (None, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(handle, name)
        function.restype = result
        function.argtypes = arguments


def present(library=None):
    """Returns True when an adapter is attached (and can be opened for inspection).

    Opens nothing that outlasts the call; an open connection is not touched.
    """
    handle = load_library(library)
    with _lock:
        return bool(handle.I2C_USB_Present())


def _check_address(address):
    if isinstance(address, bool) or not isinstance(address, int):
        raise TypeError(f"address must be an int, not {type(address).__name__}")
    if not FIRST_ADDRESS <= address <= LAST_ADDRESS:
        raise ValueError(f"address {address:#04x} is out of range 0x03 to 0x77 (7-bit chip addresses)")
    return address << 1


def _check_count(count, what):
    if isinstance(count, bool) or not isinstance(count, int):
        raise TypeError(f"{what} must be an int, not {type(count).__name__}")
    if not 1 <= count <= MAX_COUNT:
        raise ValueError(f"{what} {count} is out of range 1 to 255")
    return count


def _check_data(data):
    if isinstance(data, (str, int)):
        raise TypeError(f"data must be bytes or a sequence of ints 0 to 255, not {type(data).__name__}")
    try:
        values = bytes(data)
    except (TypeError, ValueError) as error:
        raise type(error)(f"data must be bytes or a sequence of ints 0 to 255: {error}") from None
    if not values:
        raise ValueError("data is empty: a zero-byte write makes no exchange with this adapter")
    if len(values) > MAX_COUNT:
        raise ValueError(f"data holds {len(values)} bytes; a write takes 1 to 255")
    return values


class Adapter:
    """The adapter's one connection, opened by open() or on entering a with block.

    library: a path to the shared library, or None (see load_library).
    """

    def __init__(self, library=None):
        self._lib = load_library(library)

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def open(self):
        """Looks for the adapter afresh and opens it; closes any earlier connection first.

        Raises AdapterNotFound when no adapter is attached, when it cannot be
        opened (no read and write access to its /dev/hidraw node, see the
        udev rule), or when its reports are too long.
        """
        with _lock:
            if self._lib.I2C_USB_Open():
                return
            found = self._lib.I2C_USB_Present()
        if found:
            raise AdapterNotFound("the adapter 0451:3411 was found but could not be opened")
        raise AdapterNotFound("no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node")

    def close(self):
        """Closes the connection; does nothing when it is not open."""
        with _lock:
            self._lib.I2C_USB_Close()

    @property
    def opened(self):
        """True while the connection is open. It does not notice an adapter unplugged since."""
        with _lock:
            return bool(self._lib.I2C_USB_Opened())

    def write(self, address, data):
        """Writes data (bytes, or ints 0 to 255; 1 to 255 of them) to the chip at address.

        More than 6 bytes go out as several transactions of at most 6 bytes.
        Raises TransferError when the adapter is not open or the chip did not
        answer; the pieces before a failing one stay written.
        """
        address_byte = _check_address(address)
        values = _check_data(data)
        buffer = (ctypes.c_ubyte * len(values)).from_buffer_copy(values)
        with _lock:
            done = self._lib.I2C_USB_Write(address_byte, len(values), buffer, len(values) - 1)
        if not done:
            raise TransferError(f"write of {len(values)} byte{'s' if len(values) != 1 else ''} "
                                f"to {address:#04x} failed{self._why()}")

    def read(self, address, count):
        """Reads count bytes (1 to 255) from the chip at address and returns them as bytes.

        More than 6 bytes come as several read transactions. Raises
        TransferError when the adapter is not open or the chip did not answer.
        """
        address_byte = _check_address(address)
        _check_count(count, "count")
        buffer = (ctypes.c_ubyte * count)()
        with _lock:
            done = self._lib.I2C_USB_Read(address_byte, count, buffer, count - 1)
        if not done:
            raise TransferError(f"read of {count} byte{'s' if count != 1 else ''} "
                                f"from {address:#04x} failed{self._why()}")
        return bytes(buffer)

    def write_read(self, address, data, count):
        """Writes data (a register number, say) to the chip at address, then reads count bytes.

        The adapter has no repeated start: these are two separate transfers.
        Raises TransferError naming which of the two failed.
        """
        _check_address(address)
        _check_data(data)
        _check_count(count, "count")
        self.write(address, data)
        try:
            return self.read(address, count)
        except TransferError as error:
            raise TransferError(f"{error} after the write") from None

    def _why(self):
        return "" if self.opened else " (the adapter is not open)"

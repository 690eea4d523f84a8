# SPDX-License-Identifier: MIT
"""The handle library's connections: one per Adapter, each with its own lock.

The handle library (MOZAVIN_I2C_USB_Handles) opens any number of adapters
at once, each through a handle, and runs calls on different handles in
parallel: ctypes lets the interpreter's other threads run while a call
waits for its adapter. Its causes are numbers; the module speaks of them
by the errno values of the one-connection library, so that both give the
same exceptions.
"""
from __future__ import annotations

import ctypes
import errno
import os
import threading
from typing import Any, List, Optional, Sequence, Tuple, Union

from ._backend import AdapterInfo, Backend, Message
from ._errors import LibraryError
from ._library import DEVICE_ENVIRONMENT, handle_library_path, load_handles, load_library

# I2C_USBH_Cause -> errno; I2C_USBH_SYSTEM_ERROR (11) carries the system's own code.
_CAUSES = {
    1: errno.ENXIO,  # NOT_ACKNOWLEDGED
    2: errno.ETIMEDOUT,  # TIMED_OUT
    3: errno.ENODEV,  # ADAPTER_GONE
    4: errno.EBUSY,  # ADAPTER_BUSY
    5: errno.ENOTCONN,  # NOT_OPEN
    6: errno.EINVAL,  # INVALID_ARGUMENTS
    7: errno.EMSGSIZE,  # REPORTS_DO_NOT_FIT
    8: errno.ENODEV,  # NO_ADAPTER
    9: errno.ENOSYS,  # SERVICES_UNBOUND
    10: errno.EIO,  # EXCHANGE_FAILED
}
_SYSTEM_ERROR = 11
_TEXT_ROOM = 512


_NAMES = ("node", "serial", "usb_path", "manufacturer", "product")


class _Listing(ctypes.Structure):
    """I2C_USBH_AdapterInfo: the five names, then what i2c-usb list shows beside them."""

    _fields_ = [(name, ctypes.c_char * _TEXT_ROOM) for name in _NAMES + ("hid_name", "route")] + [
        ("accessible", ctypes.c_int32)]

    def info(self) -> AdapterInfo:
        texts = [bytes(getattr(self, name)).split(b"\0", 1)[0].decode("utf-8", "replace") for name in _NAMES]
        return AdapterInfo(*texts)


_int, _bytes = ctypes.c_int32, ctypes.POINTER(ctypes.c_ubyte)

# The most messages one transaction takes, as the kernel's I2C_RDWR does.
MAX_MESSAGES = 42


class _Message(ctypes.Structure):
    """I2C_USBH_Message: one message of a transaction."""

    _fields_ = [("address", ctypes.c_ubyte), ("read", ctypes.c_ubyte), ("count", ctypes.c_uint16), ("data", _bytes)]


_SIGNATURES = {
    "I2C_USBH_ListAdapters": [ctypes.POINTER(_Listing), _int, ctypes.POINTER(_int)],
    "I2C_USBH_Open": [ctypes.c_char_p, ctypes.POINTER(_int), ctypes.POINTER(ctypes.c_uint32)],
    "I2C_USBH_Close": [_int],
    "I2C_USBH_SetTimeout": [_int, ctypes.c_uint32],
    "I2C_USBH_Write": [_int, ctypes.c_ubyte, _int, _bytes],
    "I2C_USBH_Read": [_int, ctypes.c_ubyte, _int, _bytes],
    "I2C_USBH_GetAdapter": [_int, ctypes.POINTER(_Listing)],
    "I2C_USBH_Transaction": [_int, ctypes.POINTER(_Message), _int, ctypes.POINTER(_int), ctypes.POINTER(_int)],
}
_declared = set()
_declaring = threading.Lock()


def handle_library(library: Union[str, "os.PathLike[str]", None] = None) -> Any:
    """The handle library with its exports declared, or None where only the one-connection library is found."""
    handle = load_handles(library)
    if handle is None:
        return None
    with _declaring:
        if id(handle) not in _declared:
            for name, arguments in _SIGNATURES.items():
                try:
                    function = getattr(handle, name)
                except AttributeError:
                    raise LibraryError(f"{handle._name!r} is not the MOZAVIN_I2C_USB_Handles library: "
                                       f"it has no export {name}") from None
                function.restype = _int
                function.argtypes = arguments
            _declared.add(id(handle))
    return handle


def cause_of(result: int, system_error: int = 0) -> Optional[int]:
    """None for I2C_USBH_OK, else the errno value of a cause."""
    if result == 0:
        return None
    if result == _SYSTEM_ERROR:
        return OSError(0, "", None, system_error).errno if os.name == "nt" else system_error
    return _CAUSES.get(result, errno.EIO)


def list_adapters(handle: Any) -> List[AdapterInfo]:
    """The adapters present, in the order the library looks at them."""
    count = _int(0)
    while True:
        room = count.value
        listings = (_Listing * max(room, 1))()
        code = cause_of(handle.I2C_USBH_ListAdapters(listings, room, ctypes.byref(count)))
        if code is not None:
            raise LibraryError(code, f"the adapters cannot be listed: {os.strerror(code)}")
        if count.value <= room:
            return [listings[n].info() for n in range(count.value)]


def adapters(library: Union[str, "os.PathLike[str]", None] = None) -> List[AdapterInfo]:
    """The adapters 0451:3411 present, each as an AdapterInfo, in the order the library looks at them.

    The last one is the one Adapter() opens when no device is named. Needs
    the handle library (MOZAVIN_I2C_USB_Handles), found as load_library
    finds the library; raises LibraryError naming what to install where
    only the one-connection library is found.
    """
    handle = handle_library(library)
    if handle is None:
        _, place, origin = handle_library_path(library)
        install = ("install this release's library package (libmozavin-i2c-usb, or the Windows package "
                   "MOZAVIN_I2C_USB), or a wheel of this module, which carries both")
        try:
            load_library(library)
        except LibraryError:
            raise LibraryError(f"listing the adapters needs the MOZAVIN_I2C_USB_Handles library, and neither it nor "
                               f"the MOZAVIN_I2C_USB library is installed ({place!r}, {origin}): {install}") from None
        raise LibraryError(f"listing the adapters needs the MOZAVIN_I2C_USB_Handles library, which is not beside "
                           f"{place!r} ({origin}): {install}")
    return list_adapters(handle)


def names(info: AdapterInfo, name: str) -> bool:
    """Whether name is one of the adapter's texts, as the library matches a device named."""
    return name in info


class HandleBackend(Backend):
    """One Adapter's own handle, its lock for the transfers that belong together, and its callers' lock."""

    def __init__(self, handle: Any) -> None:
        self.library = handle
        self.number: Optional[int] = None
        self._lock = threading.RLock()
        self._callers = threading.Lock()

    @property
    def lock(self) -> "threading.RLock":
        return self._lock

    @property
    def callers(self) -> threading.Lock:
        return self._callers

    def open(self, device: Optional[str], milliseconds: Optional[str]) -> Optional[int]:
        """Opens a handle on device (None: MOZAVIN_I2C_USB_DEVICE, else the adapter found last); the cause or None."""
        self.close()
        name = device or os.environ.get(DEVICE_ENVIRONMENT) or ""
        number, system_error = _int(0), ctypes.c_uint32(0)
        code = cause_of(self.library.I2C_USBH_Open(name.encode(), ctypes.byref(number), ctypes.byref(system_error)),
                        system_error.value)
        if code is not None:
            return code
        self.number = number.value
        # Without a time-out given, the library's own from MOZAVIN_I2C_USB_TIMEOUT_MS holds.
        if milliseconds is not None:
            self.library.I2C_USBH_SetTimeout(self.number, int(milliseconds))
        return None

    def close(self) -> None:
        if self.number is not None:
            self.library.I2C_USBH_Close(self.number)
            self.number = None

    def holds(self) -> bool:
        return self.number is not None

    def info(self) -> Optional[AdapterInfo]:
        """The listing of the adapter the handle has open, as it was when it opened."""
        listing = _Listing()
        if self.number is None or self.library.I2C_USBH_GetAdapter(self.number, ctypes.byref(listing)) != 0:
            return None
        return listing.info()

    def attached(self) -> bool:
        """Whether the handle is open and its adapter is still listed."""
        opened = self.info()
        return opened is not None and any(info.path == opened.path for info in list_adapters(self.library))

    def transfer(self, read: bool, address_byte: int, buffer: Any) -> Optional[int]:
        """One write or read through the handle: the cause, or None; an unplugged adapter's handle is closed."""
        if self.number is None:
            return errno.ENOTCONN
        export = self.library.I2C_USBH_Read if read else self.library.I2C_USBH_Write
        return self._closed_if_gone(cause_of(export(self.number, address_byte, len(buffer), buffer)))

    def transaction(self, messages: Sequence[Message]) -> Tuple[Optional[int], int]:
        """The messages (1 to MAX_MESSAGES) in one turn on the adapter: the cause or None, and the message that failed."""
        if self.number is None:
            return errno.ENOTCONN, 0
        records = (_Message * len(messages))(
            *[_Message(address, int(read), len(buffer), ctypes.cast(buffer, _bytes)) for address, read, buffer in messages])
        failed, done = _int(0), _int(0)
        code = cause_of(self.library.I2C_USBH_Transaction(self.number, records, len(messages), ctypes.byref(failed),
                                                          ctypes.byref(done)))
        return self._closed_if_gone(code), failed.value

    def _closed_if_gone(self, code: Optional[int]) -> Optional[int]:
        if code == errno.ENODEV:
            self.close()
        return code

"""Loading the MOZAVIN_I2C_USB library, and the cause a failing export leaves."""
from __future__ import annotations

import ctypes
import errno
import os
import threading
from typing import Any, Callable, Dict, Optional, Union

from ._errors import LibraryError

LIBRARY_ENVIRONMENT = "MOZAVIN_I2C_USB_LIBRARY"
MESSAGES_ENVIRONMENT = "MOZAVIN_I2C_USB_MESSAGES"
DEVICE_ENVIRONMENT = "MOZAVIN_I2C_USB_DEVICE"
TIMEOUT_ENVIRONMENT = "MOZAVIN_I2C_USB_TIMEOUT_MS"

_LIBRARY_NAMES = {"nt": "MOZAVIN_I2C_USB.dll"}
_DEFAULT_NAME = "libMOZAVIN_I2C_USB.so"

# The library must be called from one thread at a time. Reentrant, so that
# a method that holds it across several transfers can make them through the
# methods of one transfer.
lock = threading.RLock()
_loaded: Dict[str, Any] = {}

# The Windows library reports its causes by these codes; the module speaks
# of them by the errno values that the Linux library sets.
_WINDOWS_CAUSES = {
    31: errno.ENXIO,  # ERROR_GEN_FAILURE
    121: errno.ETIMEDOUT,  # ERROR_SEM_TIMEOUT
    1167: errno.ENODEV,  # ERROR_DEVICE_NOT_CONNECTED
    170: errno.EBUSY,  # ERROR_BUSY
    21: errno.ENOTCONN,  # ERROR_NOT_READY
    87: errno.EINVAL,  # ERROR_INVALID_PARAMETER
    13: errno.EMSGSIZE,  # ERROR_INVALID_DATA
    1117: errno.EIO,  # ERROR_IO_DEVICE
}

_byte, _data, _index = ctypes.c_ubyte, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_int32
_SIGNATURES = {
    "I2C_USB_Present": (_byte, []),
    "I2C_USB_Open": (_byte, []),
    "I2C_USB_Close": (None, []),
    "I2C_USB_Opened": (_byte, []),
    "I2C_USB_Write": (_byte, [_byte, _byte, _data, _index]),
    "I2C_USB_Read": (_byte, [_byte, _byte, _data, _index]),
    "I2C_USB_FillBuffer": (None, [_byte]),
    "I2C_USB_WriteWithBuffer": (_byte, [_byte]),
    "I2C_USB_ReadWithBuffer": (_byte, [_byte, _byte]),
    "I2C_USB_GetBuffer": (_byte, []),
    "I2C_USB_ClearWriteBuffer": (None, []),
    "I2C_USB_ClearReadPointer": (None, []),
}


def load_library(library: Union[str, "os.PathLike[str]", None] = None) -> Any:
    """Loads the library and declares its exports; returns the ctypes handle.

    library: a path to the shared library, or None for the path in the
    environment variable MOZAVIN_I2C_USB_LIBRARY, else the installed library
    by name through the system's loader. Each path is loaded once per
    process. Raises LibraryError when it cannot be loaded or lacks the
    exports.

    The library's messages go to standard error unless
    MOZAVIN_I2C_USB_MESSAGES says otherwise.
    """
    if library:
        path = os.fspath(library)
    else:
        path = os.environ.get(LIBRARY_ENVIRONMENT, "") or _LIBRARY_NAMES.get(os.name, _DEFAULT_NAME)
    with lock:
        if path in _loaded:
            return _loaded[path]
        # A console program: no message boxes, unless the user asks for them.
        os.environ.setdefault(MESSAGES_ENVIRONMENT, "stderr")
        try:
            # 32-bit Windows exports are stdcall; WinDLL is right for 64-bit too.
            if os.name == "nt":
                handle = ctypes.WinDLL(path, use_last_error=True)  # type: ignore[attr-defined]
            else:
                handle = ctypes.CDLL(path, use_errno=True)
        except OSError as error:
            raise LibraryError(f"cannot load the MOZAVIN_I2C_USB library {path!r}: {error}") from None
        _declare(handle, path)
        _loaded[path] = handle
        return handle


def _declare(handle: Any, path: str) -> None:
    for name, (result, arguments) in _SIGNATURES.items():
        try:
            function = getattr(handle, name)
        except AttributeError:
            raise LibraryError(f"{path!r} is not the MOZAVIN_I2C_USB library: it has no export {name}") from None
        function.restype = result
        function.argtypes = arguments


def failure_of(export: Callable[..., int], *arguments: Any) -> Optional[int]:
    """Calls an export that returns a boolean: None when it succeeded, else
    the cause it left (an errno value; 0 when it left none)."""
    if os.name == "nt":
        ctypes.set_last_error(0)  # type: ignore[attr-defined]
        if export(*arguments):
            return None
        code = ctypes.get_last_error()  # type: ignore[attr-defined]
        # Other codes are the system's own, from the adapter's open.
        return _WINDOWS_CAUSES.get(code) or (OSError(0, "", None, code).errno if code else 0)
    ctypes.set_errno(0)
    if export(*arguments):
        return None
    return ctypes.get_errno()

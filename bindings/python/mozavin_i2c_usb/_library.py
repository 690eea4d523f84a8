# SPDX-License-Identifier: MIT
"""Loading the MOZAVIN_I2C_USB library, and the cause a failing export leaves."""
from __future__ import annotations

import ctypes
import errno
import os
import struct
import sys
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from ._errors import LibraryError

LIBRARY_ENVIRONMENT = "MOZAVIN_I2C_USB_LIBRARY"
MESSAGES_ENVIRONMENT = "MOZAVIN_I2C_USB_MESSAGES"
DEVICE_ENVIRONMENT = "MOZAVIN_I2C_USB_DEVICE"
TIMEOUT_ENVIRONMENT = "MOZAVIN_I2C_USB_TIMEOUT_MS"

_LIBRARY_NAMES = {"nt": "MOZAVIN_I2C_USB.dll"}
_DEFAULT_NAME = "libMOZAVIN_I2C_USB.so"
# The handle library, which an install puts beside the library.
_HANDLE_NAMES = {"nt": "MOZAVIN_I2C_USB_Handles.dll"}
_DEFAULT_HANDLE_NAME = "libMOZAVIN_I2C_USB_Handles.so"

# Where the library is looked for; the tests stand in for each.
_SYSTEM = os.name
# The package's folder: a wheel carries the library in it.
_PACKAGE = os.path.dirname(os.path.abspath(__file__))
# The interpreter's width, which the library loaded must have.
_BITS = struct.calcsize("P") * 8
# The Windows installer's key, in the 32-bit view of the registry.
_INSTALL_KEY = r"Software\MOZAVIN_I2C_USB"

# The library must be called from one thread at a time. Reentrant, so that
# a method that holds it across several transfers can make them through the
# methods of one transfer.
lock = threading.RLock()
_loaded: Dict[str, Any] = {}
_loaded_handles: Dict[str, Any] = {}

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
    126: errno.ENOSYS,  # ERROR_MOD_NOT_FOUND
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


def _name() -> str:
    return _LIBRARY_NAMES.get(_SYSTEM, _DEFAULT_NAME)


def _handle_name() -> str:
    return _HANDLE_NAMES.get(_SYSTEM, _DEFAULT_HANDLE_NAME)


def _install_dir() -> Optional[str]:
    """The folder the Windows installer wrote in its key, or None."""
    if sys.platform != "win32":
        return None
    import winreg

    try:
        view = winreg.KEY_READ | winreg.KEY_WOW64_32KEY
        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, _INSTALL_KEY, 0, view) as key:
            folder, _ = winreg.QueryValueEx(key, "InstallDir")
    except OSError:
        return None
    return str(folder) if folder else None


def _installed(folder: str) -> str:
    """The installed library of the interpreter's width under the installer's folder: 64-bit in x64."""
    return os.path.join(folder, "x64", _name()) if _BITS == 64 else os.path.join(folder, _name())


def search_order(library: Union[str, "os.PathLike[str]", None] = None) -> List[Tuple[str, str]]:
    """The libraries load_library tries, first to last, each as (path, where it comes from).

    A path given wins; then the library the package carries (a wheel's);
    then MOZAVIN_I2C_USB_LIBRARY; on Windows the installed package's DLL of
    the interpreter's width, beside the package's python folder, then in
    the folder the installer recorded; last, the library by name through
    the system's loader. The carried and the installed ones count only
    where the file is there.
    """
    if library:
        return [(os.fspath(library), "the path given")]
    order = []
    carried = os.path.join(_PACKAGE, _name())
    if os.path.isfile(carried):
        order.append((carried, "the library this package carries"))
    variable = os.environ.get(LIBRARY_ENVIRONMENT, "")
    if variable:
        order.append((variable, LIBRARY_ENVIRONMENT))
    if _SYSTEM == "nt":
        # The installed package puts the module in python\ beside the DLLs.
        folders = [os.path.dirname(os.path.dirname(_PACKAGE)), _install_dir()]
        for folder in filter(None, folders):
            if os.path.isfile(_installed(folder)):
                order.append((_installed(folder), "the installed package"))
    order.append((_name(), "the system's loader"))
    return order


def _open(path: str) -> Any:
    # 32-bit Windows exports are stdcall; WinDLL is right for 64-bit too.
    if os.name == "nt":
        return ctypes.WinDLL(path, use_last_error=True)  # type: ignore[attr-defined]
    return ctypes.CDLL(path, use_errno=True)


def handle_library_path(library: Union[str, "os.PathLike[str]", None] = None) -> Tuple[Optional[str], str, str]:
    """Where the handle library is looked for: (path or None, the place search_order() names first, its origin).

    The place is a path, or a library name for the system's loader. When it
    is the MOZAVIN_I2C_USB library by its own name, the handle library is
    the one beside it (through the loader for a bare name), which an
    install puts there; any other file is looked at itself, and is the
    handle library when it has the handle exports.
    """
    place, origin = search_order(library)[0]
    folder, name = os.path.split(place)
    if name != _name():
        return place, place, origin
    beside = os.path.join(folder, _handle_name()) if folder else _handle_name()
    return (beside if not folder or os.path.isfile(beside) else None), place, origin


def load_handles(library: Union[str, "os.PathLike[str]", None] = None) -> Any:
    """The handle library (MOZAVIN_I2C_USB_Handles) of the first place in search_order(), or None.

    None when that place holds the one-connection library alone (an older
    install, or a library without the handle exports): Adapter then shares
    the process's one connection. The handle library is declared by
    _handles, which gets it from here.
    """
    path, place, origin = handle_library_path(library)
    if path is None:
        return None
    with lock:
        if path in _loaded_handles:
            return _loaded_handles[path]
        try:
            handle = _open(path)
        except OSError as error:
            # A place that cannot be loaded is load_library's to report; a
            # system without the handle library has the older library only.
            if path == place or not os.path.dirname(path):
                return None
            raise LibraryError(f"cannot load the MOZAVIN_I2C_USB_Handles library {path!r} (beside {place!r}, "
                               f"{origin}): {error}") from None
        found = handle if hasattr(handle, "I2C_USBH_Open") else None
        _loaded_handles[path] = found
        return found


def load_library(library: Union[str, "os.PathLike[str]", None] = None) -> Any:
    """Loads the library and declares its exports; returns the ctypes handle.

    library: a path to the shared library, or None for the first of
    search_order(): the library the package carries, the path in the
    environment variable MOZAVIN_I2C_USB_LIBRARY, on Windows the installed
    package's DLL of the interpreter's width, else the installed library by
    name through the system's loader. Each path is loaded once per process.
    Raises LibraryError when it cannot be loaded or lacks the exports.

    The library's messages go to standard error unless
    MOZAVIN_I2C_USB_MESSAGES says otherwise.
    """
    path, origin = search_order(library)[0]
    with lock:
        if path in _loaded:
            return _loaded[path]
        # A console program: no message boxes, unless the user asks for them.
        os.environ.setdefault(MESSAGES_ENVIRONMENT, "stderr")
        try:
            handle = _open(path)
        except OSError as error:
            raise LibraryError(f"cannot load the MOZAVIN_I2C_USB library {path!r} ({origin}): {error}"
                               f"{_remedy(origin)}") from None
        _declare(handle, path)
        _loaded[path] = handle
        return handle


def _remedy(origin: str) -> str:
    """What to do when the library from origin cannot be loaded."""
    if origin != "the system's loader":
        return ""
    package = "the Windows package MOZAVIN_I2C_USB" if _SYSTEM == "nt" else "the library package libmozavin-i2c-usb"
    return (f"; install {package} (or a wheel of this module that carries the library), "
            f"or set {LIBRARY_ENVIRONMENT} to the library's path")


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

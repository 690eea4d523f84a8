# SPDX-License-Identifier: MIT
"""The settings of the library's one connection, and who shares it.

The library reads the adapter to use and the time-out from its environment
variables (MOZAVIN_I2C_USB_DEVICE and MOZAVIN_I2C_USB_TIMEOUT_MS) when it
opens, and again on each I2C_USB_Present, and it keeps one connection per
process. So an Adapter's settings are set in the environment only for the
length of the call that reads them, and each loaded library has a
Connection that remembers the settings it was opened with, the Adapter
objects sharing it and their busio-style lock.
"""
from __future__ import annotations

import contextlib
import math
import os
import threading
import weakref
from typing import TYPE_CHECKING, Any, Dict, Iterator, Optional, Tuple

from ._library import DEVICE_ENVIRONMENT, TIMEOUT_ENVIRONMENT

if TYPE_CHECKING:
    from ._adapter import Adapter


@contextlib.contextmanager
def environment(values: Dict[str, Optional[str]], unset: bool = False) -> Iterator[None]:
    """Sets the variables given while the library reads them; None leaves
    one as it is, or with unset, removes it for the while."""
    changed = {name: value for name, value in values.items() if value is not None or unset}
    saved = {name: os.environ.get(name) for name in changed}
    try:
        for name, value in changed.items():
            _set_variable(name, value)
        yield
    finally:
        for name, value in saved.items():
            _set_variable(name, value)


def _set_variable(name: str, value: Optional[str]) -> None:
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class Connection:
    """The library's one connection, shared by the Adapter objects that opened it."""

    def __init__(self) -> None:
        self.users: "weakref.WeakSet[Adapter]" = weakref.WeakSet()
        # MOZAVIN_I2C_USB_DEVICE and _TIMEOUT_MS as the library read them at the open.
        self.settings: Tuple[Optional[str], Optional[str]] = (None, None)
        # The callers' lock of try_lock and unlock, one for the adapter
        # whichever Adapter object reaches it; the transfers never take it.
        self.callers = threading.Lock()

    def settings_in_force(self) -> "contextlib.AbstractContextManager[None]":
        """The open's settings, for a library call that reads them again
        (I2C_USB_Present takes the time-out and the device afresh)."""
        if not self.users:
            return contextlib.nullcontext()
        return environment({DEVICE_ENVIRONMENT: self.settings[0], TIMEOUT_ENVIRONMENT: self.settings[1]}, unset=True)


_connections: Dict[int, Connection] = {}


def connection_of(handle: Any) -> Connection:
    """The connection of a loaded library."""
    return _connections.setdefault(id(handle), Connection())


def check_timeout(timeout: Optional[float]) -> Optional[str]:
    """The time-out in seconds as MOZAVIN_I2C_USB_TIMEOUT_MS takes it."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    if math.isinf(timeout) and timeout > 0:
        return "0"  # the library's "wait forever"
    milliseconds = math.ceil(timeout * 1000) if timeout > 0 else 0
    if not 1 <= milliseconds <= 0xFFFFFFFF:
        raise ValueError(f"timeout {timeout!r} is out of range: above 0 seconds, at most 4294967 "
                         f"(math.inf waits forever)")
    return str(milliseconds)

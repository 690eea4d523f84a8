# SPDX-License-Identifier: MIT
"""The one-connection library's connection: its settings, who shares it, and the backend over it.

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
import errno
import math
import os
import threading
import weakref
from typing import Any, ContextManager, Dict, Iterator, Optional, Sequence, Tuple

from ._backend import AdapterInfo, Backend, Message
from ._errors import I2CError
from ._library import DEVICE_ENVIRONMENT, TIMEOUT_ENVIRONMENT, failure_of, lock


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
        self.users: "weakref.WeakSet[SharedBackend]" = weakref.WeakSet()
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


class SharedBackend(Backend):
    """One Adapter's share of the one connection: the settings it was opened with must be the Adapter's.

    One lock, the library's, serialises every call of every thread; a
    transaction is its messages one after the other under that lock.
    """

    def __init__(self, library: Any) -> None:
        self.library = library
        self._connection = connection_of(library)

    @property
    def lock(self) -> ContextManager[Any]:
        return lock

    @property
    def callers(self) -> threading.Lock:
        return self._connection.callers

    def open(self, device: Optional[str], milliseconds: Optional[str]) -> Optional[int]:
        """Joins the connection open with the same settings, or opens it; raises I2CError (EBUSY) on other settings."""
        self.close()
        connection = self._connection
        settings = (device or os.environ.get(DEVICE_ENVIRONMENT), milliseconds or os.environ.get(TIMEOUT_ENVIRONMENT))
        if connection.users and self.library.I2C_USB_Opened():
            if settings != connection.settings:
                chosen_device, timeout = connection.settings
                chosen = f"device {chosen_device!r}" if chosen_device else "the adapter found last"
                waits = f"time-out {timeout} ms" if timeout else "the default time-out"
                raise I2CError(errno.EBUSY, f"the process's one connection is open for {chosen}, {waits}: "
                                            f"close the other Adapter objects before opening another")
            connection.users.add(self)
            return None
        with environment({DEVICE_ENVIRONMENT: device, TIMEOUT_ENVIRONMENT: milliseconds}):
            code = failure_of(self.library.I2C_USB_Open)
        connection.users.clear()
        if code is None:
            connection.settings = settings
            connection.users.add(self)
        return code

    def close(self) -> None:
        users = self._connection.users
        if self in users:
            users.discard(self)
            if not users:
                self.library.I2C_USB_Close()

    def holds(self) -> bool:
        return self in self._connection.users

    def connection_settings(self) -> ContextManager[None]:
        """The open's settings in force, for a library call that reads them again."""
        return self._connection.settings_in_force()

    def info(self) -> Optional[AdapterInfo]:
        return None  # the one-connection library does not tell

    def attached(self) -> bool:
        if not self.holds() or not self.library.I2C_USB_Opened():
            return False
        with self._connection.settings_in_force():
            return bool(self.library.I2C_USB_Present())

    def transfer(self, read: bool, address_byte: int, buffer: Any) -> Optional[int]:
        export = self.library.I2C_USB_Read if read else self.library.I2C_USB_Write
        code = failure_of(export, address_byte, len(buffer), buffer, len(buffer) - 1)
        if code == errno.ENODEV:
            # Gone for every Adapter sharing the connection.
            self._connection.users.clear()
            self.library.I2C_USB_Close()
        return code

    def transaction(self, messages: Sequence[Message]) -> Tuple[Optional[int], int]:
        for index, (address_byte, read, buffer) in enumerate(messages):
            code = self.transfer(read, address_byte, buffer)
            if code is not None:
                return code, index
        return None, 0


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

# SPDX-License-Identifier: MIT
"""How an Adapter reaches its adapter: one interface, two libraries behind it.

The handle library gives each Adapter a connection of its own
(_handles.HandleBackend); an older install with only the one-connection
library shares the process's one connection (_connection.SharedBackend).
Adapter speaks to either through this interface and never asks which.
"""
from __future__ import annotations

import abc
import threading
from typing import Any, ContextManager, NamedTuple, Optional, Sequence, Tuple


class AdapterInfo(NamedTuple):
    """One adapter as adapters() lists it; an empty text is what the system does not give.

    path: the node (/dev/hidraw3), or the interface path on Windows; any of
    path, serial_number, usb_path, manufacturer and product names the
    adapter for Adapter(device=...) and SMBus(device=...).
    """

    path: str
    serial_number: str
    usb_path: str
    manufacturer: str
    product: str


# One message as a backend takes it: the address byte, whether it reads,
# and the ctypes buffer of its bytes (its length is the count).
Message = Tuple[int, bool, Any]


class Backend(abc.ABC):
    """The connection of one Adapter; every cause is an errno value, or None for success."""

    @property
    @abc.abstractmethod
    def lock(self) -> ContextManager[Any]:
        """Held across the transfers of one call (write_read, scan, ...), re-entrant."""

    @property
    @abc.abstractmethod
    def callers(self) -> threading.Lock:
        """busio's try_lock and unlock, whichever thread asks."""

    @abc.abstractmethod
    def open(self, device: Optional[str], milliseconds: Optional[str]) -> Optional[int]:
        """Opens the connection for device (None: the library's choice) with a time-out; the cause."""

    @abc.abstractmethod
    def close(self) -> None:
        """Ends this Adapter's hold on the connection."""

    @abc.abstractmethod
    def holds(self) -> bool:
        """Whether the connection is open for this Adapter."""

    @abc.abstractmethod
    def attached(self) -> bool:
        """Whether the connection is open and its adapter still present."""

    @abc.abstractmethod
    def info(self) -> Optional[AdapterInfo]:
        """The adapter open, as listed at the open; None where the library does not tell."""

    @abc.abstractmethod
    def transfer(self, read: bool, address_byte: int, buffer: Any) -> Optional[int]:
        """One write of buffer, or read into it; the cause."""

    @abc.abstractmethod
    def transaction(self, messages: Sequence[Message]) -> Tuple[Optional[int], int]:
        """The messages (1 to 42) in one turn: the cause, and the index of the message that failed."""

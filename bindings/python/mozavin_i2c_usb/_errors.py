# SPDX-License-Identifier: MIT
"""The module's exceptions, and the words for the causes the library reports."""
from __future__ import annotations

import errno
import os
from typing import Optional, Type


class I2CError(OSError):
    """Base class of this module's errors.

    An OSError: ``errno`` holds the cause the library reported (``ENXIO``,
    ``ETIMEDOUT``, ``ENODEV``, ``EBUSY``, ...), or None when none is known;
    ``str()`` is the message alone.
    """

    def __str__(self) -> str:
        return self.strerror if self.strerror is not None else super().__str__()


class LibraryError(I2CError):
    """The MOZAVIN_I2C_USB library could not be loaded, or the file loaded is not that library."""


class AdapterNotFound(I2CError):
    """No adapter could be opened: none attached, none by the name asked for, or no access to it."""


class TransferError(I2CError):
    """The adapter is open but a transfer failed; errno says why."""


class EmptyWrite(I2CError, ValueError):
    """A write of no bytes (errno EOPNOTSUPP): the adapter cannot send one, and nothing is sent.

    An OSError, so that a probe by empty write (busio's drivers make one)
    goes on to its one-byte read; a ValueError, since it is refused as an
    argument, before anything is sent.
    """


class NoAcknowledge(TransferError):
    """The chip did not acknowledge (errno ENXIO): no chip at that address, or it refused the bytes."""


class AdapterTimeout(TransferError, TimeoutError):
    """The adapter gave no answer within the time-out (errno ETIMEDOUT)."""


class AdapterUnplugged(TransferError):
    """The adapter is gone (errno ENODEV); the connection is closed."""


class AdapterBusy(TransferError):
    """Another program held the adapter past the time-out (errno EBUSY)."""


class ClockWarning(RuntimeWarning):
    """A bus clock rate was asked for: the adapter runs its bus at its own clock, and the rate is not applied."""


# The words of library/failures.txt.
_CAUSES = {
    errno.ENXIO: "the chip did not acknowledge",
    errno.ETIMEDOUT: "no answer within the time-out",
    errno.ENODEV: "adapter unplugged",
    errno.EBUSY: "another program holds the adapter",
    errno.ENOTCONN: "no connection is open",
    errno.EINVAL: "the library refused the arguments",
    errno.EMSGSIZE: "the adapter's reports have a length the library cannot use",
    errno.ENOSYS: "the system's HID services could not be bound",
    errno.EIO: "a report could not be exchanged with the adapter",
}

_TRANSFER_ERRORS = {
    errno.ENXIO: NoAcknowledge,
    errno.ETIMEDOUT: AdapterTimeout,
    errno.ENODEV: AdapterUnplugged,
    errno.EBUSY: AdapterBusy,
}


def cause_text(code: int) -> str:
    """The words for a cause the library reported."""
    return _CAUSES.get(code) or os.strerror(code)


def make_error(kind: Type[I2CError], code: Optional[int], message: str) -> I2CError:
    """kind(code, message), or kind(message) when no cause is known: the forms OSError takes."""
    return kind(code, message) if code else kind(message)


def transfer_error(what: str, code: int) -> I2CError:
    """The error of a transfer described by what ("read of 2 bytes from 0x50") that failed with code."""
    if not code:
        return TransferError(f"{what} failed")
    return make_error(_TRANSFER_ERRORS.get(code, TransferError), code, f"{what} failed: {cause_text(code)}")


def open_error(code: int, device: Optional[str]) -> I2CError:
    """The error of an open that failed with code (0 when the library named no cause)."""
    named = f" named {device!r}" if device else ""
    if code in (0, errno.ENODEV):
        # The library passes over adapters it cannot open while it looks.
        access = "" if os.name == "nt" else ", or no read and write access to its /dev/hidraw node"
        return make_error(AdapterNotFound, code, f"no adapter 0451:3411{named} found{access}")
    if code == errno.ENOSYS:
        return AdapterNotFound(code, cause_text(code))
    return AdapterNotFound(code, f"the adapter 0451:3411{named} was found but could not be opened: {cause_text(code)}")

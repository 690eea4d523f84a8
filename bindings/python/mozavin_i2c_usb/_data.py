# SPDX-License-Identifier: MIT
"""Checks of the arguments, made before anything is sent."""
from __future__ import annotations

import errno
import operator
from array import array
from collections.abc import Mapping, Set
from typing import Iterable, Union

from ._errors import EmptyWrite

FIRST_ADDRESS = 0x03
LAST_ADDRESS = 0x77
# Where scan() starts, as i2c-usb detect and i2cdetect do: 0x03 to 0x07 are
# reserved for other bus protocols, whose chips a read may upset.
SCAN_FIRST = 0x08
MAX_COUNT = 255

# Bytes, or ints 0 to 255 in a sequence or any iterable of them.
Data = Union[bytes, bytearray, memoryview, "array[int]", Iterable[int]]
# A buffer that a read fills in place.
WritableBuffer = Union[bytearray, memoryview, "array[int]"]

# Buffer formats of one unsigned byte an item (with or without a byte order).
_BYTE_FORMATS = ("B", "c", "<B", ">B", "=B", "!B", "@B")
_DATA_KINDS = "bytes or a sequence of ints 0 to 255"


def check_int(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    return value


def check_address(address: object) -> int:
    """The 7-bit chip address (FIRST_ADDRESS to LAST_ADDRESS) as an int; the
    transfers shift it into the address byte."""
    address = check_int(address, "address")
    if not FIRST_ADDRESS <= address <= LAST_ADDRESS:
        raise ValueError(f"address {address:#04x} is out of range {FIRST_ADDRESS:#04x} to {LAST_ADDRESS:#04x} "
                         f"(7-bit chip addresses)")
    return address


def check_count(count: object, what: str = "count") -> int:
    count = check_int(count, what)
    if not 1 <= count <= MAX_COUNT:
        raise ValueError(f"{what} {count} is out of range 1 to 255")
    return count


def check_byte(value: object, what: str) -> int:
    value = check_int(value, what)
    if not 0 <= value <= 0xFF:
        raise ValueError(f"{what} {value} is out of range 0x00 to 0xff")
    return value


def as_bytes(data: object) -> bytes:
    """data as bytes, of any length; an iterator is read once.

    Takes a bytes-like object of single bytes, or ints 0 to 255 in an
    ordered collection or iterator. Refuses what bytes() would take with
    another meaning: an int (a count of zeros), a str, a dict (its keys), a
    set (no order) and buffers of wider items (array('H')).
    """
    try:
        view = memoryview(data)  # type: ignore[arg-type]
    except TypeError:
        pass
    else:
        with view:
            if view.format not in _BYTE_FORMATS:
                raise TypeError(f"data must be {_DATA_KINDS}, not {type(data).__name__} of {view.format!r} items")
            return view.tobytes()
    if isinstance(data, (str, int, Mapping, Set)) or not isinstance(data, Iterable):
        raise TypeError(f"data must be {_DATA_KINDS}, not {type(data).__name__}")
    values = list(data)
    for position, value in enumerate(values):
        if isinstance(value, bool) or not hasattr(value, "__index__"):
            raise TypeError(f"data must be {_DATA_KINDS}: item {position} is {type(value).__name__}")
    try:
        return bytes(operator.index(value) for value in values)
    except ValueError as error:
        raise ValueError(f"data must be {_DATA_KINDS}: {error}") from None


def check_data(data: object) -> bytes:
    """data as bytes for one write (1 to 255 bytes)."""
    return check_length(as_bytes(data))


def check_length(values: bytes) -> bytes:
    if not values:
        raise EmptyWrite(errno.EOPNOTSUPP, "data is empty: a zero-byte write makes no exchange with this adapter")
    if len(values) > MAX_COUNT:
        raise ValueError(f"data holds {len(values)} bytes; a write takes 1 to 255")
    return values


def writable_view(buffer: object) -> memoryview:
    """A view of single bytes over a buffer that a read may fill."""
    try:
        view = memoryview(buffer)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"buffer must be a writable bytes-like object (bytearray), "
                        f"not {type(buffer).__name__}") from None
    if view.readonly:
        raise TypeError(f"buffer must be writable, not {type(buffer).__name__}")
    if view.format not in _BYTE_FORMATS:
        raise TypeError(f"buffer must hold single bytes, not {view.format!r} items")
    return view.cast("B") if view.format != "B" else view

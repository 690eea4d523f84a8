# SPDX-License-Identifier: MIT
"""The adapter's connection: transfers, register helpers and the busio-style calls."""
from __future__ import annotations

import ctypes
import errno
import os
import threading
import warnings
from typing import Any, List, NamedTuple, Optional, Sequence, Union

from ._backend import AdapterInfo, Backend
from ._connection import SharedBackend, check_timeout
from ._data import (
    LAST_ADDRESS,
    SCAN_FIRST,
    Data,
    WritableBuffer,
    as_bytes,
    check_address,
    check_byte,
    check_count,
    check_data,
    check_length,
    writable_view,
)
from ._errors import (
    ClockWarning,
    I2CError,
    LibraryError,
    NoAcknowledge,
    TransferError,
    open_error,
    transfer_error,
)
from ._handles import MAX_MESSAGES, HandleBackend, handle_library, list_adapters, names
from ._library import DEVICE_ENVIRONMENT, load_library, lock

Library = Union[str, "os.PathLike[str]", None]

# The most bytes one piece carries, as one bus transaction.
PIECE = 6
# A register write's piece: the register, then the bytes for it.
REGISTER_PIECE = PIECE - 1


class Step(NamedTuple):
    """One message of a turn on the adapter: data to write to address, or (data None) length bytes to read.

    what: the message's words for an error ("read of 2 bytes from 0x50 after the write").
    """

    address: int
    data: Optional[bytes]
    length: int
    what: str


def _writing(address: int, values: bytes, after: str = "") -> str:
    return f"write of {_plural(len(values))} to {address:#04x}{after}"


def _reading(address: int, count: int, after: str = "") -> str:
    return f"read of {_plural(count)} from {address:#04x}{after}"


def present(library: Library = None) -> bool:
    """Returns True when an adapter is attached (and can be opened for inspection).

    Opens nothing that outlasts the call; an open connection is not touched.
    MOZAVIN_I2C_USB_DEVICE, when set, limits the search to that adapter;
    through the one-connection library, while its connection is open, the
    device it was opened for does.
    """
    handles = handle_library(library)
    if handles is not None:
        device = os.environ.get(DEVICE_ENVIRONMENT)
        try:
            listed = list_adapters(handles)
        except LibraryError:
            return False  # the system cannot list them: none can be opened
        return any(not device or names(info, device) for info in listed)
    handle = load_library(library)
    with lock, SharedBackend(handle).connection_settings():
        return bool(handle.I2C_USB_Present())


def _plural(count: int) -> str:
    return f"{count} byte{'s' if count != 1 else ''}"


def _check_frequency(frequency: Optional[int]) -> None:
    """Refuses what is no clock rate; warns of one, which the adapter does not take."""
    if frequency is None:
        return
    if isinstance(frequency, bool) or not isinstance(frequency, int):
        raise TypeError(f"frequency must be an int number of Hz, not {type(frequency).__name__}")
    if frequency <= 0:
        raise ValueError(f"frequency {frequency} is out of range: a clock rate in Hz above 0")
    warnings.warn(f"frequency={frequency} is not applied: the adapter runs its bus at its own clock, "
                  f"which cannot be set from the host", ClockWarning, stacklevel=3)


class Adapter:
    """The adapter's connection, usable as made: it opens at the first transfer, or by open() or a with block.

    device: the adapter to use, by its node (/dev/hidraw3), serial number
    or USB path (on Windows its interface path or serial number), through
    the handle library also by manufacturer or product, or an AdapterInfo
    of adapters(); None takes the one named by MOZAVIN_I2C_USB_DEVICE, else
    the adapter found last.
    timeout: the longest wait in seconds for the adapter's answer to one
    piece (math.inf waits forever); None keeps MOZAVIN_I2C_USB_TIMEOUT_MS,
    else the library's 1 second.
    frequency: accepted as busio takes it, and not applied: the adapter
    runs its bus at its own clock, which the host cannot set; a value warns
    with ClockWarning (a bad one raises TypeError or ValueError).
    library: a path to the shared library, or None (see load_library).

    A new Adapter opens at its first transfer; after close() or deinit(),
    a transfer raises TransferError (ENOTCONN) until open() is called. For
    code written for busio's I2C object: try_lock() and unlock() are the
    callers' lock of the adapter, deinit() is close(), and an empty
    writeto() raises OSError EOPNOTSUPP (EmptyWrite) before anything is
    sent, so that a probe goes on to its one-byte read.

    Through the handle library (MOZAVIN_I2C_USB_Handles, found beside the
    library), each Adapter has a connection of its own: several open at
    once, on different adapters or on one, each with its own lock, held
    across the transfers of write_read, writeto_then_readfrom, scan and the
    register helpers, and threads on different Adapter objects run in
    parallel. Where only the one-connection library is found (an older
    install), the process has one connection: Adapter objects that open
    with the same settings share it, it closes when the last of them
    closes, opening with another device or time-out while it is open raises
    I2CError (errno EBUSY), and one lock serialises every call. Either way,
    other programs take turns on the adapter transfer by transfer.

    Errors: ValueError or TypeError for bad arguments, before anything is
    sent; AdapterNotFound when open() finds no adapter; TransferError
    (NoAcknowledge, AdapterTimeout, AdapterUnplugged, AdapterBusy) when a
    transfer fails; all are I2CError, an OSError with the errno the library
    reported.
    """

    def __init__(self, device: Union[str, "os.PathLike[str]", AdapterInfo, None] = None,
                 timeout: Optional[float] = None, *, frequency: Optional[int] = None, library: Library = None) -> None:
        if isinstance(device, AdapterInfo):
            device = device.path
        self._device = None if device is None else os.fspath(device)
        if self._device == "":
            raise ValueError("device is empty: name the adapter by its node, serial number or USB path")
        self._timeout = check_timeout(timeout)
        _check_frequency(frequency)
        # None until an open succeeds; then whether close() or deinit() ended it.
        self._closed: Optional[bool] = None
        handles = handle_library(library)
        # Through the handle library: this object's own handle and locks.
        self._backend: Backend = HandleBackend(handles) if handles is not None else SharedBackend(load_library(library))
        self._lock = self._backend.lock

    def __enter__(self) -> "Adapter":
        self.open()
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.opened else "closed"
        return f"<{type(self).__module__}.Adapter device={self._device!r} {state}>"

    def open(self) -> None:
        """Opens the connection, or joins the one connection other Adapter objects opened with the same settings.

        A connection of its own, or one this object holds alone, looks for
        the adapter afresh. Raises AdapterNotFound when no adapter is
        attached (or none by the name given), when it cannot be opened (on
        Linux: no read and write access to its /dev/hidraw node, see the
        udev rule), or when its reports do not fit; I2CError (EBUSY) when
        the one connection is open with other settings.
        """
        with self._lock:
            code = self._backend.open(self._device, self._timeout)
            if code is not None:
                raise open_error(code, self._device or os.environ.get(DEVICE_ENVIRONMENT))
            self._closed = False

    def close(self) -> None:
        """Closes this object's connection; of the one connection, gives up its share, closed when no other holds it."""
        with self._lock:
            self._backend.close()
            self._closed = True

    def deinit(self) -> None:
        """Releases the adapter for the next Adapter object, as close() does (busio's name)."""
        self.close()

    def try_lock(self) -> bool:
        """Takes the callers' lock of the adapter and returns True, or returns False at once while it is held.

        busio's lock: a driver holds it across the transfers that belong
        together (a register's read-modify-write). A second try_lock()
        returns False until unlock(), whichever thread calls it. Each
        Adapter object of the handle library has its own; those sharing the
        one connection share one. Transfers neither take nor look at it:
        only callers that ask for it wait.
        """
        return self._backend.callers.acquire(blocking=False)

    def unlock(self) -> None:
        """Gives the callers' lock back; raises ValueError when it is not held."""
        try:
            self._backend.callers.release()
        except RuntimeError:
            raise ValueError("unlock() of an adapter that is not locked") from None

    def _holds(self) -> bool:
        """Whether this object's connection is open."""
        return self._backend.holds()

    @property
    def device(self) -> Optional[str]:
        """The adapter asked for (node, serial number or USB path), or None for the library's choice."""
        return self._device

    @property
    def info(self) -> Optional[AdapterInfo]:
        """The adapter this object has open, as adapters() listed it at the open.

        None while closed, and through the one-connection library, which
        does not tell.
        """
        return self._backend.info()

    @property
    def opened(self) -> bool:
        """True while this object holds the connection open and the adapter is attached.

        It looks for the adapter, so it turns False once the adapter is
        unplugged (through the one-connection library with no device named
        and several adapters attached: while any of them is). A transfer
        that finds the adapter gone closes the connection (the one
        connection: of every Adapter sharing it).
        """
        with self._lock:
            return self._backend.attached()

    # The transfers of one library call each.

    def _ensure_open(self, what: str) -> None:
        """Opens a new Adapter at its first transfer; refuses one that was closed."""
        if self._holds():
            return
        if self._closed is None:
            self.open()
        elif self._closed:
            raise TransferError(errno.ENOTCONN, f"{what} failed: the adapter was closed (close or deinit); "
                                                f"open() opens it again")
        else:
            raise TransferError(errno.ENOTCONN, f"{what} failed: the adapter is not open")

    def _transfer(self, read: bool, address: int, buffer: Any, what: str) -> None:
        self._ensure_open(what)
        code = self._backend.transfer(read, address << 1, buffer)
        if code is not None:
            raise transfer_error(what, code)

    def _turn(self, steps: Sequence[Step]) -> List[bytes]:
        """The steps (1 to MAX_MESSAGES) in one turn on the adapter; the bytes of each read step, in order.

        Through the handle library they are one transaction, which no other
        program can enter; through the one-connection library, transfers
        one after the other that no other thread of this process enters.
        """
        buffers = [(ctypes.c_ubyte * step.length)() if step.data is None
                   else (ctypes.c_ubyte * len(step.data)).from_buffer_copy(step.data) for step in steps]
        with self._lock:
            self._ensure_open(steps[0].what)
            code, failed = self._backend.transaction(
                [(step.address << 1, step.data is None, buffer) for step, buffer in zip(steps, buffers)])
        if code is not None:
            raise transfer_error(steps[min(failed, len(steps) - 1)].what, code)
        return [bytes(buffer) for step, buffer in zip(steps, buffers) if step.data is None]

    # after: what succeeded before, for the message (" after the write").
    def _write(self, address: int, values: bytes, after: str = "") -> None:
        self._write_as(address, values, _writing(address, values, after))

    def _read(self, address: int, count: int, after: str = "") -> bytes:
        return self._read_as(address, count, _reading(address, count, after))

    def _write_as(self, address: int, values: bytes, what: str) -> None:
        buffer = (ctypes.c_ubyte * len(values)).from_buffer_copy(values)
        with self._lock:
            self._transfer(False, address, buffer, what)

    def _read_as(self, address: int, count: int, what: str) -> bytes:
        buffer = (ctypes.c_ubyte * count)()
        with self._lock:
            self._transfer(True, address, buffer, what)
        return bytes(buffer)

    def _write_then_read(self, address: int, values: bytes, count: int) -> bytes:
        """A write (a register number, say), then a read, in one turn."""
        return self._turn([Step(address, values, len(values), _writing(address, values)),
                           Step(address, None, count, _reading(address, count, " after the write"))])[0]

    # Today's calls.

    def write(self, address: int, data: Data) -> None:
        """Writes data (bytes, or ints 0 to 255; 1 to 255 of them) to the chip at address.

        More than 6 bytes go out as several transactions of at most 6 bytes.
        Raises TransferError when the adapter is not open or the transfer
        failed; the pieces before a failing one stay written.
        """
        address = check_address(address)
        self._write(address, check_data(data))

    def read(self, address: int, count: int) -> bytes:
        """Reads count bytes (1 to 255) from the chip at address and returns them as bytes.

        More than 6 bytes come as several read transactions. Raises
        TransferError when the adapter is not open or the transfer failed.
        """
        address = check_address(address)
        return self._read(address, check_count(count))

    def write_read(self, address: int, data: Data, count: int) -> bytes:
        """Writes data (a register number, say) to the chip at address, then reads count bytes.

        The adapter has no repeated start: these are two transfers with a
        stop between, made in one turn on the adapter: through the handle
        library no other program's transfer comes between them, and no
        other thread's either way. Raises TransferError naming which of the
        two failed.
        """
        address = check_address(address)
        values = check_data(data)
        return self._write_then_read(address, values, check_count(count))

    # busio and MicroPython's calls.

    def scan(self, first: int = SCAN_FIRST, last: int = LAST_ADDRESS) -> List[int]:
        """The addresses first to last where a chip acknowledges a one-byte read, in order.

        By default SCAN_FIRST (0x08) to LAST_ADDRESS (0x77), as i2c-usb
        detect and i2cdetect scan: the reserved addresses 0x03 to 0x07 only
        when first asks for them. The adapter cannot send a zero-byte
        write, so each chip is probed by reading one byte (which moves the
        register pointer of some chips). Errors other than a missing
        acknowledge end the scan.
        """
        first, last = check_address(first), check_address(last)
        if first > last:
            raise ValueError(f"first {first:#04x} is above last {last:#04x}")
        found = []
        with self._lock:
            for address in range(first, last + 1):
                try:
                    self._read(address, 1)
                except NoAcknowledge:
                    continue
                found.append(address)
        return found

    def writeto(self, address: int, buffer: Data, *, start: int = 0, end: Optional[int] = None) -> None:
        """Writes buffer[start:end] (1 to 255 bytes) to the chip at address, as write.

        An empty part raises EmptyWrite, an OSError EOPNOTSUPP, and sends
        nothing: the adapter cannot make a zero-byte write.
        """
        address = check_address(address)
        self._write(address, check_length(as_bytes(buffer)[start:end]))

    def readfrom_into(self, address: int, buffer: WritableBuffer, *, start: int = 0, end: Optional[int] = None) -> None:
        """Reads len(buffer[start:end]) bytes (1 to 255) from the chip at address into that part of buffer."""
        address = check_address(address)
        view = writable_view(buffer)[start:end]
        view[:] = self._read(address, check_count(len(view), "buffer length"))

    def writeto_then_readfrom(self, address: int, buffer_out: Data, buffer_in: WritableBuffer, *,
                              out_start: int = 0, out_end: Optional[int] = None,
                              in_start: int = 0, in_end: Optional[int] = None) -> None:
        """Writes buffer_out[out_start:out_end], then reads into buffer_in[in_start:in_end].

        The adapter has no repeated start: a stop comes between the write
        and the read, as between any two transfers; both are one turn on the
        adapter, as in write_read.
        """
        address = check_address(address)
        values = check_length(as_bytes(buffer_out)[out_start:out_end])
        view = writable_view(buffer_in)[in_start:in_end]
        count = check_count(len(view), "buffer_in length")
        view[:] = self._write_then_read(address, values, count)

    # Register helpers, for chips with 8-bit registers that advance by one
    # at each byte (EEPROMs, most sensors).

    def read_register(self, address: int, register: int, count: int = 1) -> bytes:
        """Reads count bytes (1 to 255) from register on: a write of the register, a stop, a read, in one turn."""
        return self.write_read(address, [check_byte(register, "register")], count)

    def write_register(self, address: int, register: int, data: Data) -> None:
        """Writes data (1 to 255 bytes) to register and the registers after it.

        The adapter cuts a transfer into pieces of 6 bytes, each a
        transaction of its own, so a chip would take the first byte of each
        later piece as a register number: the data go out as pieces of the
        register number and up to 5 bytes, each piece with its own register.
        The pieces are one turn on the adapter, so no other program's write
        comes between them, up to MAX_MESSAGES pieces (210 bytes): a longer
        write takes a turn for each 210 bytes.
        """
        address = check_address(address)
        register = check_byte(register, "register")
        values = check_data(data)
        if register + len(values) - 1 > 0xFF:
            raise ValueError(f"{len(values)} bytes from register {register:#04x} go past register 0xff")
        steps = []
        for offset in range(0, len(values), REGISTER_PIECE):
            piece = bytes([register + offset]) + values[offset:offset + REGISTER_PIECE]
            steps.append(Step(address, piece, len(piece),
                              _writing(address, piece, f" after {_plural(offset)} written" if offset else "")))
        with self._lock:
            for first in range(0, len(steps), MAX_MESSAGES):
                self._turn(steps[first:first + MAX_MESSAGES])

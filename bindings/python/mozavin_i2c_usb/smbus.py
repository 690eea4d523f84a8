# SPDX-License-Identifier: MIT
"""smbus2's SMBus over the adapter, for scripts written against smbus2.

    from mozavin_i2c_usb import SMBus, i2c_msg

    with SMBus(device="/dev/hidraw3") as bus:       # or SMBus(5): the kernel driver's /dev/i2c-5
        bus.write_byte(0x27, 0x5A)                  # the I/O expander's outputs
        word = bus.read_word_data(0x48, 0x00)       # low byte first, as SMBus sends words

Each call is the transactions the kernel's I2C core makes of it for an
adapter with these limits, so results match a /dev/i2c-N bus of the kernel
driver: messages of 1 to 6 bytes (longer ones raise OSError EOPNOTSUPP, as
the kernel does), a stop after every message (no repeated start, so a
register read is a write, a stop, a read, and process_call a write of
three bytes, a stop, a read of two), no zero-byte messages (write_quick
raises EOPNOTSUPP), no PEC. A read whose length the chip sends first
(read_block_data, block_process_call) raises EOPNOTSUPP, as on the kernel's
bus, but before anything is sent.

A bus number is the kernel's: SMBus(N) drives the adapter whose bus
/dev/i2c-N the kernel driver hid-mozavin made (through the library, over
its hidraw node), and fails as smbus2 does, with FileNotFoundError, when
there is no such bus. Without the kernel driver, name the adapter instead:
SMBus("/dev/hidraw3"), SMBus("SERIAL") or SMBus(device=...), or hand it an
Adapter, or an AdapterInfo of adapters(). Windows has no numbered buses:
there the number is not looked at.

There is no fd: the library holds the adapter's connection, and no ioctl
can be made on it. funcs holds the I2cFunc flags of the kernel driver's
bus.
"""
from __future__ import annotations

import enum
import errno
import os
import re
from typing import Iterator, List, Optional, Sequence, Union, cast

from ._adapter import PIECE, Adapter, Library, Step, _reading, _writing
from ._data import as_bytes, check_address, check_byte, check_int
from ._errors import I2CError
from ._backend import AdapterInfo
from ._handles import MAX_MESSAGES

I2C_M_RD = 0x0001
# Where the kernel lists its I2C buses; the tests point it elsewhere.
I2C_BUSES = "/sys/bus/i2c/devices"
# The longest message: one report exchange.
MAX_MESSAGE = PIECE
# smbus2's limit of the block calls.
I2C_SMBUS_BLOCK_MAX = 32


class I2cFunc(enum.IntFlag):
    """The kernel's I2C_FUNC_* flags, as smbus2's I2cFunc: what funcs holds."""

    I2C = 0x00000001
    ADDR_10BIT = 0x00000002
    PROTOCOL_MANGLING = 0x00000004
    SMBUS_PEC = 0x00000008
    NOSTART = 0x00000010
    SLAVE = 0x00000020
    SMBUS_BLOCK_PROC_CALL = 0x00008000
    SMBUS_QUICK = 0x00010000
    SMBUS_READ_BYTE = 0x00020000
    SMBUS_WRITE_BYTE = 0x00040000
    SMBUS_READ_BYTE_DATA = 0x00080000
    SMBUS_WRITE_BYTE_DATA = 0x00100000
    SMBUS_READ_WORD_DATA = 0x00200000
    SMBUS_WRITE_WORD_DATA = 0x00400000
    SMBUS_PROC_CALL = 0x00800000
    SMBUS_READ_BLOCK_DATA = 0x01000000
    SMBUS_WRITE_BLOCK_DATA = 0x02000000
    SMBUS_READ_I2C_BLOCK = 0x04000000
    SMBUS_WRITE_I2C_BLOCK = 0x08000000
    SMBUS_HOST_NOTIFY = 0x10000000


# What the kernel driver's bus reports to I2C_FUNCS: plain I2C and the SMBus
# calls that fit the adapter's pieces of 6 bytes, the I2C block transfers in
# pieces (each with its register, in one turn), without the quick command,
# PEC and the SMBus block transfers, whose length the adapter cannot learn
# before it reads.
FUNCTIONS = (I2cFunc.I2C | I2cFunc.SMBUS_READ_BYTE | I2cFunc.SMBUS_WRITE_BYTE | I2cFunc.SMBUS_READ_BYTE_DATA
             | I2cFunc.SMBUS_WRITE_BYTE_DATA | I2cFunc.SMBUS_READ_WORD_DATA | I2cFunc.SMBUS_WRITE_WORD_DATA
             | I2cFunc.SMBUS_PROC_CALL | I2cFunc.SMBUS_READ_I2C_BLOCK | I2cFunc.SMBUS_WRITE_I2C_BLOCK)


class i2c_msg:  # noqa: N801 (smbus2's name)
    """One message of an i2c_rdwr call, as smbus2's: made by i2c_msg.read or i2c_msg.write."""

    __slots__ = ("addr", "flags", "len", "buf")

    def __init__(self, addr: int, flags: int, buf: bytearray) -> None:
        self.addr = addr
        self.flags = flags
        self.len = len(buf)
        self.buf = buf

    @staticmethod
    def read(address: int, length: int) -> "i2c_msg":
        """A read of length bytes from address; after i2c_rdwr it holds them."""
        return i2c_msg(address, I2C_M_RD, bytearray(check_int(length, "length")))

    @staticmethod
    def write(address: int, buf: Union[str, bytes, Sequence[int]]) -> "i2c_msg":
        """A write of buf (bytes, ints 0 to 255, or a str of characters 0 to 255) to address."""
        values = bytes(map(ord, buf)) if isinstance(buf, str) else as_bytes(buf)
        return i2c_msg(address, 0, bytearray(values))

    def __iter__(self) -> Iterator[int]:
        return iter(self.buf[:self.len])

    def __len__(self) -> int:
        return self.len

    def __bytes__(self) -> bytes:
        return bytes(self.buf[:self.len])

    def __repr__(self) -> str:
        return "i2c_msg(%d,%d,%r)" % (self.addr, self.flags, bytes(self))

    def __str__(self) -> str:
        return bytes(self).decode(errors="ignore")


def _unsupported(what: str) -> I2CError:
    return I2CError(errno.EOPNOTSUPP, f"{what}: this adapter carries 1 to {MAX_MESSAGE} bytes a message "
                                      f"(Adapter.read_register and write_register take more)")


def _unsupported_count(what: str) -> I2CError:
    return I2CError(errno.EOPNOTSUPP, f"{what}: this adapter cannot take a read whose length the chip sends")


def _word(value: int) -> bytes:
    """An SMBus word, low byte first."""
    value = check_int(value, "value")
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"value {value} is out of range 0x0000 to 0xffff")
    return value.to_bytes(2, "little")


def bus_adapter(bus: int) -> str:
    """The adapter whose kernel bus is /dev/i2c-N: its hidraw node, else its USB path.

    Raises FileNotFoundError, as smbus2 does, when there is no bus N, and
    I2CError (ENODEV) when bus N is not the bus of an adapter 0451:3411.
    """
    node = f"/dev/i2c-{bus}"
    try:
        with open(os.path.join(I2C_BUSES, f"i2c-{bus}", "name")) as text:
            name = text.read().strip()
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, "No such file or directory (a bus number is the kernel driver "
                                              "hid-mozavin's; without it name the adapter: SMBus(device=...))",
                                node) from None
    # "mozavin hidraw3 usb-0000:00:14.0-2/input0", or without hidraw "mozavin usb-...".
    words = name.split()
    if len(words) < 2 or words[0] != "mozavin":
        raise I2CError(errno.ENODEV, f"{node} is the bus {name!r}, not an adapter 0451:3411's: smbus2 drives it")
    return "/dev/" + words[1] if len(words) > 2 and words[1].startswith("hidraw") else words[1]


class SMBus:
    """smbus2's SMBus on the adapter.

    bus: None opens nothing (call open), unless device is given; an int N
    or "/dev/i2c-N" is the bus the kernel driver hid-mozavin made for an
    adapter, which this SMBus then drives through the library
    (FileNotFoundError when there is none; on Windows the number is not
    looked at); another str, or an AdapterInfo, names the adapter as
    Adapter's device does; an Adapter is used as it is, and this SMBus
    takes it over: close() closes it.
    device names the adapter, or is an Adapter (and then the bus number is
    not looked at).
    force is accepted and not looked at: no kernel driver holds the chips on
    this path. timeout and library are Adapter's. Failures raise this
    module's I2CError, an OSError with errno ENXIO when a chip does not
    acknowledge, as the kernel's bus does; a call after close() raises
    TransferError (ENOTCONN) saying so.
    """

    def __init__(self, bus: Union[int, str, Adapter, AdapterInfo, None] = None, force: bool = False, *,
                 device: Union[str, Adapter, AdapterInfo, None] = None, timeout: Optional[float] = None,
                 library: Library = None) -> None:
        self.force = force
        self.funcs = int(FUNCTIONS)  # an int, as smbus2 reads it from the kernel
        self._timeout = timeout
        self._library = library
        if isinstance(device, Adapter) or isinstance(bus, Adapter):
            given = cast(Adapter, device if isinstance(device, Adapter) else bus)
            self.adapter = given
            self._device = given.device
            if not given._holds():
                given.open()
            return
        if isinstance(bus, AdapterInfo):
            bus = bus.path
        self._device = device.path if isinstance(device, AdapterInfo) else device
        self.adapter = Adapter(self._device, timeout, library=library)
        if bus is not None or device is not None:
            self.open(bus)

    def __enter__(self) -> "SMBus":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def open(self, bus: Union[int, str, AdapterInfo, None]) -> None:
        """Opens the adapter of bus: see SMBus for what bus names."""
        device = self._device
        if isinstance(bus, AdapterInfo):
            bus = bus.path
        if isinstance(bus, str):
            number = re.fullmatch(r"/dev/i2c-([0-9]+)", bus)
            bus = int(number.group(1)) if number else bus
        if isinstance(bus, bool) or not isinstance(bus, (int, str, type(None))):
            raise TypeError(f"Unexpected type(bus)={type(bus)}")
        if isinstance(bus, str):
            device = bus
        elif isinstance(bus, int) and device is None and os.name != "nt":
            device = bus_adapter(bus)
        if device != self.adapter.device:
            self.adapter.close()
            self.adapter = Adapter(device, self._timeout, library=self._library)
        self.adapter.open()

    def close(self) -> None:
        """Closes the adapter's connection (this object's share of it)."""
        self.adapter.close()

    @property
    def pec(self) -> int:
        """Always 0: the adapter has no packet error checking (see enable_pec)."""
        return 0

    @pec.setter
    def pec(self, enable: bool) -> None:
        self.enable_pec(enable)

    def enable_pec(self, enable: bool = True) -> None:
        """Raises OSError, as smbus2 does on a bus without PEC."""
        if not self.funcs & I2cFunc.SMBUS_PEC:
            raise OSError("SMBUS_PEC is not a feature")

    def write_quick(self, i2c_addr: int, force: Optional[bool] = None) -> None:
        """Raises I2CError EOPNOTSUPP: the adapter cannot send a message without data."""
        check_address(i2c_addr)
        raise I2CError(errno.EOPNOTSUPP, "write_quick: this adapter cannot send a message without data")

    def read_byte(self, i2c_addr: int, force: Optional[bool] = None) -> int:
        """Reads one byte from the chip."""
        return self.adapter.read(i2c_addr, 1)[0]

    def write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = None) -> None:
        """Writes one byte to the chip."""
        self.adapter.write(i2c_addr, [check_byte(value, "value")])

    def read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Reads the byte of a register: a write of the register, a stop, a read of one byte."""
        return self.adapter.read_register(i2c_addr, register, 1)[0]

    def write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes one byte to a register."""
        self.adapter.write(i2c_addr, [check_byte(register, "register"), check_byte(value, "value")])

    def read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Reads the word of a register, low byte first (the SMBus order)."""
        return int.from_bytes(self.adapter.read_register(i2c_addr, register, 2), "little")

    def write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes a word (0 to 0xffff) to a register, low byte first."""
        self.adapter.write(i2c_addr, bytes([check_byte(register, "register")]) + _word(value))

    def process_call(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> int:
        """Writes a word to a register and reads the chip's word: a write of 3 bytes, a stop, a read of 2."""
        out = bytes([check_byte(register, "register")]) + _word(value)
        return int.from_bytes(self.adapter.write_read(i2c_addr, out, 2), "little")

    def read_block_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> List[int]:
        """Raises I2CError EOPNOTSUPP: the adapter must know a read's length before it starts."""
        check_address(i2c_addr)
        check_byte(register, "register")
        raise _unsupported_count("read_block_data")

    def write_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                         force: Optional[bool] = None) -> None:
        """Writes the count byte and data (0 to 4 bytes) to a register, in one message with the register."""
        values = as_bytes(data)
        if len(values) > I2C_SMBUS_BLOCK_MAX:
            raise ValueError(f"Data length cannot exceed {I2C_SMBUS_BLOCK_MAX} bytes")
        if len(values) + 2 > MAX_MESSAGE:
            raise _unsupported(f"write_block_data of {len(values)} bytes, the register and the count")
        self.adapter.write(i2c_addr, bytes([check_byte(register, "register"), len(values)]) + values)

    def block_process_call(self, i2c_addr: int, register: int, data: Sequence[int],
                           force: Optional[bool] = None) -> List[int]:
        """Raises I2CError EOPNOTSUPP: the adapter must know a read's length before it starts."""
        check_address(i2c_addr)
        check_byte(register, "register")
        if len(as_bytes(data)) > I2C_SMBUS_BLOCK_MAX:
            raise ValueError(f"Data length cannot exceed {I2C_SMBUS_BLOCK_MAX} bytes")
        raise _unsupported_count("block_process_call")

    def read_i2c_block_data(self, i2c_addr: int, register: int, length: int,
                            force: Optional[bool] = None) -> List[int]:
        """Reads length bytes (1 to 32) from a register on, as a list: the register written, then read in pieces."""
        length = check_int(length, "length")
        if length > I2C_SMBUS_BLOCK_MAX:
            raise ValueError(f"Desired block length over {I2C_SMBUS_BLOCK_MAX} bytes")
        if length < 1:
            raise _unsupported(f"read_i2c_block_data of {length} bytes")
        return list(self.adapter.read_register(i2c_addr, register, length))

    def write_i2c_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                             force: Optional[bool] = None) -> None:
        """Writes data (0 to 32 bytes) to a register on: pieces of the register and up to 5 bytes, in one turn.

        Each piece carries its own register, as write_register sends it, so
        that the chip takes no data byte for a register.
        """
        values = as_bytes(data)
        if len(values) > I2C_SMBUS_BLOCK_MAX:
            raise ValueError(f"Data length cannot exceed {I2C_SMBUS_BLOCK_MAX} bytes")
        if not values:
            self.adapter.write(i2c_addr, [check_byte(register, "register")])
            return
        self.adapter.write_register(i2c_addr, register, values)

    def i2c_rdwr(self, *i2c_msgs: i2c_msg) -> None:
        """Makes the messages (at most 42) in order, each of 1 to 6 bytes, with a stop after each, in one turn.

        As on a kernel bus, the messages are one transaction: no other
        program's transfer comes between them (through the handle library).
        The read messages hold the bytes read. The first failing message
        ends the call, the messages before it done.
        """
        if len(i2c_msgs) > MAX_MESSAGES:
            raise I2CError(errno.EINVAL, f"i2c_rdwr of {len(i2c_msgs)} messages: at most {MAX_MESSAGES} in one call")
        steps = []
        for number, message in enumerate(i2c_msgs, 1):
            check_address(message.addr)
            if not 1 <= message.len <= MAX_MESSAGE:
                raise _unsupported(f"message {number} of {message.len} bytes")
            place = f"message {number} of {len(i2c_msgs)}: "
            if message.flags & I2C_M_RD:
                steps.append(Step(message.addr, None, message.len, place + _reading(message.addr, message.len)))
            else:
                data = bytes(message)
                steps.append(Step(message.addr, data, len(data), place + _writing(message.addr, data)))
        if not steps:
            return
        read = iter(self.adapter._turn(steps))
        for message in i2c_msgs:
            if message.flags & I2C_M_RD:
                message.buf[:message.len] = next(read)

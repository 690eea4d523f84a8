# SPDX-License-Identifier: MIT
"""The Python module over the library's exports with simulated adapters
(EEPROM at 0x50, I/O expander at 0x27, temperature sensor at 0x48).

MOZAVIN_I2C_USB_LIBRARY names the simulated library, which also has the
Simulated* functions of tests/tools/simulated_library.cpp for these tests.
"""
import array
import ctypes
import errno
import math
import os
import subprocess
import sys
import threading
import warnings

import pytest

import mozavin_i2c_usb as i2c
from mozavin_i2c_usb._data import check_address
from busio_style_driver import I2CDevice, Sensor

LIBRARY = os.environ[i2c.LIBRARY_ENVIRONMENT]


@pytest.fixture
def adapter(simulation):
    with i2c.Adapter() as opened:
        yield opened


def test_present_follows_the_adapter(simulation):
    assert i2c.present() is True
    simulation.SimulatedAdapterAttach(0)
    assert i2c.present() is False


def test_the_with_block_opens_and_closes(simulation):
    adapter = i2c.Adapter()
    assert not adapter.opened
    with adapter as inside:
        assert inside is adapter
        assert adapter.opened
    assert not adapter.opened
    with pytest.raises(KeyError):
        with adapter:
            raise KeyError("inside")
    assert not adapter.opened, "an exception in the block still closes"


def test_eeprom_round_trip_with_a_register_pointer(adapter):
    adapter.write(0x50, [0x10, 0x01, 0x02, 0x03])
    assert adapter.write_read(0x50, [0x10], 3) == b"\x01\x02\x03"
    assert adapter.write_read(0x50, b"\x11", 1) == b"\x02"
    # Reads go on from the pointer, across pieces of 6.
    adapter.write(0x50, bytearray([0x20]) + bytes(range(5)))
    adapter.write(0x50, [0x25] + list(range(5, 10)))
    adapter.write(0x50, [0x20])
    assert adapter.read(0x50, 10) == bytes(range(10))


def test_expander_and_sensor(adapter):
    adapter.write(0x27, b"\x5a")
    assert adapter.read(0x27, 2) == b"\x5a\x5a"
    assert adapter.write_read(0x48, [0x00], 2) == b"\x19\x80"  # 25.5 degrees


def test_long_writes_are_cut_into_pieces_of_six(adapter):
    # Eight bytes are two transactions: the EEPROM takes byte 7 as its pointer.
    adapter.write(0x50, [0x00, 1, 2, 3, 4, 5, 0x40, 0x77])
    assert adapter.write_read(0x50, [0x40], 1) == b"\x77"
    assert adapter.write_read(0x50, [0x00], 5) == b"\x01\x02\x03\x04\x05"


@pytest.mark.parametrize("call, message", [
    (lambda a: a.read(0x51, 1), "read of 1 byte from 0x51 failed: the chip did not acknowledge"),
    (lambda a: a.write(0x51, [0, 1]), "write of 2 bytes to 0x51 failed: the chip did not acknowledge"),
    (lambda a: a.write_read(0x48, [0x04], 2), "write of 1 byte to 0x48 failed: the chip did not acknowledge"),
])
def test_a_chip_that_does_not_answer_raises_transfer_error(adapter, call, message):
    with pytest.raises(i2c.TransferError) as raised:
        call(adapter)
    assert str(raised.value) == message
    assert adapter.opened, "a failed transfer leaves the connection open"


def test_an_adapter_opens_at_its_first_transfer_and_not_after_close(simulation):
    adapter = i2c.Adapter()
    assert not adapter.opened and simulation.SimulatedReportsSent() == 0, "made, not yet opened"
    assert adapter.read_register(0x48, 0x00, 2) == b"\x19\x80"
    assert adapter.opened
    adapter.close()
    sent = simulation.SimulatedReportsSent()
    with pytest.raises(i2c.TransferError, match=r"^read of 1 byte from 0x50 failed: the adapter was closed "
                                                r"\(close or deinit\); open\(\) opens it again$"):
        adapter.read(0x50, 1)
    assert simulation.SimulatedReportsSent() == sent
    adapter.open()
    assert adapter.read(0x27, 1) == b"\xff"


def test_a_first_transfer_without_an_adapter_raises_adapter_not_found_until_one_is_there(simulation):
    simulation.SimulatedAdapterAttach(0)
    adapter = i2c.Adapter()
    for _ in range(2):
        with pytest.raises(i2c.AdapterNotFound):
            adapter.read(0x50, 1)
    simulation.SimulatedAdapterAttach(1)
    assert adapter.read(0x27, 1) == b"\xff", "each transfer tries the open again until it succeeds"


def test_no_adapter_raises_adapter_not_found(simulation):
    simulation.SimulatedAdapterAttach(0)
    entered = False
    with pytest.raises(i2c.AdapterNotFound, match="no adapter 0451:3411 found"):
        with i2c.Adapter():
            entered = True
    assert not entered


def test_a_library_that_cannot_be_loaded_raises_library_error(simulation, monkeypatch, tmp_path):
    missing = tmp_path / "libMOZAVIN_I2C_USB.so"
    with pytest.raises(i2c.LibraryError, match="cannot load the MOZAVIN_I2C_USB library"):
        i2c.Adapter(library=missing)
    monkeypatch.setenv(i2c.LIBRARY_ENVIRONMENT, str(missing))
    with pytest.raises(i2c.LibraryError, match=str(missing)):
        i2c.present()
    assert i2c.present(LIBRARY) is True, "a path given wins over the environment"


@pytest.mark.parametrize("call, error, message", [
    (lambda a: a.read(0x02, 1), ValueError, "address 0x02 is out of range 0x03 to 0x77 (7-bit chip addresses)"),
    (lambda a: a.read(0x78, 1), ValueError, "address 0x78 is out of range 0x03 to 0x77 (7-bit chip addresses)"),
    (lambda a: a.write(0xA0, [0]), ValueError, "address 0xa0 is out of range 0x03 to 0x77 (7-bit chip addresses)"),
    (lambda a: a.read("0x50", 1), TypeError, "address must be an int, not str"),
    (lambda a: a.read(True, 1), TypeError, "address must be an int, not bool"),
    (lambda a: a.read(0x50, 0), ValueError, "count 0 is out of range 1 to 255"),
    (lambda a: a.read(0x50, 256), ValueError, "count 256 is out of range 1 to 255"),
    (lambda a: a.read(0x50, 1.0), TypeError, "count must be an int, not float"),
    (lambda a: a.write(0x50, b""), ValueError, "data is empty: a zero-byte write makes no exchange with this adapter"),
    (lambda a: a.write(0x50, bytes(256)), ValueError, "data holds 256 bytes; a write takes 1 to 255"),
    (lambda a: a.write(0x50, [0, 256]), ValueError, "data must be bytes or a sequence of ints 0 to 255: "
                                                   "bytes must be in range(0, 256)"),
    (lambda a: a.write(0x50, "AB"), TypeError, "data must be bytes or a sequence of ints 0 to 255, not str"),
    (lambda a: a.write(0x50, 5), TypeError, "data must be bytes or a sequence of ints 0 to 255, not int"),
    (lambda a: a.write_read(0x50, [0], 0), ValueError, "count 0 is out of range 1 to 255"),
    (lambda a: a.write_read(0x50, [], 1), ValueError, "data is empty: a zero-byte write makes no exchange with "
                                                      "this adapter"),
    # What bytes() would take with another meaning: keys, no order, wide items.
    (lambda a: a.write(0x50, {0x10: 1}), TypeError, "data must be bytes or a sequence of ints 0 to 255, not dict"),
    (lambda a: a.write(0x50, {0x10}), TypeError, "data must be bytes or a sequence of ints 0 to 255, not set"),
    (lambda a: a.write(0x50, array.array("H", [0x1234])), TypeError,
     "data must be bytes or a sequence of ints 0 to 255, not array of 'H' items"),
    (lambda a: a.write(0x50, [0, "1"]), TypeError, "data must be bytes or a sequence of ints 0 to 255: item 1 is str"),
    (lambda a: a.write(0x50, [True]), TypeError, "data must be bytes or a sequence of ints 0 to 255: item 0 is bool"),
    (lambda a: a.writeto(0x50, b"\x01\x02", start=2), ValueError,
     "data is empty: a zero-byte write makes no exchange with this adapter"),
    (lambda a: a.readfrom_into(0x50, b"\x00"), TypeError, "buffer must be writable, not bytes"),
    (lambda a: a.readfrom_into(0x50, bytearray(4), start=4), ValueError, "buffer length 0 is out of range 1 to 255"),
    (lambda a: a.readfrom_into(0x50, array.array("H", [0])), TypeError, "buffer must hold single bytes, not 'H' items"),
    (lambda a: a.read_register(0x50, 0x100, 1), ValueError, "register 256 is out of range 0x00 to 0xff"),
    (lambda a: a.write_register(0x50, 0xFC, bytes(5)), ValueError, "5 bytes from register 0xfc go past register 0xff"),
])
def test_bad_arguments_are_refused_before_anything_is_sent(adapter, simulation, call, error, message):
    sent = simulation.SimulatedReportsSent()
    with pytest.raises(error) as raised:
        call(adapter)
    assert str(raised.value) == message
    assert simulation.SimulatedReportsSent() == sent


def test_every_public_name_is_documented():
    for name in i2c.__all__:
        assert getattr(i2c, name).__doc__, name
    for name in ("open", "close", "deinit", "try_lock", "unlock", "write", "read", "write_read", "scan", "writeto",
                 "readfrom_into",
                 "writeto_then_readfrom", "read_register", "write_register"):
        assert getattr(i2c.Adapter, name).__doc__, name


def test_data_may_be_any_bytes_like_object_or_iterable_of_ints(adapter):
    values = (n for n in (0x70, 1, 2, 3))
    adapter.write(0x50, values)
    assert adapter.write_read(0x50, (n for n in [0x70]), 3) == b"\x01\x02\x03", "a generator is read once"
    forms = (bytearray, lambda v: memoryview(bytes(v)), lambda v: array.array("B", v), tuple,
             lambda v: (ctypes.c_ubyte * len(v))(*v))
    for value, form in enumerate(forms, 1):
        adapter.write(0x50, form([0x71, value]))
        assert adapter.read_register(0x50, 0x71) == bytes([value])
    adapter.write(0x50, range(0x80, 0x83))
    assert adapter.read_register(0x50, 0x80, 2) == b"\x81\x82"


@pytest.mark.parametrize("prepare, call, kind, code, message", [
    (None, lambda a: a.read(0x51, 2), i2c.NoAcknowledge, errno.ENXIO,
     "read of 2 bytes from 0x51 failed: the chip did not acknowledge"),
    (lambda s: s.SimulatedAdapterSilent(1, 1), lambda a: a.read(0x50, 1), i2c.AdapterTimeout, errno.ETIMEDOUT,
     "read of 1 byte from 0x50 failed: no answer within the time-out"),
    (lambda s: s.SimulatedAdapterHeld(1), lambda a: a.write(0x27, [1]), i2c.AdapterBusy, errno.EBUSY,
     "write of 1 byte to 0x27 failed: another program holds the adapter"),
    (lambda s: s.SimulatedAdapterSilent(2, 1), lambda a: a.read_register(0x48, 0, 2), i2c.AdapterTimeout,
     errno.ETIMEDOUT, "read of 2 bytes from 0x48 after the write failed: no answer within the time-out"),
    (lambda s: s.SimulatedAdapterUnplug(), lambda a: a.read(0x50, 1), i2c.AdapterUnplugged, errno.ENODEV,
     "read of 1 byte from 0x50 failed: adapter unplugged"),
])
def test_a_failed_transfer_says_why_as_an_os_error(adapter, simulation, prepare, call, kind, code, message):
    if prepare:
        prepare(simulation)
    with pytest.raises(kind) as raised:
        call(adapter)
    error = raised.value
    assert (type(error), error.errno, str(error)) == (kind, code, message)
    assert isinstance(error, i2c.TransferError) and isinstance(error, OSError)


def test_a_silent_adapter_raises_timeout_error_and_the_connection_goes_on(adapter, simulation):
    simulation.SimulatedAdapterSilent(1, 2)
    with pytest.raises(TimeoutError):
        adapter.read(0x50, 1)
    with pytest.raises(TimeoutError):
        adapter.read(0x50, 1)
    assert adapter.opened
    assert adapter.read_register(0x48, 0x00, 2) == b"\x19\x80"


def test_opened_turns_false_for_every_sharer_when_the_adapter_is_gone(simulation):
    with i2c.Adapter() as first, i2c.Adapter() as second:
        simulation.SimulatedAdapterUnplug()
        with pytest.raises(i2c.AdapterUnplugged):
            second.read(0x50, 1)
        assert (first.opened, second.opened) == (False, False)
        with pytest.raises(i2c.TransferError) as raised:
            first.read(0x50, 1)
        assert raised.value.errno == errno.ENOTCONN
        simulation.SimulatedAdapterAttach(1)
        first.open()
        assert first.read_register(0x48, 0x00, 2) == b"\x19\x80", "a new open after the adapter came back"
        assert not second.opened


def test_opened_turns_false_when_the_adapter_is_gone_before_any_transfer(simulation):
    with i2c.Adapter() as adapter:
        simulation.SimulatedAdapterUnplug()
        assert not adapter.opened
        assert not i2c.present()


def test_looking_for_the_adapter_keeps_the_open_connections_settings(simulation, monkeypatch):
    # The library takes the time-out and the device afresh when it looks.
    monkeypatch.delenv("MOZAVIN_I2C_USB_TIMEOUT_MS", raising=False)
    monkeypatch.delenv("MOZAVIN_I2C_USB_DEVICE", raising=False)
    simulation.SimulatedAdapterAttach(2)
    with i2c.Adapter(device="SIM-0", timeout=0.25) as adapter:
        assert i2c.present() and adapter.opened
        assert simulation.SimulatedTimeoutMs() == 250
        assert "MOZAVIN_I2C_USB_TIMEOUT_MS" not in os.environ and "MOZAVIN_I2C_USB_DEVICE" not in os.environ
        simulation.SimulatedAdapterUnplug()
        assert not adapter.opened, "the adapter opened is gone"


@pytest.mark.parametrize("prepare, device, code, message", [
    (lambda s: s.SimulatedAdapterAttach(0), None, errno.ENODEV,
     "no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node"),
    (lambda s: s.SimulatedAdapterAttach(2), "SIM-7", errno.ENODEV,
     "no adapter 0451:3411 named 'SIM-7' found, or no read and write access to its /dev/hidraw node"),
    (lambda s: s.SimulatedAdapterRefusesOpen(errno.EACCES), None, errno.EACCES,
     "the adapter 0451:3411 was found but could not be opened: Permission denied"),
])
def test_an_open_that_fails_says_why(simulation, prepare, device, code, message):
    prepare(simulation)
    adapter = i2c.Adapter(device)
    with pytest.raises(i2c.AdapterNotFound) as raised:
        adapter.open()
    assert (raised.value.errno, str(raised.value)) == (code, message)
    assert not adapter.opened


@pytest.mark.parametrize("library, message", [
    ("libc.so.6", "'libc.so.6' is not the MOZAVIN_I2C_USB library: it has no export I2C_USB_Present"),
    ("libMOZAVIN_I2C_USB_nowhere.so", "cannot load the MOZAVIN_I2C_USB library 'libMOZAVIN_I2C_USB_nowhere.so'"),
])
def test_a_missing_or_foreign_library_is_not_a_missing_adapter(library, message):
    with pytest.raises(i2c.LibraryError) as raised:
        i2c.Adapter(library=library)
    assert str(raised.value).startswith(message)
    assert isinstance(raised.value, i2c.I2CError) and not isinstance(raised.value, i2c.AdapterNotFound)


@pytest.mark.parametrize("device, path", [
    ("SIM-1", "/sim/adapter1"),          # serial number
    ("usb-sim-0", "/sim/adapter0"),      # USB path
    ("/sim/adapter1", "/sim/adapter1"),  # node
])
def test_the_device_chooses_the_adapter_and_is_not_left_in_the_environment(simulation, monkeypatch, device, path):
    monkeypatch.delenv("MOZAVIN_I2C_USB_DEVICE", raising=False)
    simulation.SimulatedAdapterAttach(2)
    with i2c.Adapter(device=device) as adapter:
        assert simulation.SimulatedOpenedPath().decode() == path
        assert "MOZAVIN_I2C_USB_DEVICE" not in os.environ
        adapter.write_register(0x50, 0x00, [0x42])
    with i2c.Adapter() as adapter:
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter1", "with no device, the one found last"


def test_the_environment_chooses_when_no_device_is_given(simulation, monkeypatch):
    simulation.SimulatedAdapterAttach(2)
    monkeypatch.setenv("MOZAVIN_I2C_USB_DEVICE", "SIM-0")
    with i2c.Adapter():
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter0"
    with i2c.Adapter(device="SIM-1"):
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter1"
    assert os.environ["MOZAVIN_I2C_USB_DEVICE"] == "SIM-0", "restored after the open"


@pytest.mark.parametrize("timeout, milliseconds", [(0.25, 250), (2, 2000), (0.0001, 1), (math.inf, 0)])
def test_the_timeout_in_seconds_reaches_the_library(simulation, monkeypatch, timeout, milliseconds):
    monkeypatch.setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", "700")
    with i2c.Adapter(timeout=timeout):
        assert simulation.SimulatedTimeoutMs() == milliseconds
    with i2c.Adapter():
        assert simulation.SimulatedTimeoutMs() == 700


@pytest.mark.parametrize("arguments, error, message", [
    ({"timeout": 0}, ValueError, "timeout 0 is out of range: above 0 seconds, at most 4294967 "
                                 "(math.inf waits forever)"),
    ({"timeout": -1.5}, ValueError, "timeout -1.5 is out of range: above 0 seconds, at most 4294967 "
                                    "(math.inf waits forever)"),
    ({"timeout": "1"}, TypeError, "timeout must be a number of seconds, not str"),
    ({"timeout": True}, TypeError, "timeout must be a number of seconds, not bool"),
    ({"device": ""}, ValueError, "device is empty: name the adapter by its node, serial number or USB path"),
])
def test_bad_settings_are_refused(arguments, error, message):
    with pytest.raises(error) as raised:
        i2c.Adapter(**arguments)
    assert str(raised.value) == message


def test_adapters_share_the_connection_until_the_last_closes(simulation):
    first, second = i2c.Adapter(), i2c.Adapter()
    first.open()
    first.write_register(0x50, 0x40, [0xAB])
    second.open()
    assert simulation.SimulatedOpenedPath() and first.opened and second.opened
    second.close()
    assert first.opened and not second.opened
    assert first.read_register(0x50, 0x40, 1) == b"\xab", "closing the second left the first's connection open"
    first.close()
    assert not simulation.I2C_USB_Opened()


def test_a_second_adapter_with_other_settings_is_refused(simulation):
    simulation.SimulatedAdapterAttach(2)
    with i2c.Adapter(device="SIM-0") as first:
        with pytest.raises(i2c.I2CError) as raised:
            i2c.Adapter(device="SIM-1").open()
        assert raised.value.errno == errno.EBUSY
        assert "connection is open for device 'SIM-0'" in str(raised.value)
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter0" and first.opened


def test_reopening_alone_looks_for_the_adapter_afresh(simulation):
    simulation.SimulatedAdapterAttach(2)
    with i2c.Adapter() as adapter:
        simulation.SimulatedAdapterAttach(1)
        adapter.open()
        assert adapter.opened and adapter.read(0x27, 1) == b"\xff"


def test_busio_calls_write_and_read_parts_of_buffers(adapter, simulation):
    adapter.writeto(0x50, b"\xee\x20\x01\x02\x03\xee", start=1, end=5)
    into = bytearray(b"....")
    adapter.writeto_then_readfrom(0x50, [0x20], into, in_start=1, in_end=3)
    assert into == b".\x01\x02."
    adapter.readfrom_into(0x50, memoryview(into)[2:])
    assert into == b".\x01\x03\x00"
    sent = simulation.SimulatedReportsSent()
    assert adapter.scan() == [0x27, 0x48, 0x50]
    assert simulation.SimulatedReportsSent() - sent == 0x78 - 0x08, "one read of each address 0x08 to 0x77"


@pytest.mark.parametrize("bounds, found, reads", [
    ({}, [0x27, 0x48, 0x50], 0x78 - 0x08),             # i2c-usb detect's range: not the reserved 0x03 to 0x07
    ({"first": 0x03}, [0x27, 0x48, 0x50], 0x78 - 0x03),  # asked for: the reserved ones too
    ({"first": 0x28, "last": 0x50}, [0x48, 0x50], 0x51 - 0x28),
    ({"first": 0x48, "last": 0x48}, [0x48], 1),
])
def test_scan_reads_each_address_of_its_range_once(adapter, simulation, bounds, found, reads):
    sent = simulation.SimulatedReportsSent()
    assert adapter.scan(**bounds) == found
    assert simulation.SimulatedReportsSent() - sent == reads


@pytest.mark.parametrize("first, last, message", [
    (0x02, 0x77, "address 0x02 is out of range 0x03 to 0x77"),
    (0x08, 0x78, "address 0x78 is out of range 0x03 to 0x77"),
    (0x50, 0x48, "first 0x50 is above last 0x48"),
])
def test_a_scan_range_off_the_bus_is_refused_before_anything_is_sent(adapter, simulation, first, last, message):
    sent = simulation.SimulatedReportsSent()
    with pytest.raises(ValueError, match=f"^{message}"):
        adapter.scan(first, last)
    assert simulation.SimulatedReportsSent() == sent


def test_scan_stops_at_a_failure_other_than_a_missing_acknowledge(adapter, simulation):
    simulation.SimulatedAdapterSilent(1, 1)
    with pytest.raises(i2c.AdapterTimeout, match="^read of 1 byte from 0x08 failed"):
        adapter.scan()


def test_write_register_puts_the_register_ahead_of_every_piece(adapter, simulation):
    data = bytes(range(0xA0, 0xAC))
    sent = simulation.SimulatedReportsSent()
    adapter.write_register(0x50, 0x30, data)
    assert simulation.SimulatedReportsSent() - sent == 3, "12 bytes: pieces of 5, 5 and 2 after the register"
    assert adapter.read_register(0x50, 0x30, 12) == data
    assert adapter.read_register(0x50, 0x3C, 1) == b"\x00", "nothing written past the data"


def _register_writes():
    """The cases of register_writes.txt, which the tool's tests read too:
    (register, values, the pieces on the bus or None when refused)."""
    cases = []
    with open(os.path.join(os.path.dirname(__file__), "register_writes.txt")) as file:
        for line in file:
            if not line.strip() or line.startswith("#"):
                continue
            written, bus = line.split(" : ")
            register, *values = (int(word, 16) for word in written.split())
            pieces = None if bus.strip() == "refused" else [f"A0 w {piece.strip()}" for piece in bus.split("|")]
            cases.append(pytest.param(register, bytes(values), pieces, id=written))
    return cases


@pytest.mark.parametrize("register, values, pieces", _register_writes())
def test_write_register_sends_the_pieces_the_tool_sends(adapter, carried, register, values, pieces):
    before = len(carried())
    if pieces is None:
        with pytest.raises(ValueError, match="go past register 0xff"):
            adapter.write_register(0x50, register, values)
        assert carried()[before:] == [], "nothing is sent"
        return
    adapter.write_register(0x50, register, values)
    assert carried()[before:] == pieces
    assert adapter.read_register(0x50, register, len(values)) == values, "each value at its register"


@pytest.mark.parametrize("address", [0x27, 0x48, 0x50])
def test_a_checked_address_is_the_chip_address_the_calls_take(adapter, carried, address):
    # What a caller does who checks an address once and passes it on.
    address = check_address(address)
    before = len(carried())
    adapter.write_read(address, [0x00], 1)
    sent = carried()[before:]
    assert [piece[:4] for piece in sent] == [f"{address << 1:02X} w", f"{address << 1 | 1:02X} r"]
    assert not any(piece.endswith(" nak") for piece in sent), "the chip acknowledged"


def test_write_register_names_the_piece_that_failed(adapter, simulation):
    simulation.SimulatedAdapterSilent(2, 1)  # the answer to the second piece
    with pytest.raises(i2c.AdapterTimeout) as raised:
        adapter.write_register(0x50, 0x00, bytes(range(1, 9)))
    assert str(raised.value) == ("write of 4 bytes to 0x50 after 5 bytes written failed: "
                                 "no answer within the time-out")
    assert adapter.read_register(0x50, 0x00, 5) == bytes(range(1, 6)), "the first piece stays written"


@pytest.mark.parametrize("pair", ["write_read", "read_register", "writeto_then_readfrom"])
def test_a_write_and_its_read_are_not_split_by_another_thread(adapter, pair):
    adapter.write_register(0x50, 0x10, [0x11])
    adapter.write_register(0x50, 0x20, [0x22])
    calls = {
        "write_read": lambda register: adapter.write_read(0x50, [register], 1)[0],
        "read_register": lambda register: adapter.read_register(0x50, register)[0],
        "writeto_then_readfrom": lambda register: _writeto_then_readfrom(adapter, register),
    }
    wrong = []

    def reader(register, expected):
        for _ in range(1500):
            value = calls[pair](register)
            if value != expected:
                wrong.append(value)

    threads = [threading.Thread(target=reader, args=(0x10, 0x11)), threading.Thread(target=reader, args=(0x20, 0x22))]
    # Threads that switch often: without the lock, about 8 in 100 calls go wrong.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert wrong == []


def _writeto_then_readfrom(adapter, register):
    into = bytearray(1)
    adapter.writeto_then_readfrom(0x50, [register], into)
    return into[0]


@pytest.mark.parametrize("environment, stderr, boxes", [
    ({}, "System text for error 13", 0),              # unset: standard error
    ({"MOZAVIN_I2C_USB_MESSAGES": "dialog"}, "", 1),  # the user's choice stands
])
def test_the_library_messages_go_to_standard_error_unless_chosen(environment, stderr, boxes):
    script = (
        "import ctypes, errno, mozavin_i2c_usb as i2c\n"
        "lib = i2c.load_library()\n"
        "lib.SimulatedMessageBoxes.restype = ctypes.c_size_t\n"
        "lib.SimulatedAdapterRefusesOpen(errno.EACCES)\n"
        "try:\n"
        "    i2c.Adapter().open()\n"
        "except i2c.AdapterNotFound:\n"
        "    pass\n"
        "import os; print(os.environ['MOZAVIN_I2C_USB_MESSAGES'], lib.SimulatedMessageBoxes())\n"
    )
    clean = {name: value for name, value in os.environ.items() if name != "MOZAVIN_I2C_USB_MESSAGES"}
    run = subprocess.run([sys.executable, "-c", script], env={**clean, **environment}, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    route = environment.get("MOZAVIN_I2C_USB_MESSAGES", "stderr")
    assert run.stdout == f"{route} {boxes}\n"
    assert (stderr in run.stderr) if stderr else run.stderr == ""


# Code written for busio's I2C object, run unchanged on an Adapter.

def test_a_busio_driver_runs_unchanged(simulation):
    sensor = Sensor(i2c.Adapter())  # never opened by hand
    assert sensor.temperature == 25.5
    sensor.fault_queue = 2
    sensor.shutdown = 1
    assert (sensor.fault_queue, sensor.shutdown) == (2, 1)
    sensor.fault_queue = 0
    assert (sensor.fault_queue, sensor.shutdown) == (0, 1), "the read-modify-write keeps the other field"
    with i2c.Adapter() as check:
        assert check.read_register(0x48, 0x01) == b"\x01"


def test_the_drivers_probe_finds_a_chip_by_its_one_byte_read(simulation):
    adapter = i2c.Adapter()
    sent = simulation.SimulatedReportsSent()
    I2CDevice(adapter, 0x50)
    assert simulation.SimulatedReportsSent() - sent == 1, "the empty write sends nothing, the read one piece"
    with pytest.raises(ValueError, match="^No I2C device at address: 0x49$"):
        I2CDevice(adapter, 0x49)
    assert adapter.try_lock(), "the failed probe gave the lock back"
    adapter.unlock()


def test_an_empty_writeto_is_an_os_error_and_sends_nothing(adapter, simulation):
    sent = simulation.SimulatedReportsSent()
    for call in (lambda: adapter.writeto(0x50, b""), lambda: adapter.writeto(0x50, b"\x01", start=1),
                 lambda: adapter.write(0x50, [])):
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == errno.EOPNOTSUPP and isinstance(raised.value, (i2c.EmptyWrite, ValueError))
    assert simulation.SimulatedReportsSent() == sent


def _in_thread(call):
    result = []
    thread = threading.Thread(target=lambda: result.append(call()))
    thread.start()
    thread.join()
    return result[0]


def test_the_callers_lock_is_one_per_adapter_and_transfers_ignore_it(simulation):
    first, second = i2c.Adapter(), i2c.Adapter()
    assert first.try_lock()
    assert first.try_lock() is False, "held: a second try_lock fails, whoever asks"
    assert _in_thread(second.try_lock) is False, "another thread, through another Adapter of the adapter"
    assert _in_thread(lambda: second.read_register(0x48, 0x00, 2)) == b"\x19\x80", "transfers go on while held"
    first.unlock()
    assert _in_thread(second.try_lock) is True
    second.unlock()
    with pytest.raises(ValueError, match="not locked"):
        second.unlock()


def test_locked_read_modify_writes_of_two_threads_lose_nothing(simulation):
    adapter = i2c.Adapter()
    sensor = Sensor(adapter)
    wrong = []

    def flip(field, values):
        for value in values * 150:
            setattr(sensor, field, value)
            # Only this thread writes this field: any other value is an update lost by the other's write.
            if getattr(sensor, field) != value:
                wrong.append(field)

    threads = [threading.Thread(target=flip, args=("shutdown", [1, 0])),
               threading.Thread(target=flip, args=("fault_queue", [3, 1]))]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert wrong == []


def test_deinit_releases_the_adapter_for_the_next_one(simulation):
    simulation.SimulatedAdapterAttach(2)
    first = i2c.Adapter(device="SIM-0")
    assert first.read(0x27, 1) == b"\xff"
    first.deinit()
    second = i2c.Adapter(device="SIM-1")
    assert second.read(0x27, 1) == b"\xff", "no EBUSY: the first gave the connection up"
    assert simulation.SimulatedOpenedPath() == b"/sim/adapter1"
    with pytest.raises(i2c.TransferError, match="was closed"):
        first.read(0x27, 1)


@pytest.mark.parametrize("frequency, error, warned", [
    (None, None, False),
    (100000, None, True),
    (400000, None, True),
    (0, ValueError, False),
    (-100000, ValueError, False),
    (400000.0, TypeError, False),
    ("400k", TypeError, False),
    (True, TypeError, False),
])
def test_frequency_is_accepted_and_warns_that_the_adapter_keeps_its_clock(simulation, frequency, error, warned):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if error:
            with pytest.raises(error):
                i2c.Adapter(frequency=frequency)
        else:
            assert i2c.Adapter(frequency=frequency).read(0x27, 1) == b"\xff"
    assert [(w.category, str(w.message)) for w in caught] == (
        [(i2c.ClockWarning, f"frequency={frequency} is not applied: the adapter runs its bus at its own clock, "
                            f"which cannot be set from the host")] if warned else [])
    if warned:
        assert caught[0].filename == __file__, "the warning points at the caller's line"

# SPDX-License-Identifier: MIT
"""The Python module through the handle library, over simulated adapters
(each with an EEPROM at 0x50, an I/O expander at 0x27 and a temperature
sensor at 0x48): several adapters open at once, from several threads.

MOZAVIN_I2C_USB_LIBRARY names the simulated handle library, which also has
the SimulatedHandles* functions of tests/tools/simulated_handles_library.cpp;
I2C_USB_ONE_CONNECTION_LIBRARY the simulated one-connection library.
"""
import ctypes
import errno
import os
import shutil
import threading

import pytest

import mozavin_i2c_usb as i2c
from mozavin_i2c_usb import _handles

LIBRARY = os.environ[i2c.LIBRARY_ENVIRONMENT]
ONE_CONNECTION = os.environ["I2C_USB_ONE_CONNECTION_LIBRARY"]
ROUNDS = 40


@pytest.fixture
def world():
    """Three fresh adapters /sim/hid0 to /sim/hid2; world.pieces(n) is what adapter n carried."""
    handle = ctypes.CDLL(LIBRARY)
    handle.SimulatedHandlesPieces.restype = ctypes.c_size_t
    handle.SimulatedHandlesPieces.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
    handle.SimulatedHandlesTimeoutMs.restype = ctypes.c_int64
    handle.SimulatedHandlesAttach(3)

    def pieces(index):
        size = handle.SimulatedHandlesPieces(index, None, 0)
        text = ctypes.create_string_buffer(size + 1)
        handle.SimulatedHandlesPieces(index, text, size + 1)
        return text.value.decode().splitlines()
    handle.pieces = pieces
    yield handle
    handle.SimulatedHandlesAttach(0)


def listing(n):
    return i2c.AdapterInfo(f"/sim/hid{n}", f"SN-{n}", f"usb-{n}/input0", f"Maker {n}", f"Adapter {n}")



def run_together(drive, arguments):
    """Runs drive once per argument pair, each in a thread of its own, and waits for them all."""
    threads = [threading.Thread(target=drive, args=pair) for pair in arguments]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads), "a thread hung"

def test_adapters_lists_each_adapter_with_its_texts(world):
    assert i2c.adapters() == [listing(0), listing(1), listing(2)]
    world.SimulatedHandlesUnplug(1)
    assert i2c.adapters() == [listing(0), listing(2)]
    world.SimulatedHandlesAttach(0)
    assert i2c.adapters() == []


@pytest.mark.parametrize("name", ["/sim/hid1", "SN-1", "usb-1/input0", "Maker 1", "Adapter 1", listing(1)])
def test_an_adapter_opens_by_any_of_its_texts(world, name):
    with i2c.Adapter(name) as adapter:
        assert adapter.info == listing(1)
        adapter.write(0x27, [0x5A])
    assert world.pieces(1) == ["4E w 5a"]
    assert world.pieces(0) == world.pieces(2) == [], "no other adapter carried a piece"


def test_no_device_named_opens_the_adapter_found_last_and_the_variable_names_one(world, monkeypatch):
    with i2c.Adapter() as adapter:
        assert adapter.info == listing(2)
    monkeypatch.setenv("MOZAVIN_I2C_USB_DEVICE", "SN-0")
    with i2c.Adapter() as adapter:
        assert adapter.info == listing(0)
    assert i2c.present()
    monkeypatch.setenv("MOZAVIN_I2C_USB_DEVICE", "SN-9")
    assert not i2c.present()
    with pytest.raises(i2c.AdapterNotFound, match="^no adapter 0451:3411 named 'SN-9' found") as raised:
        i2c.Adapter().open()
    assert raised.value.errno == errno.ENODEV


def test_two_adapters_from_two_threads_every_byte_checked(world):
    """Each thread fills its adapter's EEPROM with its own bytes and reads them
    back, round after round; the other adapter's bytes never show up."""
    failures = []

    def drive(adapter, seed):
        try:
            for round_ in range(ROUNDS):
                register = (round_ * 8) % 0xF8
                data = bytes((seed + round_ * 7 + n) & 0xFF for n in range(5))
                adapter.write(0x50, bytes([register]) + data)
                assert adapter.write_read(0x50, [register], 5) == data, f"round {round_}"
                assert adapter.read_register(0x48, 0x00, 2) == b"\x19\x80"
        except Exception as error:  # reported by the main thread
            failures.append(error)

    with i2c.Adapter("SN-0") as first, i2c.Adapter("SN-2") as second:
        run_together(drive, ((first, 0x10), (second, 0x90)))
        assert not failures
        # Each adapter's EEPROM holds its own thread's last bytes.
        for adapter, seed in ((first, 0x10), (second, 0x90)):
            last = ROUNDS - 1
            expected = bytes((seed + last * 7 + n) & 0xFF for n in range(5))
            assert adapter.read_register(0x50, (last * 8) % 0xF8, 5) == expected
    for index, seed in ((0, 0x10), (2, 0x90)):
        writes = [line for line in world.pieces(index) if line.startswith("A0 w") and len(line.split()) == 8]
        assert len(writes) == ROUNDS
        assert all(int(line.split()[3], 16) in {(seed + r * 7) & 0xFF for r in range(ROUNDS)} for line in writes)
    assert world.pieces(1) == []


def test_calls_on_two_adapters_run_at_once(world):
    """The first write waits inside the library until the other thread's
    write arrives there: it comes only if the module lets both in."""
    with i2c.Adapter("SN-0") as first, i2c.Adapter("SN-1") as second:
        world.SimulatedHandlesMeet()
        threads = [threading.Thread(target=adapter.write, args=(0x27, [value]))
                   for adapter, value in ((first, 0x11), (second, 0x22))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=30)
        assert not any(thread.is_alive() for thread in threads), "a thread hung"
        assert world.SimulatedHandlesMet() == 1, "a call on one adapter waited for a call on another"
    assert (world.pieces(0), world.pieces(1)) == (["4E w 11"], ["4E w 22"])


def test_each_adapter_has_its_own_callers_lock(world):
    with i2c.Adapter("SN-0") as first, i2c.Adapter("SN-1") as second:
        assert first.try_lock()
        assert second.try_lock(), "another adapter's lock is not held"
        got = []
        other = threading.Thread(target=lambda: got.append(first.try_lock()))
        other.start()
        other.join()
        assert got == [False]
        first.write(0x27, [0x01])  # transfers take no part in it
        first.unlock()
        second.unlock()
        with pytest.raises(ValueError, match="not locked"):
            first.unlock()


def test_one_adapter_opened_twice_gives_two_connections(world):
    with i2c.Adapter("SN-0") as first, i2c.Adapter("/sim/hid0") as second:
        first.write(0x50, [0x30, 0xAB])
        assert second.read_register(0x50, 0x30, 1) == b"\xab"
        first.close()
        assert second.read_register(0x50, 0x30, 1) == b"\xab", "closing one leaves the other open"


def test_an_unplugged_adapter_fails_while_the_others_go_on(world):
    with i2c.Adapter("SN-0") as first, i2c.Adapter("SN-1") as second:
        first.write(0x27, [0x01])
        world.SimulatedHandlesUnplug(0)
        assert not first.opened and second.opened
        with pytest.raises(i2c.AdapterUnplugged, match="^write of 1 byte to 0x27 failed: adapter unplugged$"):
            first.write(0x27, [0x02])
        with pytest.raises(i2c.TransferError, match="the adapter is not open") as raised:
            first.write(0x27, [0x03])
        assert raised.value.errno == errno.ENOTCONN
        second.write(0x27, [0x04])
    assert world.pieces(1) == ["4E w 04"]


@pytest.mark.parametrize("call, error, code, message", [
    (lambda a: a.read(0x51, 1), i2c.NoAcknowledge, errno.ENXIO,
     "read of 1 byte from 0x51 failed: the chip did not acknowledge"),
    (lambda a: a.write_read(0x48, [0x04], 2), i2c.NoAcknowledge, errno.ENXIO,
     "write of 1 byte to 0x48 failed: the chip did not acknowledge"),
    (lambda a: a.writeto(0x27, b""), i2c.EmptyWrite, errno.EOPNOTSUPP, "data is empty"),
    (lambda a: i2c.SMBus(a).i2c_rdwr(i2c.i2c_msg.write(0x50, [0x10]), i2c.i2c_msg.read(0x51, 2)), i2c.NoAcknowledge,
     errno.ENXIO, "message 2 of 2: read of 2 bytes from 0x51 failed: the chip did not acknowledge"),
    (lambda a: i2c.SMBus(a).i2c_rdwr(*[i2c.i2c_msg.read(0x50, 1)] * 43), i2c.I2CError, errno.EINVAL,
     "i2c_rdwr of 43 messages"),
])
def test_failures_raise_the_exceptions_of_the_one_connection_path(world, call, error, code, message):
    with i2c.Adapter("SN-0") as adapter, pytest.raises(error) as raised:
        call(adapter)
    assert raised.value.errno == code and str(raised.value).startswith(message)


def test_register_accesses_are_one_transaction_each(world):
    with i2c.Adapter("SN-0") as adapter:
        adapter.write_register(0x50, 0x10, bytes(range(1, 12)))
        assert adapter.read_register(0x50, 0x10, 3) == b"\x01\x02\x03"
        bus = i2c.SMBus(adapter)
        assert bus.read_word_data(0x50, 0x12) == 0x0403
        write, read = i2c.i2c_msg.write(0x50, [0x14]), i2c.i2c_msg.read(0x50, 2)
        bus.i2c_rdwr(write, read)
        assert list(read) == [5, 6]
    assert world.pieces(0) == ["A0 w 10 01 02 03 04 05", "A0 w 15 06 07 08 09 0a", "A0 w 1a 0b",
                               "A0 w 10", "A1 r 01 02 03", "A0 w 12", "A1 r 03 04", "A0 w 14", "A1 r 05 06"]


@pytest.mark.parametrize("cause, system_error, code", [
    (0, 0, None), (1, 0, errno.ENXIO), (2, 0, errno.ETIMEDOUT), (3, 0, errno.ENODEV), (4, 0, errno.EBUSY),
    (5, 0, errno.ENOTCONN), (6, 0, errno.EINVAL), (7, 0, errno.EMSGSIZE), (8, 0, errno.ENODEV),
    (9, 0, errno.ENOSYS), (10, 0, errno.EIO), (11, errno.EACCES, errno.EACCES),
])
def test_each_cause_of_the_handle_library_is_its_errno(cause, system_error, code):
    assert _handles.cause_of(cause, system_error) == code


def test_the_time_out_given_is_the_handles(world):
    with i2c.Adapter("SN-0", timeout=0.25):
        assert world.SimulatedHandlesTimeoutMs() == 250


def test_closed_adapters_refuse_transfers_until_opened_again(world):
    adapter = i2c.Adapter("SN-0")
    adapter.write(0x27, [0x01])  # usable as made
    adapter.deinit()
    with pytest.raises(i2c.TransferError, match="closed") as raised:
        adapter.read(0x27, 1)
    assert raised.value.errno == errno.ENOTCONN and adapter.info is None
    adapter.open()
    assert adapter.read(0x27, 1) == b"\x01"
    adapter.close()


@pytest.mark.parametrize("make", [
    lambda: i2c.SMBus(i2c.Adapter("SN-1")),
    lambda: i2c.SMBus(device=i2c.Adapter("SN-1")),
    lambda: i2c.SMBus(device="SN-1"),
    lambda: i2c.SMBus("usb-1/input0"),
    lambda: i2c.SMBus(listing(1)),
    lambda: i2c.SMBus(device=listing(1)),
])
def test_smbus_takes_an_adapter_or_a_device(world, make):
    with make() as bus:
        bus.write_byte_data(0x50, 0x40, 0x77)
        assert bus.read_byte_data(0x50, 0x40) == 0x77
        adapter = bus.adapter
    assert world.pieces(1) == ["A0 w 40 77", "A0 w 40", "A1 r 77"]
    assert world.pieces(0) == world.pieces(2) == []
    with pytest.raises(i2c.TransferError, match="closed"):
        adapter.read(0x50, 1)  # close() closed the adapter it was given


def test_smbus_given_an_open_adapter_goes_on_with_its_connection(world):
    with i2c.Adapter("SN-1") as adapter:
        adapter.try_lock()
        bus = i2c.SMBus(adapter)
        assert bus.adapter is adapter and not adapter.try_lock(), "the same object, its lock still held"
        bus.write_byte(0x27, 0x42)
        adapter.unlock()
        bus.close()
        assert not adapter.opened
    assert world.pieces(1) == ["4E w 42"]


def test_two_smbus_on_two_adapters_from_two_threads(world):
    failures = []

    def drive(bus, value):
        try:
            for round_ in range(ROUNDS):
                bus.write_byte_data(0x50, round_, value ^ round_)
                assert bus.read_byte_data(0x50, round_) == value ^ round_
        except Exception as error:  # reported by the main thread
            failures.append(error)

    with i2c.SMBus(device="SN-0") as first, i2c.SMBus(device="SN-2") as second:
        run_together(drive, ((first, 0x3C), (second, 0xC3)))
    assert not failures


@pytest.fixture
def installed(tmp_path):
    """A folder laid out as an install: the library, and the handle library beside it."""
    shutil.copy(ONE_CONNECTION, tmp_path / "libMOZAVIN_I2C_USB.so")
    shutil.copy(LIBRARY, tmp_path / "libMOZAVIN_I2C_USB_Handles.so")
    return tmp_path


def test_the_handle_library_beside_the_library_is_used(installed):
    copy = ctypes.CDLL(str(installed / "libMOZAVIN_I2C_USB_Handles.so"))
    copy.SimulatedHandlesAttach(2)
    library = installed / "libMOZAVIN_I2C_USB.so"
    assert [info.path for info in i2c.adapters(library)] == ["/sim/hid0", "/sim/hid1"]
    with i2c.Adapter("SN-0", library=library) as first, i2c.Adapter("SN-1", library=library) as second:
        assert (first.info, second.info) == (listing(0), listing(1)), "two open at once"
    copy.SimulatedHandlesAttach(0)


def test_an_older_install_without_the_handle_library_keeps_its_one_connection(installed):
    (installed / "libMOZAVIN_I2C_USB_Handles.so").unlink()
    library = installed / "libMOZAVIN_I2C_USB.so"
    with pytest.raises(i2c.LibraryError) as raised:
        i2c.adapters(library)
    assert "needs the MOZAVIN_I2C_USB_Handles library" in str(raised.value)
    assert "install this release's library package (libmozavin-i2c-usb" in str(raised.value)
    one = ctypes.CDLL(str(library))
    one.SimulatedAdapterAttach(1)
    with i2c.Adapter(library=library) as adapter, i2c.Adapter(library=library) as sharing:
        adapter.write(0x27, [0x5A])
        assert sharing.read(0x27, 1) == b"\x5a", "the one connection, shared"
        assert adapter.info is None
        with pytest.raises(i2c.I2CError, match="one connection is open") as raised:
            i2c.Adapter("/sim/other", library=library).open()
        assert raised.value.errno == errno.EBUSY


def test_a_handle_library_beside_that_cannot_load_is_reported_not_passed_over(installed):
    (installed / "libMOZAVIN_I2C_USB_Handles.so").write_bytes(b"not a library")
    with pytest.raises(i2c.LibraryError, match="^cannot load the MOZAVIN_I2C_USB_Handles library '.*"
                                               "libMOZAVIN_I2C_USB_Handles.so' \\(beside "):
        i2c.Adapter(library=installed / "libMOZAVIN_I2C_USB.so")

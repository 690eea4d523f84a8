"""The Python module over the library's exports with one simulated adapter
(EEPROM at 0x50, I/O expander at 0x27, temperature sensor at 0x48).

MOZAVIN_I2C_USB_LIBRARY names the simulated library, which also has
SimulatedAdapterAttach and SimulatedReportsSent for these tests.
"""
import ctypes
import os

import pytest

import mozavin_i2c_usb as i2c

LIBRARY = os.environ[i2c.LIBRARY_ENVIRONMENT]


@pytest.fixture
def simulation():
    """A fresh adapter with fresh chips, and the connection closed afterwards."""
    handle = i2c.load_library()
    handle.SimulatedReportsSent.restype = ctypes.c_size_t
    handle.I2C_USB_Close()
    handle.SimulatedAdapterAttach(1)
    yield handle
    handle.I2C_USB_Close()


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
    (lambda a: a.read(0x51, 1), "read of 1 byte from 0x51 failed"),
    (lambda a: a.write(0x51, [0, 1]), "write of 2 bytes to 0x51 failed"),
    (lambda a: a.write_read(0x48, [0x04], 2), "write of 1 byte to 0x48 failed"),
])
def test_a_chip_that_does_not_answer_raises_transfer_error(adapter, call, message):
    with pytest.raises(i2c.TransferError) as raised:
        call(adapter)
    assert str(raised.value) == message
    assert adapter.opened, "a failed transfer leaves the connection open"


def test_transfers_need_an_open_adapter(simulation):
    adapter = i2c.Adapter()
    with pytest.raises(i2c.TransferError, match=r"^read of 1 byte from 0x50 failed \(the adapter is not open\)$"):
        adapter.read(0x50, 1)
    assert simulation.SimulatedReportsSent() == 0


def test_no_adapter_raises_adapter_not_found(simulation):
    simulation.SimulatedAdapterAttach(0)
    entered = False
    with pytest.raises(i2c.AdapterNotFound, match="no adapter 0451:3411 found"):
        with i2c.Adapter():
            entered = True
    assert not entered


def test_a_library_that_cannot_be_loaded_raises_adapter_not_found(simulation, monkeypatch, tmp_path):
    missing = tmp_path / "libMOZAVIN_I2C_USB.so"
    with pytest.raises(i2c.AdapterNotFound, match="cannot load the MOZAVIN_I2C_USB library"):
        i2c.Adapter(missing)
    monkeypatch.setenv(i2c.LIBRARY_ENVIRONMENT, str(missing))
    with pytest.raises(i2c.AdapterNotFound, match=str(missing)):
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
    for name in ("open", "close", "write", "read", "write_read"):
        assert getattr(i2c.Adapter, name).__doc__, name

# SPDX-License-Identifier: MIT
"""The module's SMBus (smbus2's calls) over the library's exports with one
simulated adapter (EEPROM at 0x50, I/O expander at 0x27, temperature
sensor at 0x48): what each call sends and returns, and the limits it shares
with the kernel driver's /dev/i2c-N bus.
"""
import errno
import io

import pytest

import mozavin_i2c_usb as i2c
from mozavin_i2c_usb import SMBus, i2c_msg

import smbus_session


@pytest.fixture(autouse=True)
def kernel_buses(tmp_path, monkeypatch):
    """The kernel's I2C buses as sysfs lists them: bus 1 is the simulated
    adapter's (by its USB path, as the kernel driver names a bus without
    hidraw), bus 4 one with its hidraw node, bus 0 a graphics card's."""
    for number, name in ((0, "i915 gmbus dpb"), (1, "mozavin usb-sim-0"), (4, "mozavin hidraw7 usb-sim-9/input0")):
        (tmp_path / f"i2c-{number}").mkdir()
        (tmp_path / f"i2c-{number}" / "name").write_text(name + "\n")
    monkeypatch.setattr(i2c.smbus, "I2C_BUSES", str(tmp_path))


@pytest.fixture
def bus(simulation):
    with SMBus(1) as opened:
        yield opened


def test_the_session_prints_what_smbus2_prints_on_the_kernel_bus(simulation):
    # The VM test tools_vm.smbus2 prints it again over the kernel driver's
    # bus with Debian's smbus2.
    out = io.StringIO()
    smbus_session.run(i2c, 1, out)
    assert out.getvalue() == smbus_session.EXPECTED


@pytest.mark.parametrize("call, result, reports", [
    (lambda b: b.read_byte_data(0x48, 0x01), 0x00, 2),
    (lambda b: b.read_word_data(0x48, 0x02), 0x004B, 2),           # low byte first
    (lambda b: b.read_i2c_block_data(0x48, 0x00, 2), [0x19, 0x80], 2),
    (lambda b: b.read_byte(0x27), 0xFF, 1),
    (lambda b: b.write_byte(0x27, 0x00), None, 1),
    (lambda b: b.write_word_data(0x48, 0x02, 0x1234), None, 1),
    (lambda b: b.write_i2c_block_data(0x50, 0x00, []), None, 1),   # the register alone
    (lambda b: b.read_i2c_block_data(0x50, 0x00, 7), [0] * 7, 3),  # the register, then pieces of 6 and 1
    (lambda b: b.write_i2c_block_data(0x50, 0x00, bytes(6)), None, 2),  # register and 5, register and 1
    (lambda b: b.process_call(0x48, 0x03, 0x0102), 0x0102, 2),     # a write of 3, a stop, a read of 2
    (lambda b: b.write_block_data(0x50, 0x00, [1, 2, 3, 4]), None, 1),
    (lambda b: b.i2c_rdwr(), None, 0),
])
def test_each_call_is_the_transactions_the_kernel_makes_of_it(bus, simulation, call, result, reports):
    sent = simulation.SimulatedReportsSent()
    assert call(bus) == result
    assert simulation.SimulatedReportsSent() - sent == reports


def test_words_and_blocks_round_trip(bus):
    bus.write_word_data(0x48, 0x03, 0x0055)
    assert bus.read_i2c_block_data(0x48, 0x03, 2) == [0x55, 0x00]
    bus.write_i2c_block_data(0x50, 0x08, b"\x01\x02\x03\x04\x05")
    assert bus.read_i2c_block_data(0x50, 0x08, 6) == [1, 2, 3, 4, 5, 0]
    block = list(range(0x60, 0x80))
    bus.write_i2c_block_data(0x50, 0x40, block)
    assert bus.read_i2c_block_data(0x50, 0x40, 32) == block, "32 bytes in pieces, each with its register"


@pytest.mark.parametrize("call, error, code", [
    (lambda b: b.read_i2c_block_data(0x50, 0, 0), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.read_i2c_block_data(0x50, 0, 33), ValueError, None),
    (lambda b: b.write_i2c_block_data(0x50, 0, bytes(33)), ValueError, None),
    (lambda b: b.i2c_rdwr(i2c_msg.write(0x50, [0]), i2c_msg.read(0x50, 7)), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.i2c_rdwr(i2c_msg.write(0x50, [])), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.i2c_rdwr(i2c_msg.read(0x02, 1)), ValueError, None),
    (lambda b: b.write_byte_data(0x50, 0x100, 0), ValueError, None),
    (lambda b: b.write_byte(0x50, -1), ValueError, None),
    (lambda b: b.write_word_data(0x50, 0, 0x10000), ValueError, None),
    (lambda b: b.read_byte_data(0x78, 0), ValueError, None),
    (lambda b: b.write_block_data(0x50, 0, bytes(5)), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.write_block_data(0x50, 0, bytes(33)), ValueError, None),
    (lambda b: b.read_block_data(0x50, 0), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.block_process_call(0x50, 0, [1]), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.block_process_call(0x50, 0, bytes(33)), ValueError, None),
    (lambda b: b.write_quick(0x50), i2c.I2CError, errno.EOPNOTSUPP),
    (lambda b: b.process_call(0x48, 3, 0x10000), ValueError, None),
    (lambda b: b.enable_pec(), OSError, None),
])
def test_what_the_bus_cannot_carry_is_refused_before_anything_is_sent(bus, simulation, call, error, code):
    sent = simulation.SimulatedReportsSent()
    with pytest.raises(error) as raised:
        call(bus)
    assert getattr(raised.value, "errno", None) == code
    assert simulation.SimulatedReportsSent() == sent


def test_i2c_rdwr_stops_at_the_failing_message_and_names_it(bus):
    first, second, third = i2c_msg.write(0x50, [0x60, 0x77]), i2c_msg.read(0x51, 1), i2c_msg.write(0x50, [0x60, 0])
    with pytest.raises(OSError) as raised:
        bus.i2c_rdwr(first, second, third)
    assert raised.value.errno == errno.ENXIO
    assert str(raised.value) == "message 2 of 3: read of 1 byte from 0x51 failed: the chip did not acknowledge"
    assert bus.read_byte_data(0x50, 0x60) == 0x77, "the message before was made, the one after was not"


def test_a_missing_chip_is_an_os_error_enxio_as_on_the_kernel_bus(bus):
    with pytest.raises(OSError) as raised:
        bus.read_byte_data(0x51, 0)
    assert raised.value.errno == errno.ENXIO


def test_opening_follows_smbus2(simulation):
    bus = SMBus()
    assert not bus.adapter.opened, "no bus given: nothing opened"
    bus.open(1)
    assert bus.adapter.opened
    bus.close()
    assert not simulation.I2C_USB_Opened()
    simulation.SimulatedAdapterAttach(2)
    with SMBus("SIM-0") as named:
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter0", "a str bus names the adapter"
        assert named.read_byte(0x27) == 0xFF
    with SMBus(device="SIM-1") as chosen:
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter1", "device= opens without a bus"
        assert chosen.read_byte(0x27) == 0xFF
    with SMBus("/dev/i2c-1") as path:
        assert simulation.SimulatedOpenedPath() == b"/sim/adapter0", "/dev/i2c-1 is bus 1, the adapter usb-sim-0"
        assert path.read_byte(0x27) == 0xFF
    with pytest.raises(TypeError):
        SMBus(1.5)


@pytest.mark.parametrize("bus, error, code, text", [
    (99, FileNotFoundError, errno.ENOENT, "'/dev/i2c-99'"),
    ("/dev/i2c-99", FileNotFoundError, errno.ENOENT, "without it name the adapter: SMBus(device=...)"),
    (0, i2c.I2CError, errno.ENODEV, "/dev/i2c-0 is the bus 'i915 gmbus dpb', not an adapter 0451:3411's"),
    (4, i2c.AdapterNotFound, errno.ENODEV, "no adapter 0451:3411 named '/dev/hidraw7' found"),
])
def test_a_bus_number_is_the_kernel_drivers_bus_of_an_adapter(simulation, bus, error, code, text):
    with pytest.raises(error) as raised:
        SMBus(bus)
    assert raised.value.errno == code and text in str(raised.value)
    assert simulation.SimulatedReportsSent() == 0


def test_a_call_after_close_says_the_bus_is_closed(simulation):
    bus = SMBus(1)
    bus.close()
    sent = simulation.SimulatedReportsSent()
    for call in (lambda: bus.read_byte(0x27), lambda: bus.write_byte_data(0x50, 0, 1),
                 lambda: bus.i2c_rdwr(i2c_msg.read(0x50, 1))):
        with pytest.raises(i2c.TransferError) as raised:
            call()
        assert raised.value.errno == errno.ENOTCONN and "was closed" in str(raised.value)
    assert simulation.SimulatedReportsSent() == sent
    bus.open(1)
    assert bus.read_byte(0x27) == 0xFF, "open() makes it usable again"


def test_funcs_are_smbus2s_flags():
    smbus2 = pytest.importorskip("smbus2")
    assert {flag.name: flag.value for flag in i2c.I2cFunc} == {flag.name: flag.value for flag in smbus2.I2cFunc}
    funcs = SMBus().funcs
    assert funcs & i2c.I2cFunc.I2C and funcs & i2c.I2cFunc.SMBUS_PROC_CALL
    # The kernel driver's word: I2C blocks in pieces, and nothing whose length the adapter cannot know first.
    assert funcs & i2c.I2cFunc.SMBUS_READ_I2C_BLOCK and funcs & i2c.I2cFunc.SMBUS_WRITE_I2C_BLOCK
    assert not funcs & (i2c.I2cFunc.SMBUS_QUICK | i2c.I2cFunc.SMBUS_PEC | i2c.I2cFunc.SMBUS_READ_BLOCK_DATA
                        | i2c.I2cFunc.SMBUS_WRITE_BLOCK_DATA)


@pytest.mark.parametrize("make", [
    lambda m: m.i2c_msg.write(0x50, [0x01, 0xFE]),
    lambda m: m.i2c_msg.write(0x50, b"\x01\xfe"),
    lambda m: m.i2c_msg.write(0x50, "\x01A"),
    lambda m: m.i2c_msg.read(0x48, 3),
])
def test_i2c_msg_looks_like_smbus2s(make):
    smbus2 = pytest.importorskip("smbus2")
    ours, theirs = make(i2c), make(smbus2)
    assert (ours.addr, ours.flags, len(ours), list(ours), bytes(ours), repr(ours), str(ours)) == \
           (theirs.addr, theirs.flags, len(theirs), list(theirs), bytes(theirs), repr(theirs), str(theirs))

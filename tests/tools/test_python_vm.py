# SPDX-License-Identifier: MIT
"""The Python module against the real library and a simulated adapter on the
kernel's HID stack, reading and writing the same chips as i2c-usb.

Run inside the test VM beside the simulator (tests/tools/vm_tools_test.sh
python): MOZAVIN_I2C_USB_LIBRARY names the library, I2C_USB_TOOL the tool,
I2C_USB_SIM_PID the simulator, I2C_USB_SIM the simulator's program.
"""
import errno
import os
import signal
import subprocess
import threading
import time

import pytest

import mozavin_i2c_usb as i2c


def tool(*words):
    return subprocess.run([os.environ["I2C_USB_TOOL"], *words], capture_output=True, text=True)


def test_present():
    assert i2c.present()


def test_reads_what_the_tool_wrote():
    assert tool("set", "0x50", "0x30", "1", "2", "3", "4", "5", "6", "7").returncode == 0
    with i2c.Adapter() as adapter:
        assert adapter.write_read(0x50, [0x30], 7) == bytes(range(1, 8))


def test_the_tool_reads_what_the_module_wrote():
    # Every open hidraw file gets every input report: the module closes
    # before the tool runs, so that neither reads the other's answers.
    with i2c.Adapter() as adapter:
        adapter.write(0x50, [0x60, 0xde, 0xad, 0xbe, 0xef])
        adapter.write(0x27, [0xa5])
    assert tool("get", "0x50", "0x60", "4").stdout == "0xde 0xad 0xbe 0xef\n"
    assert tool("get", "0x27").stdout == "0xa5\n"


def test_sensor_registers():
    with i2c.Adapter() as adapter:
        assert adapter.write_read(0x48, [0x00], 2) == b"\x19\x80"
        adapter.write(0x48, [0x03, 0x55, 0x00])
        assert adapter.write_read(0x48, [0x03], 2) == b"\x55\x00"


@pytest.fixture
def second_simulator():
    """A second simulated adapter, SIM1, from a simulator of its own: (its node, the simulator)."""
    sim = subprocess.Popen([os.environ["I2C_USB_SIM"], "--transport", os.environ.get("I2C_USB_TRANSPORT", "uhid"),
                            "--adapters", "1", "--serial", "SIM1", "--phys", "usb-sim-1/input0"],
                           stdout=subprocess.PIPE, text=True)
    node = None
    for line in sim.stdout:  # the VM's time-out bounds a simulator that never gets ready
        if line.startswith("device "):
            node = line.split()[3]
        if line.strip() == "ready":
            break
    assert node, "the second simulator made no device"
    yield node, sim
    sim.terminate()
    sim.wait(timeout=30)


@pytest.fixture
def second_adapter(second_simulator):
    """The second simulated adapter's node."""
    return second_simulator[0]


def test_the_module_lists_and_opens_through_the_handle_library(second_adapter):
    listed = {info.serial_number: info for info in i2c.adapters()}
    assert sorted(listed) == ["SIM0", "SIM1"]
    assert listed["SIM1"].path == second_adapter and listed["SIM1"].usb_path == "usb-sim-1/input0"
    with i2c.Adapter("usb-sim-0/input0") as first, i2c.Adapter(listed["SIM1"]) as second:
        assert (first.info.serial_number, second.info.serial_number) == ("SIM0", "SIM1")


def test_two_adapters_from_two_threads_every_byte_checked(second_adapter):
    """Each thread writes its own bytes to its adapter's EEPROM and reads them
    back; at the end each EEPROM holds its own thread's last bytes."""
    rounds, failures = 60, []

    def pattern(seed, round_):
        return bytes((seed + 11 * round_ + n) & 0xFF for n in range(12))

    def drive(adapter, seed):
        try:
            for round_ in range(rounds):
                adapter.write_register(0x50, 0x60, pattern(seed, round_))
                assert adapter.read_register(0x50, 0x60, 12) == pattern(seed, round_), f"round {round_}"
        except Exception as error:  # reported by the main thread
            failures.append(error)

    with i2c.Adapter("SIM0") as first, i2c.Adapter("SIM1") as second:
        threads = [threading.Thread(target=drive, args=pair) for pair in ((first, 0x01), (second, 0x81))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        assert not any(thread.is_alive() for thread in threads), "a thread hung"
        assert not failures
        assert first.read_register(0x50, 0x60, 12) == pattern(0x01, rounds - 1)
        assert second.read_register(0x50, 0x60, 12) == pattern(0x81, rounds - 1)


def test_an_unplugged_adapter_fails_while_the_other_goes_on(second_simulator):
    with i2c.Adapter("SIM0") as first, i2c.Adapter("SIM1") as second:
        first.write_register(0x50, 0x68, b"first")
        second.write(0x27, [0x3C])
        second_simulator[1].terminate()  # removes its device
        second_simulator[1].wait(timeout=30)
        with pytest.raises(i2c.AdapterUnplugged) as raised:
            second.write(0x27, [0x3D])
        assert raised.value.errno == errno.ENODEV and not second.opened
        for _ in range(20):
            assert first.read_register(0x50, 0x68, 5) == b"first"
        assert [info.serial_number for info in i2c.adapters()] == ["SIM0"]


def test_smbus_takes_an_adapter_or_a_device(second_adapter):
    with i2c.SMBus(i2c.Adapter("SIM0")) as first, i2c.SMBus(device="SIM1") as second:
        first.write_byte_data(0x50, 0x70, 0x0A)
        second.write_byte_data(0x50, 0x70, 0xB0)
        assert (first.read_byte_data(0x50, 0x70), second.read_byte_data(0x50, 0x70)) == (0x0A, 0xB0)


def _pointer_writer(stop):
    """Another program: sets the EEPROM's pointer to 0 over and over, as any register access of its own would."""
    with i2c.Adapter() as adapter:
        while not stop.is_set():
            adapter.write(0x50, [0x00])
            time.sleep(0.0001)


@pytest.mark.parametrize("name, read", [
    ("read_register", lambda a: a.read_register(0x50, 0xA5, 1)[0]),
    ("writeto_then_readfrom", lambda a: _readfrom(a)),
    ("SMBus.read_byte_data", lambda a: i2c.SMBus(a).read_byte_data(0x50, 0xA5)),
])
def test_register_reads_beside_a_pointer_writer_are_never_entered(name, read):
    import multiprocessing
    with i2c.Adapter() as adapter:
        adapter.write(0x50, [0xA5, 0xA5])
    stop = multiprocessing.Event()
    writer = multiprocessing.Process(target=_pointer_writer, args=(stop,))
    writer.start()
    try:
        time.sleep(0.5)
        with i2c.Adapter() as adapter:
            wrong = sum(read(adapter) != 0xA5 for _ in range(1000))
    finally:
        stop.set()
        writer.join(timeout=10)
    assert writer.exitcode == 0, "the pointer writer failed"
    assert wrong == 0, f"{name}: {wrong} of 1000 register reads gave another register's byte"


def _readfrom(adapter):
    into = bytearray(1)
    adapter.writeto_then_readfrom(0x50, [0xA5], into)
    return into[0]


def test_missing_chip_raises_transfer_error():
    with i2c.Adapter() as adapter:
        with pytest.raises(i2c.NoAcknowledge, match="^read of 2 bytes from 0x51 failed: the chip did not acknowledge$"):
            adapter.read(0x51, 2)
        assert adapter.read(0x27, 1) == b"\xa5", "the connection goes on after a failure"


def test_a_silent_adapter_raises_timeout_error_then_answers_again():
    # SIGUSR2 makes the simulated adapter stop answering, and answer again.
    with i2c.Adapter(timeout=0.2) as adapter:
        signal_simulator(signal.SIGUSR2, "silent")
        try:
            with pytest.raises(TimeoutError) as raised:
                adapter.read(0x27, 1)
            assert isinstance(raised.value, i2c.AdapterTimeout) and raised.value.errno == errno.ETIMEDOUT
            assert adapter.opened
        finally:
            signal_simulator(signal.SIGUSR2, "answering")
        assert adapter.read_register(0x48, 0x00, 2) == b"\x19\x80"


def signal_simulator(number, word):
    """Sends the simulator a signal and waits until its listing says word, as it does once it acted on it."""
    pid = int(os.environ["I2C_USB_SIM_PID"])
    listing = os.readlink(f"/proc/{pid}/fd/1")

    def said():
        with open(listing) as lines:
            return sum(line.rstrip("\n") == word for line in lines)

    before = said()
    os.kill(pid, number)
    deadline = time.monotonic() + 5
    while said() == before:
        assert time.monotonic() < deadline, f"the simulator did not say {word!r}"
        time.sleep(0.01)


def test_unplugged_adapter_fails_then_is_not_found():
    """Runs last: it removes the simulated adapter."""
    with i2c.Adapter() as adapter:
        os.kill(int(os.environ["I2C_USB_SIM_PID"]), signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while adapter.opened and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not adapter.opened and not i2c.present(), "opened turns false before any transfer"
        with pytest.raises(i2c.AdapterUnplugged):
            adapter.read(0x50, 1)
    with pytest.raises(i2c.AdapterNotFound, match="no adapter 0451:3411 found"):
        i2c.Adapter().open()

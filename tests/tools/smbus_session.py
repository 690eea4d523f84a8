#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One session of smbus2 calls on the simulated chips (EEPROM at 0x50, I/O
expander at 0x27, temperature sensor at 0x48), printing one line per call:
its result, or "errno NAME" when it failed. It runs over any module with
smbus2's SMBus and i2c_msg, so that two buses print the same lines.

Usage: smbus_session.py smbus2 N         Debian's smbus2 on /dev/i2c-N
       smbus_session.py mozavin_i2c_usb ADAPTER
                                         this project's SMBus over the library
       smbus_session.py side-by-side HID_MOZAVIN_KO
           As root in the test VM (tests/vm/vm-run; I2C_USB_SIM names the
           simulator, MOZAVIN_I2C_USB_LIBRARY the library): the session
           three times, each beside a fresh simulated adapter
           (tests/vm/with-sim): with smbus2 on the bus N of the kernel driver
           hid-mozavin, with this project's SMBus(N) beside the driver
           (through the library, over the adapter's hidraw node), and with
           it on the hidraw node named, without the driver; prints each and
           fails unless all print EXPECTED.
"""
import difflib
import errno
import glob
import importlib
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_SIM = os.path.join(HERE, "..", "vm", "with-sim")

# What the session prints over the simulated chips.
EXPECTED = """\
write_byte_data eeprom 0x10: done
read_byte_data eeprom 0x10: 0xa5
write_i2c_block_data eeprom 0x20: done
read_i2c_block_data eeprom 0x20: 01 02 03 04
read_byte eeprom (pointer goes on): 0x5
write_word_data eeprom 0x30: done
read_word_data eeprom 0x30: 0xbeef
write_byte expander: done
read_byte expander: 0x5a
read_word_data sensor temperature: 0x8019
temperature in degrees C: 25.5
write_word_data sensor limit: done
read_i2c_block_data sensor limit: 55 00
i2c_rdwr eeprom write, write, read: ca fe
process_call sensor limit: 0x1234
write_block_data eeprom 0x50: done
read_i2c_block_data eeprom 0x50: 04 09 08 07 06 00
functions of the bus: 0xcfe0001
I2cFunc I2C, SMBUS_QUICK, SMBUS_READ_I2C_BLOCK, SMBUS_READ_BLOCK_DATA: yes no yes no
read_block_data eeprom: errno ENOTSUP
block_process_call eeprom: errno ENOTSUP
write_block_data of 5 bytes: errno ENOTSUP
write_quick eeprom: errno ENOTSUP
enable_pec: OSError: SMBUS_PEC is not a feature
read_byte_data missing chip: errno ENXIO
write_byte missing chip: errno ENXIO
register the sensor refuses: errno ENXIO
read_i2c_block_data of 7 bytes: [1, 2, 3, 4, 5, 0, 0]
write_i2c_block_data of 6 bytes: done
i2c_rdwr message of 7 bytes: errno ENOTSUP
SMBus(99), a bus that is not there: FileNotFoundError errno ENOENT
"""


def hex_bytes(values):
    return " ".join(f"{value:02x}" for value in values)


def rdwr(bus, *messages):
    bus.i2c_rdwr(*messages)
    return " | ".join(hex_bytes(list(message)) for message in messages if message.flags & 1)


def functions(bus, module):
    flags = module.I2cFunc
    named = (flags.I2C, flags.SMBUS_QUICK, flags.SMBUS_READ_I2C_BLOCK, flags.SMBUS_READ_BLOCK_DATA)
    return " ".join("yes" if bus.funcs & flag else "no" for flag in named)


def calls(bus, module):
    """(description, call) in order; each call returns what to print."""
    i2c_msg = module.i2c_msg
    return [
        ("write_byte_data eeprom 0x10", lambda: bus.write_byte_data(0x50, 0x10, 0xA5)),
        ("read_byte_data eeprom 0x10", lambda: hex(bus.read_byte_data(0x50, 0x10))),
        ("write_i2c_block_data eeprom 0x20", lambda: bus.write_i2c_block_data(0x50, 0x20, [1, 2, 3, 4, 5])),
        ("read_i2c_block_data eeprom 0x20", lambda: hex_bytes(bus.read_i2c_block_data(0x50, 0x20, 4))),
        ("read_byte eeprom (pointer goes on)", lambda: hex(bus.read_byte(0x50))),
        ("write_word_data eeprom 0x30", lambda: bus.write_word_data(0x50, 0x30, 0xBEEF)),
        ("read_word_data eeprom 0x30", lambda: hex(bus.read_word_data(0x50, 0x30))),
        ("write_byte expander", lambda: bus.write_byte(0x27, 0x5A)),
        ("read_byte expander", lambda: hex(bus.read_byte(0x27))),
        ("read_word_data sensor temperature", lambda: hex(bus.read_word_data(0x48, 0x00))),
        ("temperature in degrees C", lambda: celsius(bus.read_i2c_block_data(0x48, 0x00, 2))),
        ("write_word_data sensor limit", lambda: bus.write_word_data(0x48, 0x03, 0x0055)),
        ("read_i2c_block_data sensor limit", lambda: hex_bytes(bus.read_i2c_block_data(0x48, 0x03, 2))),
        ("i2c_rdwr eeprom write, write, read", lambda: rdwr(bus, i2c_msg.write(0x50, [0x40, 0xCA, 0xFE]),
                                                     i2c_msg.write(0x50, [0x40]), i2c_msg.read(0x50, 2))),
        ("process_call sensor limit", lambda: hex(bus.process_call(0x48, 0x03, 0x1234))),
        ("write_block_data eeprom 0x50", lambda: bus.write_block_data(0x50, 0x50, [9, 8, 7, 6])),
        ("read_i2c_block_data eeprom 0x50", lambda: hex_bytes(bus.read_i2c_block_data(0x50, 0x50, 6))),
        ("functions of the bus", lambda: hex(bus.funcs)),
        ("I2cFunc I2C, SMBUS_QUICK, SMBUS_READ_I2C_BLOCK, SMBUS_READ_BLOCK_DATA", lambda: functions(bus, module)),
        # Beyond what the bus carries; the kernel may make a write before it
        # refuses, so nothing after these reads what they might have written.
        ("read_block_data eeprom", lambda: bus.read_block_data(0x50, 0x50)),
        ("block_process_call eeprom", lambda: bus.block_process_call(0x50, 0x70, [1])),
        ("write_block_data of 5 bytes", lambda: bus.write_block_data(0x50, 0x70, [1, 2, 3, 4, 5])),
        ("write_quick eeprom", lambda: bus.write_quick(0x50)),
        ("enable_pec", lambda: bus.enable_pec()),
        ("read_byte_data missing chip", lambda: bus.read_byte_data(0x51, 0x00)),
        ("write_byte missing chip", lambda: bus.write_byte(0x51, 0x00)),
        ("register the sensor refuses", lambda: bus.write_byte_data(0x48, 0x04, 0x01)),
        ("read_i2c_block_data of 7 bytes", lambda: bus.read_i2c_block_data(0x50, 0x20, 7)),
        ("write_i2c_block_data of 6 bytes", lambda: bus.write_i2c_block_data(0x50, 0x20, [0] * 6)),
        ("i2c_rdwr message of 7 bytes", lambda: rdwr(bus, i2c_msg.read(0x50, 7))),
    ]


def celsius(word):
    """The sensor's two bytes, high first: degrees in units of 1/256."""
    return f"{int.from_bytes(bytes(word), 'big', signed=True) / 256:.1f}"


def run(module, bus_argument, out=sys.stdout):
    with module.SMBus(bus_argument) as bus:
        for description, call in calls(bus, module):
            try:
                result = call()
            except OSError as error:
                result = error_line(error)
            print(f"{description}: {'done' if result is None else result}", file=out)
    try:
        module.SMBus(99)
        result = "opened"
    except OSError as error:
        result = f"{type(error).__name__} {error_line(error)}"
    print(f"SMBus(99), a bus that is not there: {result}", file=out)


def error_line(error):
    if error.errno is None:
        return f"OSError: {error}"
    return f"errno {errno.errorcode.get(error.errno, error.errno)}"


def kernel_bus(node, seconds=5):
    """The number N of the driver's /dev/i2c-N on hidraw node, once it is there;
    node is that bus when the driver held the adapter from the start (it gives
    it no hidraw node)."""
    if os.path.basename(node).startswith("i2c-"):
        return int(os.path.basename(node)[len("i2c-"):])
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for name in glob.glob("/sys/bus/i2c/devices/i2c-*/name"):
            with open(name) as text:
                if text.read().startswith(f"mozavin {os.path.basename(node)} "):
                    bus = int(os.path.basename(os.path.dirname(name))[len("i2c-"):])
                    if os.path.exists(f"/dev/i2c-{bus}"):
                        return bus
        time.sleep(0.01)
    raise SystemExit(f"no /dev/i2c-N of hid-mozavin on {node} within {seconds} s")


def simulated_node():
    """Beside with-sim: the hidraw node of the simulated adapter."""
    with open(os.environ["I2C_USB_SIM_DEVICES"]) as devices:
        return devices.readline().split()[3]


def on_kernel_bus(module_name):
    """Beside with-sim: the session with module's SMBus on the kernel bus of the simulated adapter."""
    run(importlib.import_module(module_name), kernel_bus(simulated_node()))


def beside_simulator(*command):
    """The output of command run beside a fresh simulated adapter."""
    done = subprocess.run([WITH_SIM, "--adapters", "1", "--", sys.executable, *command],
                          stdout=subprocess.PIPE, check=True, text=True)
    return done.stdout


def side_by_side(module_path):
    subprocess.run(["insmod", module_path], check=True)
    try:
        kernel = beside_simulator(__file__, "on-kernel-bus", "smbus2")
        numbered = beside_simulator(__file__, "on-kernel-bus", "mozavin_i2c_usb")
    finally:
        subprocess.run(["rmmod", "hid_mozavin"], check=True)
    ours = beside_simulator(__file__, "on-hidraw")
    runs = (("smbus2 on /dev/i2c-N of hid-mozavin", kernel),
            ("mozavin_i2c_usb.SMBus(N) beside hid-mozavin", numbered),
            ("mozavin_i2c_usb.SMBus over hidraw", ours))
    for title, output in runs:
        print(f"=== {title}\n{output}", end="")
    same = kernel == numbered == ours == EXPECTED
    if not same:
        for title, output in runs:
            sys.stdout.writelines(difflib.unified_diff(EXPECTED.splitlines(True), output.splitlines(True),
                                                       "expected", title))
    print(f"=== {len(EXPECTED.splitlines())} lines, {'the same' if same else 'DIFFERENT'}")
    return 0 if same else 1


def main(arguments):
    if arguments[:1] == ["side-by-side"]:
        return side_by_side(arguments[1])
    if arguments[:1] == ["on-kernel-bus"]:
        return on_kernel_bus(arguments[1])
    if arguments[:1] == ["on-hidraw"]:
        arguments = ["mozavin_i2c_usb", simulated_node()]
    module = importlib.import_module(arguments[0])
    bus = arguments[1] if len(arguments) > 1 else "0"
    run(module, int(bus) if bus.isdigit() else bus)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

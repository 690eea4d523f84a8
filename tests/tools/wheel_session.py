"""Run by python_wheel_test.sh in the test VM, beside one simulated adapter
(EEPROM at 0x50, temperature sensor at 0x48), by the Python of a venv that
holds the wheel: the library loaded is the one the wheel carries, and it
drives the adapter through Adapter and SMBus.

Usage: wheel_session.py VENV
"""
import os
import sys

import mozavin_i2c_usb as i2c
from mozavin_i2c_usb import _library


def main(venv):
    path, origin = _library.search_order()[0]
    assert origin == "the library this package carries", origin
    assert path.startswith(os.path.realpath(venv) + "/") or path.startswith(venv + "/"), path
    i2c.load_library()
    with open("/proc/self/maps") as maps:
        assert os.path.realpath(path) in maps.read(), "the process mapped another library"
    with i2c.Adapter() as adapter:
        assert adapter.read_register(0x48, 0x00, 2) == b"\x19\x80"
        adapter.write_register(0x50, 0x10, b"wheel")
        assert adapter.read_register(0x50, 0x10, 5) == b"wheel"
    with open(os.environ["I2C_USB_SIM_DEVICES"]) as devices:
        node = devices.readline().split()[3]
    with i2c.SMBus(device=node) as bus:
        assert bus.read_i2c_block_data(0x50, 0x10, 5) == list(b"wheel")
    print(f"the wheel's library {path} drove the adapter on {node}")


if __name__ == "__main__":
    main(sys.argv[1])

# SPDX-License-Identifier: MIT
"""Run by python_wheel_test.sh in the test VM, beside one simulated adapter
(EEPROM at 0x50, temperature sensor at 0x48), by the Python of a venv that
holds the wheel: the libraries loaded are the ones the wheel carries, the
handle library lists the adapter, and Adapter and SMBus drive it through
their own handles.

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
    handles = os.path.join(os.path.dirname(path), "libMOZAVIN_I2C_USB_Handles.so")
    i2c.load_library()
    with open(os.environ["I2C_USB_SIM_DEVICES"]) as devices:
        node = devices.readline().split()[3]
    assert [info.path for info in i2c.adapters()] == [node]
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    assert os.path.realpath(path) in mapped, "the process mapped another library"
    assert os.path.realpath(handles) in mapped, "the process mapped another handle library"
    with i2c.Adapter() as adapter:
        assert adapter.info is not None and adapter.info.path == node, "not through a handle"
        assert adapter.read_register(0x48, 0x00, 2) == b"\x19\x80"
        adapter.write_register(0x50, 0x10, b"wheel")
        assert adapter.read_register(0x50, 0x10, 5) == b"wheel"
    with i2c.SMBus(device=node) as bus:
        assert bus.read_i2c_block_data(0x50, 0x10, 5) == list(b"wheel")
    print(f"the wheel's library {path} drove the adapter on {node}")


if __name__ == "__main__":
    main(sys.argv[1])

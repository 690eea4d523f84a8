# SPDX-License-Identifier: MIT
"""packaging/python/check_wheel.py over small stand-in wheels: a wheel whose
library is of another width or system, asks for a newer glibc than its tag,
or does not match its RECORD is refused; the wheels build-wheels.sh makes
pass (checked on the real wheels in CI).
"""
import base64
import hashlib
import os
import struct
import sys
import zipfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "python"))
import check_wheel  # noqa: E402


def pe(machine):
    """The first bytes of a DLL: the DOS header pointing at a PE header with machine."""
    header = bytearray(0x80)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<H", header, 0x44, machine)
    return bytes(header)


def elf(machine=62, glibc=(b"GLIBC_2.14", b"GLIBC_2.2.5")):
    header = bytearray(b"\x7fELF\x02\x01\x01" + bytes(57))
    struct.pack_into("<H", header, 18, machine)
    return bytes(header) + b"\0".join(glibc)


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def make(directory, tag, files, wheel_tag=None, spoil=None):
    """A wheel named for tag holding files (name: bytes), with its WHEEL and RECORD."""
    info = "mozavin_i2c_usb-1.0.0.dist-info"
    files = {"mozavin_i2c_usb/__init__.py": b"", **files,
             f"{info}/WHEEL": f"Wheel-Version: 1.0\nRoot-Is-Purelib: true\nTag: py3-none-{wheel_tag or tag}\n".encode()}
    record = "".join(f"{name},{digest(data)},{len(data)}\n" for name, data in files.items())
    if spoil:
        files[spoil] += b"changed"
    path = directory / f"mozavin_i2c_usb-1.0.0-py3-none-{tag}.whl"
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data in {**files, f"{info}/RECORD": (record + f"{info}/RECORD,,\n").encode()}.items():
            wheel.writestr(name, data)
    return str(path)


DLL = "mozavin_i2c_usb/MOZAVIN_I2C_USB.dll"
HDLL = "mozavin_i2c_usb/MOZAVIN_I2C_USB_Handles.dll"
SO = "mozavin_i2c_usb/libMOZAVIN_I2C_USB.so"
HSO = "mozavin_i2c_usb/libMOZAVIN_I2C_USB_Handles.so"
WIN32 = {DLL: pe(0x014C), HDLL: pe(0x014C)}
WIN64 = {DLL: pe(0x8664), HDLL: pe(0x8664)}
LINUX = {SO: elf(), HSO: elf()}


@pytest.mark.parametrize("tag, files, options, fault", [
    ("win32", WIN32, {}, None),
    ("win_amd64", WIN64, {}, None),
    ("manylinux_2_36_x86_64", LINUX, {}, None),
    # The 64-bit DLLs in the 32-bit wheel, and the other way round, each library of its own.
    ("win32", WIN64, {}, f"{DLL}: the DLL's PE machine is 0x8664, not 0x014c of win32"),
    ("win_amd64", WIN32, {}, f"{DLL}: the DLL's PE machine is 0x014c, not 0x8664 of win_amd64"),
    ("win32", {**WIN32, HDLL: pe(0x8664)}, {}, f"{HDLL}: the DLL's PE machine is 0x8664, not 0x014c of win32"),
    ("win32", {**WIN32, DLL: b"\x7fELF"}, {}, f"{DLL}: the DLL is not a PE file"),
    ("win32", LINUX, {}, f"it carries {sorted(LINUX)}, not {DLL} and {HDLL} alone"),
    ("win_amd64", {}, {}, f"it carries [], not {DLL} and {HDLL} alone"),
    # A wheel without the handle library, as before it was carried.
    ("manylinux_2_36_x86_64", {SO: elf()}, {}, f"it carries [{SO!r}], not {SO} and {HSO} alone"),
    ("manylinux_2_36_x86_64", {**LINUX, HSO: elf(glibc=(b"GLIBC_2.34", b"GLIBC_2.38"))}, {},
     f"{HSO}: the library needs GLIBC_2.38, above the tag's 2.36"),
    ("manylinux_2_36_x86_64", {**LINUX, SO: elf(machine=183)}, {},
     f"{SO}: the library's ELF machine is 183, not x86_64"),
    ("win32", WIN32, {"wheel_tag": "win_amd64"}, "WHEEL says ['py3-none-win_amd64'], the name py3-none-win32"),
    ("win32", WIN32, {"spoil": DLL}, f"{DLL} does not match its line in RECORD"),
    ("linux_x86_64", LINUX, {}, "tag 'linux_x86_64' is none of manylinux_X_Y_x86_64, win32 and win_amd64"),
])
def test_a_wheel_passes_only_when_its_library_fits_its_tag(tmp_path, tag, files, options, fault):
    path = make(tmp_path, tag, files, **options)
    if fault is None:
        assert check_wheel.check_wheel(path) == tag
    else:
        with pytest.raises(check_wheel.Fault) as raised:
            check_wheel.check_wheel(path)
        assert str(raised.value) == fault

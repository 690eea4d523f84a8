#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks a wheel of the Python package, or a library about to go into one.

Usage: check_wheel.py WHEEL...            each wheel as build-wheels.sh makes it
       check_wheel.py --library TAG FILE  FILE fits the platform tag TAG

A wheel passes when its name, its WHEEL file and its library agree: it is
py3-none-TAG, it carries exactly the library and the handle library of
TAG's system, each of TAG's architecture (the ELF machine, or the PE machine field: 0x14c
for win32, 0x8664 for win_amd64) and, for manylinux_X_Y, asks for no glibc
symbol version above X.Y; and every file matches its line in RECORD.
Prints one line per wheel; exits 1 naming the first fault of each.
"""
import base64
import hashlib
import re
import struct
import sys
import zipfile

# The library and the handle library of each system.
LIBRARIES = {"linux": ("libMOZAVIN_I2C_USB.so", "libMOZAVIN_I2C_USB_Handles.so"),
             "windows": ("MOZAVIN_I2C_USB.dll", "MOZAVIN_I2C_USB_Handles.dll")}
ANY_LIBRARY = {name for names in LIBRARIES.values() for name in names}
PE_MACHINES = {"win32": 0x014C, "win_amd64": 0x8664}
ELF_X86_64 = 62


class Fault(Exception):
    pass


def system_of(tag):
    if tag in PE_MACHINES:
        return "windows"
    if re.fullmatch(r"manylinux_\d+_\d+_x86_64", tag):
        return "linux"
    raise Fault(f"tag {tag!r} is none of manylinux_X_Y_x86_64, win32 and win_amd64")


def check_library(tag, data):
    """Raises Fault unless the library's bytes fit tag."""
    if system_of(tag) == "windows":
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise Fault("the DLL is not a PE file")
        offset = struct.unpack_from("<I", data, 0x3C)[0]
        if data[offset:offset + 4] != b"PE\0\0":
            raise Fault("the DLL has no PE header")
        machine = struct.unpack_from("<H", data, offset + 4)[0]
        if machine != PE_MACHINES[tag]:
            raise Fault(f"the DLL's PE machine is {machine:#06x}, not {PE_MACHINES[tag]:#06x} of {tag}")
        return
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise Fault("the library is not a 64-bit little-endian ELF file")
    machine = struct.unpack_from("<H", data, 18)[0]
    if machine != ELF_X86_64:
        raise Fault(f"the library's ELF machine is {machine}, not x86_64")
    major, minor = map(int, tag.split("_")[1:3])
    # The version names the library asks the loader for are in its string table.
    needed = {tuple(map(int, found)) for found in re.findall(rb"GLIBC_(\d+)\.(\d+)", data)}
    above = sorted(version for version in needed if version > (major, minor))
    if above:
        raise Fault(f"the library needs GLIBC_{above[-1][0]}.{above[-1][1]}, above the tag's {major}.{minor}")


def check_wheel(path):
    name = path.rsplit("/", 1)[-1]
    match = re.fullmatch(r"mozavin_i2c_usb-[^-]+-py3-none-(.+)\.whl", name)
    if not match:
        raise Fault("the name is not mozavin_i2c_usb-VERSION-py3-none-TAG.whl")
    tag = match.group(1)
    carried = sorted(f"mozavin_i2c_usb/{name}" for name in LIBRARIES[system_of(tag)])
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        info = next((n for n in names if n.endswith(".dist-info/WHEEL")), None)
        record = next((n for n in names if n.endswith(".dist-info/RECORD")), None)
        if not info or not record:
            raise Fault("no WHEEL or RECORD file")
        tags = re.findall(r"^Tag: (.+)$", wheel.read(info).decode(), re.MULTILINE)
        if tags != [f"py3-none-{tag}"]:
            raise Fault(f"WHEEL says {tags}, the name py3-none-{tag}")
        libraries = sorted(n for n in names if n.rsplit("/", 1)[-1] in ANY_LIBRARY)
        if libraries != carried:
            raise Fault(f"it carries {libraries}, not {' and '.join(carried)} alone")
        for library in libraries:
            try:
                check_library(tag, wheel.read(library))
            except Fault as fault:
                raise Fault(f"{library}: {fault}") from None
        listed = {}
        for line in wheel.read(record).decode().splitlines():
            file, digest, size = line.rsplit(",", 2)
            listed[file] = (digest, size)
        for file in names:
            if file == record:
                continue
            data = wheel.read(file)
            digest = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            if listed.get(file) != (digest, str(len(data))):
                raise Fault(f"{file} does not match its line in RECORD")
    return tag


def main(arguments):
    if arguments[:1] == ["--library"] and len(arguments) == 3:
        try:
            with open(arguments[2], "rb") as file:
                check_library(arguments[1], file.read())
        except Fault as fault:
            print(f"{arguments[2]}: {fault}", file=sys.stderr)
            return 1
        return 0
    if not arguments or arguments[0].startswith("-"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    failed = 0
    for path in arguments:
        try:
            print(f"ok: {path}: py3-none-{check_wheel(path)}")
        except Fault as fault:
            print(f"{path}: {fault}", file=sys.stderr)
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

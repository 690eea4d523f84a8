# SPDX-License-Identifier: MIT
"""The module's reading of the causes the library leaves: the Windows codes
as errno values, and the error an open that failed with each raises."""
import ctypes
import errno

import pytest

import mozavin_i2c_usb as i2c
from mozavin_i2c_usb import _errors, _library


@pytest.mark.parametrize("code, expected", [
    (0, 0),
    (31, errno.ENXIO),  # ERROR_GEN_FAILURE
    (1167, errno.ENODEV),  # ERROR_DEVICE_NOT_CONNECTED
    (126, errno.ENOSYS),  # ERROR_MOD_NOT_FOUND: HID.dll not bound
    (1117, errno.EIO),  # ERROR_IO_DEVICE
])
def test_a_windows_code_reads_as_the_errno_of_its_cause(monkeypatch, code, expected):
    last_error = [0]
    monkeypatch.setattr(_library.os, "name", "nt")
    monkeypatch.setattr(ctypes, "set_last_error", lambda value: last_error.__setitem__(0, value), raising=False)
    monkeypatch.setattr(ctypes, "get_last_error", lambda: last_error[0], raising=False)

    def failing_export() -> int:
        last_error[0] = code
        return 0

    assert _library.failure_of(failing_export) == expected


FOUND = "the adapter 0451:3411 was found but could not be opened: "


@pytest.mark.parametrize("code, kind, message", [
    (errno.ENOSYS, i2c.AdapterNotFound, "the system's HID services could not be bound"),
    (errno.EMSGSIZE, i2c.AdapterNotFound, FOUND + "the adapter's reports have a length the library cannot use"),
    (errno.EIO, i2c.AdapterNotFound, FOUND + "a report could not be exchanged with the adapter"),
    (errno.EACCES, i2c.AdapterNotFound, FOUND + "Permission denied"),
    (errno.ENODEV, i2c.AdapterNotFound,
     "no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node"),
])
def test_a_failed_open_says_why_in_the_words_of_its_cause(code, kind, message):
    error = _errors.open_error(code, None)
    assert type(error) is kind
    assert (error.errno, str(error)) == (code, message)

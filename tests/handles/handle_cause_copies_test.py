#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The handle library's cause check passes on the tree and names each copy
of the causes that strays from library/failures.txt.

Each case copies the copies into a scratch root, makes one slip a maintainer
could make, and expects the check to fail naming that file.
"""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import copy_check  # noqa: E402

CHECK = copy_check.ROOT / "cmake/check_handle_causes.py"
sys.path.insert(0, str(CHECK.parent))
import check_handle_causes  # noqa: E402

# file | text in it | replaced by | words the complaint must hold
SLIPS = [
    ("library/handles/MOZAVIN_I2C_USB_Handles.h", "I2C_USBH_ADAPTER_BUSY = 4,", "I2C_USBH_ADAPTER_BUSY = 5,",
     "I2C_USBH_ADAPTER_BUSY"),
    ("library/handles/exports.cpp", 'return "adapter unplugged";', 'return "adapter removed";',
     "I2C_USBH_ADAPTER_GONE"),
    ("bindings/python/mozavin_i2c_usb/_handles.py", "4: errno.EBUSY,", "4: errno.EAGAIN,", "4"),
    ("bindings/python/mozavin_i2c_usb/_handles.py", "_SYSTEM_ERROR = 11", "_SYSTEM_ERROR = 12", "11 missing"),
    ("bindings/pascal/MOZAVIN_I2C_USB_Handles.pas", "I2C_USBH_NO_ADAPTER = 8;", "I2C_USBH_NO_ADAPTER = 9;",
     "I2C_USBH_NO_ADAPTER"),
    ("bindings/csharp/MozavinI2CUsbHandles.cs", "ExchangeFailed = 10,", "ExchangeFailed = 11,", "ExchangeFailed"),
    ("library/failures.txt", "\nTimedOut ", "\nAdapterBusy ", "AdapterBusy twice"),
    ("bindings/python/mozavin_i2c_usb/_handles.py", "    7: errno.EMSGSIZE,  # REPORTS_DO_NOT_FIT\n", "",
     "7 missing"),
]


class HandleCauseCopies(copy_check.CopyCheck, unittest.TestCase):
    CHECK = CHECK
    FILES = [check_handle_causes.TABLE, *check_handle_causes.COPIES]
    SLIPS = SLIPS


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The export-copy check passes on the tree and names each copy that strays.

Each case copies the tree's copies into a scratch root, makes one slip a
maintainer could make, and expects the check to fail naming that file.
"""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import copy_check  # noqa: E402

CHECK = copy_check.ROOT / "cmake/check_export_copies.py"
sys.path.insert(0, str(CHECK.parent))
import check_export_copies  # noqa: E402

# file | text in it | replaced by | words the complaint must hold
SLIPS = [
    ("library/MOZAVIN_I2C_USB.h", "/* @9. Writes", "/* @7. Writes", "I2C_USB_Write"),
    ("library/MOZAVIN_I2C_USB.h", "const unsigned char* data, int32_t last_index);",
     "unsigned char* data, int32_t last_index);", "I2C_USB_Write"),
    ("library/MOZAVIN_I2C_USB.h", "#ifdef __cplusplus\n}",
     "/* @13. New. */\nI2C_USB_API void I2C_USB_CALL I2C_USB_Reset(void);\n#ifdef __cplusplus\n}",
     "I2C_USB_Reset is not one of the exports"),
    ("library/exports.cpp", "unsigned char* data,\n                                        int32_t last_index",
     "unsigned char* data,\n                                        int last_index", "I2C_USB_Read"),
    ("library/linux/exports.map", "    I2C_USB_GetBuffer;\n", "", "I2C_USB_GetBuffer missing"),
    ("library/windows/MOZAVIN_I2C_USB_x86.def", "I2C_USB_Read@16", "I2C_USB_Read@12", "I2C_USB_Read"),
    ("library/windows/MOZAVIN_I2C_USB_x64.def", "I2C_USB_Close @10", "I2C_USB_Close @11", "I2C_USB_Close"),
    ("tests/windows/abi_test.c", "EXPORT(I2C_USB_Read, 8, 16,", "EXPORT(I2C_USB_Read, 8, 12,", "I2C_USB_Read"),
    ("docs/library.md", "| 12 | `I2C_USB_Present`", "| 13 | `I2C_USB_Present`", "I2C_USB_Present"),
    ("bindings/python/mozavin_i2c_usb/_library.py", '"I2C_USB_FillBuffer": (None, [_byte])',
     '"I2C_USB_FillBuffer": (_byte, [_byte])', "I2C_USB_FillBuffer"),
    ("bindings/pascal/MOZAVIN_I2C_USB.pas", "const Data: array of Byte", "const Data: Pointer", "I2C_USB_Write"),
    ("bindings/pascal/MOZAVIN_I2C_USB.pas", "name 'I2C_USB_Open';", "name 'I2C_USB_Opened';", "I2C_USB_Open"),
    ("bindings/csharp/MozavinI2CUsb.cs", "extern byte I2C_USB_GetBuffer", "extern int I2C_USB_GetBuffer",
     "I2C_USB_GetBuffer missing"),
    ("library/exports.txt", "I2C_USB_Write             16", "I2C_USB_Write             12",
     "I2C_USB_Write: 12 argument bytes for 4 parameters"),
]


class ExportCopies(copy_check.CopyCheck, unittest.TestCase):
    CHECK = CHECK
    FILES = ["library/exports.txt", *check_export_copies.COPIES]
    SLIPS = SLIPS


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The handle library's export check passes on the tree and names each copy
that strays.

Each case copies the copies into a scratch root, makes one slip a maintainer
could make, and expects the check to fail naming that file.
"""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import copy_check  # noqa: E402

CHECK = copy_check.ROOT / "cmake/check_handle_exports.py"
sys.path.insert(0, str(CHECK.parent))
import check_handle_exports  # noqa: E402

# file | text in it | replaced by | words the complaint must hold
SLIPS = [
    ("library/handles/MOZAVIN_I2C_USB_Handles.h", "/* @5. Writes", "/* @6. Writes", "I2C_USBH_Write"),
    ("library/handles/MOZAVIN_I2C_USB_Handles.h", "int32_t I2C_USBH_CALL I2C_USBH_Close(int32_t handle);",
     "unsigned char I2C_USBH_CALL I2C_USBH_Close(int32_t handle);", "I2C_USBH_Close"),
    ("library/handles/MOZAVIN_I2C_USB_Handles.h", "int32_t count,\n                                                 unsigned char* data);",
     "unsigned char count,\n                                                 unsigned char* data);", "I2C_USBH_Read"),
    ("library/handles/exports.cpp", "int32_t I2C_USBH_CALL I2C_USBH_SetTimeout(int32_t handle, uint32_t milliseconds)",
     "int32_t I2C_USBH_CALL I2C_USBH_SetTimeout(int32_t handle, int32_t milliseconds)", "I2C_USBH_SetTimeout"),
    ("library/handles/linux/exports.map", "    I2C_USBH_GetAdapter;\n", "", "I2C_USBH_GetAdapter missing"),
    ("library/handles/windows/MOZAVIN_I2C_USB_Handles_x86.def", "I2C_USBH_Open@12", "I2C_USBH_Open@8",
     "I2C_USBH_Open"),
    ("library/handles/windows/MOZAVIN_I2C_USB_Handles_x64.def", "I2C_USBH_CauseText @8", "I2C_USBH_CauseText @9",
     "I2C_USBH_CauseText"),
    ("tests/handles/windows_abi_test.c", "EXPORT(I2C_USBH_Read, 6, 16,", "EXPORT(I2C_USBH_Read, 6, 12,",
     "I2C_USBH_Read"),
    ("bindings/pascal/MOZAVIN_I2C_USB_Handles.pas", "Count: LongInt; var Data): LongInt; stdcall;",
     "var Data): LongInt; stdcall;", "I2C_USBH_Read"),
    ("bindings/pascal/MOZAVIN_I2C_USB_Handles.pas", "function I2C_USBH_CauseText(Cause: LongInt): PAnsiChar; stdcall;",
     "function I2C_USBH_CauseText(Cause: LongInt): PAnsiChar; cdecl;", "I2C_USBH_CauseText"),
    ("bindings/pascal/MOZAVIN_I2C_USB_Handles.pas", "name 'I2C_USBH_Close'", "name 'I2C_USBH_Open'",
     "I2C_USBH_Close"),
    ("bindings/csharp/MozavinI2CUsbHandles.cs", "static extern int I2C_USBH_SetTimeout(int handle, uint milliseconds);",
     "static extern int I2C_USBH_SetTimeout(uint milliseconds);", "I2C_USBH_SetTimeout"),
    ("bindings/csharp/MozavinI2CUsbHandles.cs", "static extern IntPtr I2C_USBH_CauseText",
     "static extern int I2C_USBH_CauseText", "I2C_USBH_CauseText"),
    ("library/handles/exports.txt", "I2C_USBH_Close         4 ", "I2C_USBH_Close         8 ",
     "I2C_USBH_Close: 8 argument bytes for 1 parameters"),
]


class HandleExportCopies(copy_check.CopyCheck, unittest.TestCase):
    CHECK = CHECK
    FILES = [check_handle_exports.TABLE, *check_handle_exports.COPIES]
    SLIPS = SLIPS


if __name__ == "__main__":
    unittest.main()

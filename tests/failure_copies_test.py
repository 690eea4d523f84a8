#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The failure-cause check passes on the tree and names each copy that strays.

Each case copies the tree's copies into a scratch root, makes one slip a
maintainer could make, and expects the check to fail naming that file.
"""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import copy_check  # noqa: E402

CHECK = copy_check.ROOT / "cmake/check_failure_copies.py"
sys.path.insert(0, str(CHECK.parent))
import check_failure_copies  # noqa: E402

# file | text in it | replaced by | words the complaint must hold
SLIPS = [
    ("library/failures.txt", "NoAdapter          ENODEV     ERROR_DEVICE_NOT_CONNECTED 1167",
     "NoAdapter          ENODEV     ERROR_FILE_NOT_FOUND 2", "share some of their codes but not all"),
    ("library/failures.txt", "TimedOut           ETIMEDOUT", "TimedOut           ETIMEOUT",
     "ETIMEOUT is no errno name"),
    ("library/failure.h", "    AdapterBusy,", "    Busy,", "AdapterBusy missing"),
    ("library/linux/errno_codes.cpp", "return EMSGSIZE;", "return E2BIG;", "ReportsDoNotFit: errno E2BIG"),
    # A cause that falls through to the default code.
    ("library/linux/errno_codes.cpp", "case Failure::NotOpen: return ENOTCONN;", "case Failure::NotOpen:",
     "NotOpen: errno EINVAL"),
    ("library/windows/platform_windows.cpp", "case Failure::NoAdapter: code = ERROR_DEVICE_NOT_CONNECTED",
     "case Failure::NoAdapter: code = ERROR_FILE_NOT_FOUND", "NoAdapter: code ERROR_FILE_NOT_FOUND"),
    ("library/windows/platform_windows.cpp", "case Failure::ServicesUnbound: code = ERROR_MOD_NOT_FOUND; break;", "",
     "ServicesUnbound missing"),
    ("library/MOZAVIN_I2C_USB.h", "ETIMEDOUT  ERROR_SEM_TIMEOUT (121)", "ETIMEDOUT  ERROR_SEM_TIMEOUT (112)",
     "TimedOut"),
    ("library/MOZAVIN_I2C_USB.h", " *   the system's HID services could not be\n *   bound ",
     " *   the HID services are missing\n *        ", "ServicesUnbound missing"),
    ("docs/library.md", "| adapter unplugged |", "| the adapter is gone |",
     "'the adapter is gone' gives the words of no cause"),
    ("docs/library.md", "| no adapter found | `ENODEV`", "| no adapter found | `ENOENT`", "NoAdapter"),
    ("tools/i2c-usb/connection.cpp", 'return "adapter unplugged";', 'return "the adapter is gone";',
     "AdapterGone: words the adapter is gone"),
    ("tools/i2c-usb/connection.cpp", '+ " ms";', '+ " milliseconds";', "TimedOut: words"),
    ("tools/i2c-usb/connection.cpp", 'case Cause::NoAdapter: return "no adapter found";', "", "NoAdapter missing"),
    ("bindings/python/mozavin_i2c_usb/_library.py", "1167: errno.ENODEV", "1167: errno.ENXIO", "1167"),
    ("bindings/python/mozavin_i2c_usb/_errors.py", '"adapter unplugged"', '"the adapter is gone (unplugged)"',
     "ENODEV: words the adapter is gone (unplugged)"),
    ("bindings/csharp/MozavinI2CUsb.cs", "case 110: return FailureCause.TimedOut;",
     "case 111: return FailureCause.TimedOut;", "110 missing"),
    ("bindings/csharp/MozavinI2CUsb.cs", "        ReportsDoNotFit,", "        ReportSize,",
     "ReportSize is not one of the causes"),
    ("bindings/csharp/MozavinI2CUsb.cs", 'case FailureCause.NotOpen: return "no connection is open";',
     'case FailureCause.NotOpen: return "the adapter is not open";', "NotOpen: words the adapter is not open"),
    ("library/handles/MOZAVIN_I2C_USB_Handles.h", "I2C_USBH_ADAPTER_BUSY = 4,", "I2C_USBH_ADAPTER_BUSY = 40,",
     "I2C_USBH_ADAPTER_BUSY: number 40"),
    ("library/handles/exports.cpp", 'return "adapter unplugged";', 'return "the adapter is gone";',
     "I2C_USBH_ADAPTER_GONE"),
]

# The table's Windows numbers are read against mingw-w64's winerror.h where it is installed.
if check_failure_copies.WINERROR.exists():
    SLIPS.append(("library/failures.txt", "ERROR_MOD_NOT_FOUND 126", "ERROR_MOD_NOT_FOUND 127",
                  "ServicesUnbound: ERROR_MOD_NOT_FOUND is 126 in winerror.h"))


class FailureCopies(copy_check.CopyCheck, unittest.TestCase):
    CHECK = CHECK
    FILES = ["library/failures.txt", *check_failure_copies.COPIES]
    SLIPS = SLIPS
    ONLY_THE_SLIPPED_FILE_IS_BLAMED = True

    def test_slips_in_two_copies_are_both_named(self) -> None:
        # The first copy checked and the last.
        slipped = [next(slip for slip in SLIPS if slip[0] == "library/failure.h"),
                   next(slip for slip in SLIPS if slip[0] == "bindings/csharp/MozavinI2CUsb.cs")]
        for slip in slipped:
            self.make_slip(slip)
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        for slip in slipped:
            self.assert_named(result, slip)


if __name__ == "__main__":
    unittest.main()

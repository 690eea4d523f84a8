#!/usr/bin/env python3
"""The handle library's export check passes on the tree and names each copy
that strays.

Each case copies the copies into a scratch root, makes one slip a maintainer
could make, and expects the check to fail naming that file.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
CHECK = ROOT / "cmake/check_handle_exports.py"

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
    ("library/handles/exports.txt", "I2C_USBH_Close         4 ", "I2C_USBH_Close         8 ",
     "I2C_USBH_Close: 8 argument bytes for 1 parameters"),
]


def run_check(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class HandleExportCopies(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        for relative in [check_handle_exports.TABLE, *check_handle_exports.COPIES]:
            target = self.scratch / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / relative, target)

    def test_the_tree_agrees_with_the_table(self) -> None:
        result = run_check(self.scratch)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_copy_is_checked(self) -> None:
        self.assertEqual({slip[0] for slip in SLIPS}, {check_handle_exports.TABLE, *check_handle_exports.COPIES})

    def test_each_slip_is_named(self) -> None:
        for relative, old, new, complaint in SLIPS:
            with self.subTest(file=relative, slip=new):
                path = self.scratch / relative
                original = path.read_text(encoding="utf-8")
                self.assertIn(old, original)
                path.write_text(original.replace(old, new, 1), encoding="utf-8")
                try:
                    result = run_check(self.scratch)
                finally:
                    path.write_text(original, encoding="utf-8")
                self.assertEqual(result.returncode, 1)
                named = [line for line in result.stderr.splitlines() if line.startswith(relative) and complaint in line]
                self.assertTrue(named, result.stderr)


if __name__ == "__main__":
    unittest.main()
